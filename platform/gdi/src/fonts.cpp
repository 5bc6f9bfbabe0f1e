// GDI fonts over fontconfig and FreeType (see gdi/wingdi.h).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_FONT_FORMATS_H
#include FT_SYNTHESIS_H
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <cmath>
#include <set>
#include <vector>

#include "gdi_internal.h"
#include "win32/files.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace qvgdi {

// A font file as read, kept for the process (GetFontData hands out its bytes).
struct FontFile {
  // FT_New_Memory_Face works on this buffer without copying it, so it must not be resized or freed
  // while a Face made from it is open.
  std::vector<uint8_t> bytes;
  bool collection = false;
};

// One face of a file, opened once, with the numbers the metrics need.
struct Face {
  std::u16string family;  // the face's own family name
  // Keeps the bytes that ft reads from alive for as long as the face.
  std::shared_ptr<FontFile> file;
  FT_Face ft = nullptr;
  bool trueType = false;  // glyf outlines
  LONG upem = 0;
  // In font units, both positive: the descent counts downwards from the baseline.
  LONG winAscent = 0, winDescent = 0;
  LONG lineGap = 0, hheaAscent = 0, hheaDescent = 0;
  LONG avgWidth = 0, maxAdvance = 0;
  LONG weight = FW_NORMAL;
  bool italic = false, fixedPitch = false;
  // These defaults stand when the font has no OS/2 table to give its own range.
  WCHAR firstChar = 0x20, lastChar = 0xFFFF;
  // The body runs before the members are destroyed, so FreeType lets go of the face while the
  // file's bytes still exist.
  ~Face() {
    if (ft) FT_Done_Face(ft);
  }
};

}  // namespace qvgdi

namespace {

using qvgdi::Face;
using qvgdi::FontFile;
using qvgdi::FontObject;
using qvgdi::Guard;
using qvgdi::Mutex;

constexpr size_t kMaxFontFile = 256u << 20;

FT_Library g_freetype = nullptr;
// Set at the first attempt, whatever its outcome: a failed start is not tried again, and nothing
// is started again after ReleaseLibraries.
bool g_freetypeTried = false;
FcConfig* g_config = nullptr;
bool g_configTried = false;
std::shared_ptr<FontObject> g_stockFonts[DEFAULT_GUI_FONT + 1];

// What a match depends on, and the faces and files already opened.
using MatchKey = std::tuple<std::u16string, LONG, BYTE, BYTE, BYTE>;
struct Match {
  // Null when no font could be opened; such a result is remembered in g_matches like the others.
  std::shared_ptr<Face> face;
  bool embolden = false;
  bool oblique = false;
  bool dialogFace = false;  // one of the platform's dialog faces (line metrics of its own)
};
std::map<MatchKey, Match> g_matches;
// Keyed by file path and face index, since one collection file holds several faces.
std::map<std::pair<std::string, int>, std::shared_ptr<Face>> g_faces;
std::map<std::string, std::shared_ptr<FontFile>> g_files;
// The installed TrueType families, as enumeration gives them (made on demand).
struct Family {
  std::u16string name;
  bool fixedPitch = false;
  // The subset of the tags probed in Families() that the family covers; the character set filter
  // of EnumFontFamiliesExW looks here.
  std::set<std::string> languages;
};
// Being empty doubles as "not built yet", so clearing it is enough to have it made again.
std::vector<Family> g_families;

// The system root's font folder as last scanned.
std::string g_rootSeen;       // QvSystemRoot() when the folder was resolved
std::string g_rootFontsPath;  // its real path
bool g_rootFontsFound = false;
std::chrono::steady_clock::time_point g_rootResolved;
ino_t g_rootFontsInode = 0;
// The folder's modification time in nanoseconds, or -1 while there is no folder.
long long g_rootFontsStamp = -1;

// At exit: the fonts, faces and both libraries go, so that the leak check
// sees fontconfig's configuration freed (it keeps offsets, not pointers).
void ReleaseLibraries() {
  Guard guard(Mutex());
  // The font objects share ownership of the faces, so they go before the caches; a face closes
  // when its last owner lets go, and that should come before FreeType itself is shut down.
  qvgdi::ReleaseObjects();
  for (auto& f : g_stockFonts) f.reset();
  g_families.clear();
  g_matches.clear();
  g_faces.clear();
  g_files.clear();
  if (g_config) FcConfigDestroy(g_config);
  g_config = nullptr;
  // This also closes the faces that the glyph cache still holds. That cache is not destroyed at
  // exit, so no Face destructor runs on them afterwards.
  if (g_freetype) FT_Done_FreeType(g_freetype);
  g_freetype = nullptr;
}

// Starts both libraries on first use and tells whether both are there. Code that uses g_config or
// g_freetype has to come through here first, as Realize and EnumFontFamiliesExW do.
bool EnsureLibraries() {
  // Both flags are set further down in the same call, so the exit handler is registered just once.
  if (!g_freetypeTried && !g_configTried) std::atexit(ReleaseLibraries);
  if (!g_freetypeTried) {
    g_freetypeTried = true;
    if (FT_Init_FreeType(&g_freetype) != 0) g_freetype = nullptr;
  }
  if (!g_configTried) {
    g_configTried = true;
    g_config = FcInitLoadConfigAndFonts();
  }
  return g_freetype && g_config;
}

// Drops what was derived from the former set of fonts. Font objects already realized keep their
// Face through their own shared pointer, so they go on working with the old one, while new
// requests open the files afresh.
void ForgetMatches() {
  g_families.clear();
  g_matches.clear();
  g_faces.clear();
  g_files.clear();
}

// Compares the part after the last dot without regard to ASCII case: "ARIAL.TTF" passes, a name
// without a dot does not.
bool HasFontExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "ttf" || ext == "ttc" || ext == "otf" || ext == "otc";
}

// Adds the fonts of C:\Windows\Fonts to fontconfig's application fonts when
// the folder (or the root) changed since the last look; the matches made
// before are forgotten then.
void RefreshRootFonts() {
  std::string root = QvSystemRoot();
  // A folder not found is looked for again (its spelling may differ from
  // the one resolved) at most once a second; its resolved path is checked
  // every time.
  auto now = std::chrono::steady_clock::now();
  // A changed root is resolved at once; the one-second wait applies to a root already tried whose
  // folder was not found.
  if (root != g_rootSeen || (!g_rootFontsFound && now - g_rootResolved > std::chrono::seconds(1))) {
    g_rootSeen = root;
    g_rootResolved = now;
    g_rootFontsPath.clear();
    if (!root.empty()) {
      // The path lookup may set the last error, which the caller of a font function should not see
      // changed by this check.
      DWORD saved = GetLastError();
      if (!QvWindowsToLinuxPath(u"C:\\Windows\\Fonts", &g_rootFontsPath)) g_rootFontsPath.clear();
      SetLastError(saved);
    }
  }
  // Runs on every call, so a folder that vanishes or is replaced is noticed without resolving the
  // path again.
  struct stat st{};
  bool found = !g_rootFontsPath.empty() && stat(g_rootFontsPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Seconds and nanoseconds in one number: 5 s and 7 ns give 5000000007.
  long long stamp = found ? static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec : -1;
  // Nothing to do if the folder is still absent, or is the same inode with the same time. A
  // directory's time moves when entries are added, removed or renamed; the inode tells apart
  // another folder put in its place.
  if (found == g_rootFontsFound && (!found || (st.st_ino == g_rootFontsInode && stamp == g_rootFontsStamp))) return;
  bool hadFonts = g_rootFontsFound;
  g_rootFontsFound = found;
  g_rootFontsInode = found ? st.st_ino : 0;
  g_rootFontsStamp = stamp;
  if (!found && !hadFonts) return;
  // fontconfig's application fonts can only be cleared as a whole, so the folder's files are all
  // added again below. The matches go too, as they may name fonts that are no longer there.
  FcConfigAppFontClear(g_config);
  ForgetMatches();
  if (!found) return;
  // File by file: a folder scan would write a fontconfig cache for it.
  std::vector<std::string> names;
  if (DIR* dir = opendir(g_rootFontsPath.c_str())) {
    while (dirent* e = readdir(dir))
      if (HasFontExtension(e->d_name)) names.emplace_back(e->d_name);
    closedir(dir);
  }
  // readdir gives no particular order; sorting hands fontconfig the files in the same order each
  // time.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = g_rootFontsPath + "/" + n;
    struct stat fs{};
    // stat follows symbolic links, so a link to a font file counts, while a directory named like a
    // font is left out.
    if (stat(path.c_str(), &fs) == 0 && S_ISREG(fs.st_mode))
      FcConfigAppFontAddFile(g_config, reinterpret_cast<const FcChar8*>(path.c_str()));
  }
}

// Reads a whole file once and shares it among its faces. Only a complete read is stored, so a file
// that failed is tried again at the next request.
std::shared_ptr<FontFile> LoadFile(const std::string& path) {
  auto known = g_files.find(path);
  if (known != g_files.end()) return known->second;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // A failed tellg gives -1 and is caught by the lower bound, which comes first so that the cast
  // to unsigned sees only positive sizes. The bound also guarantees the four bytes compared below.
  if (size < 12 || static_cast<unsigned long long>(size) > kMaxFontFile) return nullptr;
  in.seekg(0);
  auto file = std::make_shared<FontFile>();
  file->bytes.resize(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(file->bytes.data()), size)) return nullptr;
  file->collection = std::memcmp(file->bytes.data(), "ttcf", 4) == 0;
  g_files[path] = file;
  return file;
}

// Opens a face once per path and index, and fills in the font-unit numbers that Realize and
// GetTextMetricsW scale later. Returns null for a file that cannot be read or a font that is not a
// scalable sfnt; nothing is stored in g_faces then.
std::shared_ptr<Face> OpenFace(const std::string& path, int index) {
  auto key = std::make_pair(path, index);
  auto known = g_faces.find(key);
  if (known != g_faces.end()) return known->second;
  std::shared_ptr<FontFile> file = LoadFile(path);
  if (!file) return nullptr;
  auto face = std::make_shared<Face>();
  face->file = file;
  if (FT_New_Memory_Face(g_freetype, file->bytes.data(), static_cast<FT_Long>(file->bytes.size()), index,
                         &face->ft) != 0) {
    // Leaves ~Face nothing to close.
    face->ft = nullptr;
    return nullptr;
  }
  FT_Face ft = face->ft;
  // Returning here drops the only reference, so ~Face closes the FreeType face. A zero
  // units_per_EM has to be refused because Pixels divides by it.
  if (!FT_IS_SFNT(ft) || !FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) return nullptr;
  const char* format = FT_Get_Font_Format(ft);
  // Fonts with CFF outlines are reported under another format name, so they count as not TrueType.
  face->trueType = format && std::strcmp(format, "TrueType") == 0;
  face->upem = ft->units_per_EM;
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  if (hhea) {
    face->hheaAscent = hhea->Ascender;
    // The table stores the descender as a negative number; the sign is turned so that it adds to
    // the ascent: -434 becomes 434.
    face->hheaDescent = -hhea->Descender;
    face->lineGap = hhea->Line_Gap;
    face->maxAdvance = hhea->advance_Width_Max;
  }
  // FreeType marks a missing OS/2 table with version 0xFFFF. Without usable Windows metrics the
  // hhea ones take their place, negative values counted as 0.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    face->winAscent = os2->usWinAscent;
    face->winDescent = os2->usWinDescent;
  } else {
    face->winAscent = std::max<LONG>(face->hheaAscent, 0);
    face->winDescent = std::max<LONG>(face->hheaDescent, 0);
  }
  // Keeps the cell height above zero: Realize divides by it when it turns a cell height into an em
  // size.
  if (face->winAscent + face->winDescent <= 0) face->winAscent = face->upem;
  if (os2 && os2->version != 0xFFFF) {
    face->avgWidth = os2->xAvgCharWidth;
    // A weight class of 0 says nothing, so it is read as normal weight.
    face->weight = os2->usWeightClass ? os2->usWeightClass : FW_NORMAL;
    face->firstChar = os2->usFirstCharIndex;
    face->lastChar = os2->usLastCharIndex;
  } else if (ft->style_flags & FT_STYLE_FLAG_BOLD) {
    face->weight = FW_BOLD;
  }
  face->italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  if (ft->family_name) face->family = QvUtf8ToUtf16(ft->family_name);
  face->fixedPitch = FT_IS_FIXED_WIDTH(ft);
  g_faces[key] = face;
  return face;
}

// fontconfig's language for a GDI character set (none for the Latin and
// symbol sets).
const char* CharsetLanguage(BYTE charset) {
  switch (charset) {
    case SHIFTJIS_CHARSET: return "ja";
    case HANGUL_CHARSET: return "ko";
    case GB2312_CHARSET: return "zh-cn";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    case GREEK_CHARSET: return "el";
    case TURKISH_CHARSET: return "tr";
    case VIETNAMESE_CHARSET: return "vi";
    case HEBREW_CHARSET: return "he";
    case ARABIC_CHARSET: return "ar";
    case BALTIC_CHARSET: return "lt";
    case RUSSIAN_CHARSET: return "ru";
    case THAI_CHARSET: return "th";
    case EASTEUROPE_CHARSET: return "pl";
    // ANSI, default and symbol sets end here. MatchFont then adds no language to its pattern, and
    // EnumFontFamiliesExW treats ANSI as "en" on its own.
    default: return nullptr;
  }
}

// Opens the face that a fontconfig pattern names. Null tells MatchFont to try the next candidate:
// the pattern has no file, the file cannot be opened, or it lacks the TrueType outlines asked for.
std::shared_ptr<Face> FaceOfPattern(FcPattern* font, bool trueTypeOnly) {
  FcChar8* file = nullptr;
  int index = 0;
  // The string belongs to the pattern; OpenFace takes it as a std::string copy, so the pattern may
  // be destroyed afterwards.
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return nullptr;
  if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  std::shared_ptr<Face> face = OpenFace(reinterpret_cast<const char*>(file), index);
  if (face && trueTypeOnly && !face->trueType) return nullptr;
  // fontconfig's first family name replaces the one FreeType gave. The Face is shared, so every
  // font using it reports this name, which is also the property Families() lists.
  FcChar8* family = nullptr;
  if (face && FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch && family)
    face->family = QvUtf8ToUtf16(reinterpret_cast<const char*>(family));
  return face;
}

// Finds the face for a request in three steps: the name is normalized and looked up in g_matches,
// then fontconfig's best match is tried, then its sorted list until a face opens. Needs g_config,
// so EnsureLibraries must have succeeded.
Match MatchFont(const LOGFONTW& lf) {
  // The search stops at the end of the array, so a name filling all of it without a terminator is
  // read correctly.
  std::u16string name(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, u'\0'));
  if (!name.empty() && name[0] == u'@') name.erase(0, 1);  // a vertical face: the same font here
  // The folded copy serves for comparison and for the key, so "Arial" and "ARIAL" share one entry;
  // fontconfig gets the name as spelled.
  std::u16string folded = name;
  for (char16_t& c : folded) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  // The dialog faces of the platform and Arial are Liberation Sans, whatever
  // fontconfig would substitute.
  const bool dialogFace = folded == u"ms shell dlg" || folded == u"ms shell dlg 2" || folded == u"ms sans serif";
  // The dialog faces get a key of their own although the font is the same, because their Match
  // carries dialogFace and with it other line metrics. Arial shares its entry with a plain request
  // for Liberation Sans.
  if (dialogFace || folded == u"arial") {
    name = u"Liberation Sans";
    folded = dialogFace ? u"liberation sans (dialog)" : u"liberation sans";
  }
  // Zero and negative weights mean "don't care" and become 400; larger ones are capped at 1000.
  // The key holds this adjusted value, so 0 and 400 share an entry.
  LONG weight = lf.lfWeight <= 0 ? FW_NORMAL : std::min<LONG>(lf.lfWeight, 1000);
  bool trueTypeOnly = lf.lfOutPrecision == OUT_TT_ONLY_PRECIS;
  MatchKey key{folded, weight, lf.lfItalic ? 1 : 0, lf.lfCharSet, trueTypeOnly ? 1 : 0};
  auto known = g_matches.find(key);
  if (known != g_matches.end()) return known->second;

  Match match;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return match;
  std::string family = QvUtf16ToUtf8(name);
  if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // fontconfig has its own weight scale: 400 becomes 80 and 700 becomes 200.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(static_cast<int>(weight)));
  FcPatternAddInteger(pattern, FC_SLANT, lf.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  if (trueTypeOnly) FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  if (const char* language = CharsetLanguage(lf.lfCharSet))
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
  // fontconfig expects both substitutions, in this order, before a match: first the configured
  // rules, then defaults for whatever is still unset.
  FcConfigSubstitute(g_config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // fontconfig may return a font that does not meet every property asked for, which is why
  // FaceOfPattern checks the outlines again.
  if (FcPattern* best = FcFontMatch(g_config, pattern, &result)) {
    match.face = FaceOfPattern(best, trueTypeOnly);
    FcPatternDestroy(best);
  }
  if (!match.face) {
    // The best one cannot be opened (or has no TrueType outlines): the next
    // in fontconfig's order that can.
    if (FcFontSet* sorted = FcFontSort(g_config, pattern, FcFalse, nullptr, &result)) {
      for (int i = 0; i < sorted->nfont && !match.face; ++i) {
        // Merges the request into the candidate, as FcFontMatch does for its own result; the
        // merged pattern is ours to destroy.
        FcPattern* prepared = FcFontRenderPrepare(g_config, pattern, sorted->fonts[i]);
        if (!prepared) continue;
        match.face = FaceOfPattern(prepared, trueTypeOnly);
        FcPatternDestroy(prepared);
      }
      FcFontSetDestroy(sorted);
    }
  }
  FcPatternDestroy(pattern);
  match.dialogFace = dialogFace;
  // Synthesized only when the request is bold and the face is not: 700 asked of a 400 face is
  // emboldened, 700 asked of a 600 face is not.
  match.embolden = match.face && weight >= 600 && match.face->weight < 600;
  match.oblique = match.face && lf.lfItalic && !match.face->italic;
  // A failed search is stored as well, so it is not repeated until ForgetMatches empties the map.
  g_matches[key] = match;
  return match;
}

// Font units as whole pixels, rounded half away from zero.
LONG Pixels(long long units, LONG ppem, LONG upem) {
  // Works on the magnitude so that both signs round alike: 1024 units at 11 ppem and 2048 units
  // per em are 5.5 pixels and give 6, -1024 gives -6. Doubling both sides avoids a fraction for
  // the half.
  long long v = units < 0 ? -units : units;
  long long px = (v * ppem * 2 + upem) / (2LL * upem);
  if (px > LONG_MAX) px = LONG_MAX;
  return static_cast<LONG>(units < 0 ? -px : px);
}

// Turns the request into a face, an em size and a pixel ascent and descent. When no face is found
// the font keeps a null face, which the users of the object check for.
void Realize(FontObject& font) {
  if (!EnsureLibraries()) return;
  RefreshRootFonts();
  Match match = MatchFont(font.request);
  font.face = match.face;
  font.embolden = match.embolden;
  font.oblique = match.oblique;
  if (!font.face) return;
  const Face& f = *font.face;
  // The dialog faces keep the line metrics of the platform's dialog face
  // (ascent 2049, descent 423 of 2048 units): "MS Shell Dlg" 8 pt has cells
  // 13 pixels high and dialog base units of 6 x 13, as the platform's.
  const long long ascentUnits = match.dialogFace ? 2049LL * f.upem / 2048 : f.winAscent;
  const long long descentUnits = match.dialogFace ? 423LL * f.upem / 2048 : f.winDescent;
  LONG cellUnits = static_cast<LONG>(ascentUnits + descentUnits);
  // A negative height is the em size itself; a positive one is the cell height and is scaled by em
  // over cell, rounded; zero is taken as a cell of 16. With the dialog metrics at 2048 units per
  // em the cell is 2472 units, so height 16 gives 13 ppem.
  long long height = font.request.lfHeight;
  long long ppem;
  if (height < 0)
    ppem = -height;
  else if (height > 0)
    ppem = (height * f.upem * 2 + cellUnits) / (2LL * cellUnits);
  else
    ppem = (16LL * f.upem * 2 + cellUnits) / (2LL * cellUnits);
  font.ppem = static_cast<LONG>(std::clamp<long long>(ppem, 1, 0x7FFF));
  // Each part is rounded on its own: a dialog face at 11 ppem gets 11.005 and 2.27 pixels, thus 11
  // and 2, together the 13 named above.
  font.ascent = Pixels(ascentUnits, font.ppem, f.upem);
  font.descent = Pixels(descentUnits, font.ppem, f.upem);
}


// A character of UTF-16 text at i (a surrogate pair is one), advancing i.
char32_t NextChar(const char16_t* text, size_t count, size_t* i) {
  // *i must be below count. A surrogate without its partner is returned as it stands and advances
  // by one; D83D DE00 gives 0x1F600 and advances by two.
  char32_t c = text[*i];
  if (c >= 0xD800 && c <= 0xDBFF && *i + 1 < count && text[*i + 1] >= 0xDC00 && text[*i + 1] <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (text[*i + 1] - 0xDC00);
    ++*i;
  }
  ++*i;
  return c;
}

// The font current in the device context, for callers that need a real face: a non-null result has
// a non-null face, so they use it unchecked.
std::shared_ptr<FontObject> SelectedFont(HDC dc) {
  std::shared_ptr<qvgdi::Dc> d = qvgdi::FindDc(dc);
  if (!d) return nullptr;
  std::shared_ptr<FontObject> font = qvgdi::CurrentFont(*d);
  if (!font->face) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return font;
}

// The installed TrueType families (fontconfig's and the root's), by name.
const std::vector<Family>& Families() {
  // EnumFontFamiliesExW makes sure of the libraries and refreshes the root's fonts before coming
  // here. The reference is to g_families, which ForgetMatches empties, so it is to be used only
  // under the lock.
  if (!g_families.empty()) return g_families;
  // Gathers the styles of a family under one entry, and the map's order sorts the result.
  std::map<std::u16string, Family> byName;
  for (FcSetName set : {FcSetSystem, FcSetApplication}) {
    FcFontSet* fonts = FcConfigGetFonts(g_config, set);
    if (!fonts) continue;
    for (int i = 0; i < fonts->nfont; ++i) {
      FcPattern* p = fonts->fonts[i];
      FcChar8* format = nullptr;
      FcChar8* family = nullptr;
      if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format ||
          std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0)
        continue;
      if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
      std::u16string name = QvUtf8ToUtf16(reinterpret_cast<const char*>(family));
      // A longer name would not fit a LOGFONTW with its terminator, so it could not be asked for
      // again as listed.
      if (name.empty() || name.size() >= LF_FACESIZE) continue;
      Family& f = byName[name];
      f.name = name;
      int spacing = 0;
      // One monospaced style is enough to mark the whole family.
      if (FcPatternGetInteger(p, FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO) f.fixedPitch = true;
      FcLangSet* langs = nullptr;
      if (FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch && langs) {
        // These are the tags CharsetLanguage can return, plus "en" for the ANSI set. A language
        // added there has to be added here too, or enumeration would find no family for it.
        for (const char* l : {"en", "ja", "ko", "zh-cn", "zh-tw", "el", "tr", "vi", "he", "ar", "lt", "ru", "th", "pl"})
          if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(l)) == FcLangEqual) f.languages.insert(l);
      }
    }
  }
  for (auto& [name, family] : byName) g_families.push_back(family);
  return g_families;
}

}  // namespace

namespace qvgdi {

// Returns an object even if no font matches; its face is null then.
std::shared_ptr<FontObject> NewFont(const LOGFONTW& request) {
  auto object = std::make_shared<FontObject>();
  object->request = request;
  // The caller's name may fill the array; ending it here lets FamilyName read it as a plain
  // string.
  object->request.lfFaceName[LF_FACESIZE - 1] = 0;
  Realize(*object);
  return object;
}

std::shared_ptr<FontObject> StockFont(int index) {
  // The array ends at DEFAULT_GUI_FONT, so any other index falls back to the system font.
  if (index < 0 || index > DEFAULT_GUI_FONT) index = SYSTEM_FONT;
  if (!g_stockFonts[index]) {
    LOGFONTW lf{};
    const char16_t* face = u"System";
    switch (index) {
      case DEFAULT_GUI_FONT:
      case ANSI_VAR_FONT:
        // Negative heights are em sizes in pixels; the 16 of the default case is a cell height
        // (see Realize).
        lf.lfHeight = -11;
        lf.lfWeight = FW_NORMAL;
        face = index == DEFAULT_GUI_FONT ? u"MS Shell Dlg" : u"MS Sans Serif";
        break;
      case OEM_FIXED_FONT:
      case ANSI_FIXED_FONT:
      case SYSTEM_FIXED_FONT:
        lf.lfHeight = -13;
        lf.lfWeight = FW_NORMAL;
        face = u"Liberation Mono";
        break;
      default:
        lf.lfHeight = 16;
        lf.lfWeight = FW_BOLD;
        break;
    }
    std::u16string f(face);
    f.copy(lf.lfFaceName, LF_FACESIZE - 1);
    g_stockFonts[index] = NewFont(lf);
    g_stockFonts[index]->stock = true;
  }
  return g_stockFonts[index];
}

// Takes the advance in unscaled font units, so the result does not depend on the pixel size
// DrawGlyphs last set on the shared face. Each character is rounded to whole pixels by itself:
// 1139 units at 13 ppem of 2048 are 7.23, thus 7, or 8 when emboldened. A character the font lacks
// counts as glyph 0.
LONG CharAdvance(const FontObject& font, char32_t c) {
  if (!font.face) return 0;
  const Face& f = *font.face;
  FT_Fixed advance = 0;
  if (FT_Get_Advance(f.ft, FT_Get_Char_Index(f.ft, c), FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
  return Pixels(advance, font.ppem, f.upem) + (font.embolden ? 1 : 0);
}

// A plain sum of rounded advances, without kerning, added up in 64 bits and capped at the end.
LONG TextWidth(const FontObject& font, const char16_t* text, size_t count) {
  long long width = 0;
  for (size_t i = 0; i < count;) width += CharAdvance(font, NextChar(text, count, &i));
  return static_cast<LONG>(std::min<long long>(width, LONG_MAX));
}

std::u16string FamilyName(const FontObject& font) {
  return font.face ? font.face->family : std::u16string(font.request.lfFaceName);
}

// Gives pixel distances from the baseline, the underline below it and the strikeout above it, and
// the line's thickness. The first values are estimates from the cell; the font's own tables
// replace them where they are usable. None falls below 1, so a line stays visible at small sizes.
void LineMetrics(const FontObject& font, LONG* underline, LONG* strikeout, LONG* thickness) {
  *underline = std::max<LONG>(1, font.descent / 2);
  *strikeout = std::max<LONG>(1, font.ascent / 3);
  *thickness = std::max<LONG>(1, font.ppem / 14);
  if (!font.face) return;
  FT_Face ft = font.face->ft;
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST));
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  // The post table gives a position below the baseline as negative, hence the sign change. A table
  // without a thickness leaves both estimates in place.
  if (post && post->underlineThickness > 0) {
    *underline = std::max<LONG>(1, Pixels(-post->underlinePosition, font.ppem, font.face->upem));
    *thickness = std::max<LONG>(1, Pixels(post->underlineThickness, font.ppem, font.face->upem));
  }
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutPosition > 0)
    *strikeout = std::max<LONG>(1, Pixels(os2->yStrikeoutPosition, font.ppem, font.face->upem));
}

namespace {

// A rendered 1-bit glyph: its place from the pen position and its pixels.
struct Glyph {
  int left = 0, top = 0;  // FreeType's bitmap_left and bitmap_top
  int width = 0, rows = 0;
  std::vector<uint8_t> on;  // a byte per pixel, row by row
};

// Rendered glyphs by face, size, glyph, angle and synthesis, so that text
// drawn again is not hinted and rendered again. Bounded: emptied when full.
// The entries hold their faces, so that a face's address names that face.
struct GlyphKey {
  const Face* face;
  LONG ppem, angle;
  FT_UInt index;
  bool embolden, oblique;
  // Must cover the same fields as GlyphKeyHash; a field added to the key belongs in both, or
  // differently drawn glyphs would share an entry.
  bool operator==(const GlyphKey& o) const {
    return face == o.face && ppem == o.ppem && angle == o.angle && index == o.index && embolden == o.embolden &&
           oblique == o.oblique;
  }
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    size_t h = std::hash<const void*>()(k.face);
    // The two flags are packed into one number from 0 to 3.
    for (size_t v : {static_cast<size_t>(k.ppem), static_cast<size_t>(k.angle), static_cast<size_t>(k.index),
                     static_cast<size_t>(k.embolden * 2 + k.oblique)})
      h = h * 1000003u ^ v;
    return h;
  }
};
struct CachedGlyph {
  std::shared_ptr<Face> face;
  // Failures are cached too, so a glyph that cannot be rendered is not tried again at each
  // drawing.
  bool valid = false;  // false: the face cannot render it
  Glyph glyph;
};
constexpr size_t kGlyphCacheEntries = 16384;

std::unordered_map<GlyphKey, CachedGlyph, GlyphKeyHash>& GlyphCache() {
  // Allocated and not destroyed at exit: its faces must not be closed after ReleaseLibraries has
  // shut FreeType down.
  static auto* cache = new std::unordered_map<GlyphKey, CachedGlyph, GlyphKeyHash>;
  return *cache;
}

// Renders one glyph with the face's size and transform already set.
bool RenderGlyph(const FontObject& font, FT_UInt index, bool turned, Glyph* out) {
  FT_Face ft = font.face->ft;
  // Slanting, emboldening and turning work on outlines, so embedded bitmaps are refused in those
  // cases; otherwise a bitmap strike of the right size may be used.
  const bool synthetic = font.embolden || font.oblique;
  FT_Int32 flags = FT_LOAD_TARGET_MONO | (synthetic || turned ? FT_LOAD_NO_BITMAP : 0);
  if (FT_Load_Glyph(ft, index, flags) != 0) return false;
  FT_GlyphSlot slot = ft->glyph;
  // Both changes act on the outline and so come before rendering.
  if (font.oblique && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Oblique(slot);
  if (font.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(slot);
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return false;
  const FT_Bitmap& b = slot->bitmap;
  out->left = slot->bitmap_left;
  out->top = slot->bitmap_top;
  out->width = static_cast<int>(b.width);
  out->rows = static_cast<int>(b.rows);
  // A blank glyph such as a space has no pixels; it is still a valid result.
  out->on.assign(static_cast<size_t>(b.width) * b.rows, 0);
  for (unsigned row = 0; row < b.rows; ++row) {
    // The pitch is the signed byte distance from one row to the next and may be negative, so the
    // product is formed in a signed type.
    const unsigned char* line = b.buffer + static_cast<long>(row) * b.pitch;
    // Mono rows hold eight pixels a byte, the leftmost in the highest bit: column 10 is in byte 1,
    // shifted right by 5. Gray bitmaps count as set from 128 upwards.
    for (unsigned col = 0; col < b.width; ++col)
      out->on[static_cast<size_t>(row) * b.width + col] =
          b.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[col / 8] >> (7 - col % 8)) & 1) != 0
                                             : b.pixel_mode == FT_PIXEL_MODE_GRAY && line[col] >= 128;
  }
  return true;
}

}  // namespace

// Draws each character with its origin as the pen position on the baseline; surplus characters or
// origins are ignored. Glyphs come from the cache, and FreeType is set up only once one is
// missing.
void DrawGlyphs(const FontObject& font, Canvas& canvas, const std::vector<char32_t>& chars,
                const std::vector<POINT>& origins, LONG angle, uint32_t color) {
  if (!font.face) return;
  FT_Face ft = font.face->ft;
  const bool turned = angle % 3600 != 0;
  // Whole turns are removed so that 4500 and 900 share glyphs. Negative angles keep their sign, so
  // -900 and 2700 are separate entries with the same picture.
  const LONG key = turned ? angle % 3600 : 0;
  auto& cache = GlyphCache();
  bool sized = false;  // the face's size and transform are set for this font
  for (size_t k = 0; k < chars.size() && k < origins.size(); ++k) {
    const FT_UInt index = FT_Get_Char_Index(ft, chars[k]);
    const GlyphKey id{font.face.get(), font.ppem, key, index, font.embolden, font.oblique};
    auto it = cache.find(id);
    if (it == cache.end()) {
      if (!sized) {
        // Done once per call, before the first rendering. The face is shared with fonts of other
        // sizes, so its present size cannot be relied on.
        if (FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(font.ppem)) != 0) return;
        if (turned) {
          // The angle is in tenths of a degree and the matrix in 16.16 fixed point: 900 gives xx =
          // yy = 0, xy = -65536 and yx = 65536, a quarter turn counterclockwise in FreeType's
          // upward y.
          double a = angle * M_PI / 1800.0;
          FT_Matrix m;
          m.xx = static_cast<FT_Fixed>(std::lround(std::cos(a) * 65536));
          m.xy = static_cast<FT_Fixed>(std::lround(-std::sin(a) * 65536));
          m.yx = static_cast<FT_Fixed>(std::lround(std::sin(a) * 65536));
          m.yy = static_cast<FT_Fixed>(std::lround(std::cos(a) * 65536));
          FT_Set_Transform(ft, &m, nullptr);
        }
        sized = true;
      }
      // Emptying invalidates iterators and references into the map, so it happens before the
      // insertion that sets it anew. The font being drawn keeps its own reference to the face.
      if (cache.size() >= kGlyphCacheEntries) cache.clear();
      CachedGlyph entry;
      entry.face = font.face;
      entry.valid = RenderGlyph(font, index, turned, &entry.glyph);
      it = cache.emplace(id, std::move(entry)).first;
    }
    if (!it->second.valid) continue;
    const Glyph& g = it->second.glyph;
    // bitmap_top counts upwards from the baseline while canvas rows count downwards, hence the
    // subtraction.
    const int left = origins[k].x + g.left, top = origins[k].y - g.top;
    for (int row = 0; row < g.rows; ++row)
      for (int col = 0; col < g.width; ++col)
        if (g.on[static_cast<size_t>(row) * g.width + col]) canvas.Plot(left + col, top + row, color, R2_COPYPEN);
  }
  // The transform stays on the shared face, so without this reset the next upright text would be
  // rendered turned. The size needs no reset, as each drawing sets its own before rendering.
  if (sized && turned) FT_Set_Transform(ft, nullptr, nullptr);
}

}  // namespace qvgdi

extern "C" {

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Guard guard(Mutex());
  // A request that matches no font still gets its object; the failure shows up when text is
  // measured with it.
  return static_cast<HFONT>(qvgdi::AddObject(qvgdi::NewFont(*font)));
}

HFONT WINAPI CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // Without a name the field stays empty and MatchFont leaves the choice to fontconfig. Longer
  // names are cut to 31 characters, with the zeroed structure supplying the terminator.
  if (faceName) {
    std::u16string f(faceName);
    f.copy(lf.lfFaceName, LF_FACESIZE - 1);
  }
  // Called without holding the lock, which CreateFontIndirectW takes itself.
  return CreateFontIndirectW(&lf);
}

BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  if (!size || count < 0 || (!text && count > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard guard(Mutex());
  std::shared_ptr<FontObject> font = SelectedFont(dc);
  if (!font) return FALSE;
  size->cx = qvgdi::TextWidth(*font, text, static_cast<size_t>(count));
  // The height is that of the font's cell, whatever the text, even for an empty one.
  size->cy = font->ascent + font->descent;
  return TRUE;
}

BOOL WINAPI GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, LPINT fit, LPINT dx, SIZE* size) {
  if (!size || count < 0 || (!text && count > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard guard(Mutex());
  std::shared_ptr<FontObject> font = SelectedFont(dc);
  if (!font) return FALSE;
  long long width = 0;
  int fitted = 0;
  for (size_t i = 0; i < static_cast<size_t>(count);) {
    size_t at = i;
    width += qvgdi::CharAdvance(*font, NextChar(text, static_cast<size_t>(count), &i));
    // The loop goes on past the limit, since size and dx describe the whole text. With advances of
    // 7, 7 and 7 and a limit of 15, fit is 2, dx is 7, 14, 21 and the width is 21. A negative
    // limit means none.
    if (width <= maxExtent || maxExtent < 0) fitted = static_cast<int>(i);
    // Both halves of a surrogate pair get the position after the whole character, so dx has one
    // entry per UTF-16 unit.
    for (size_t k = at; k < i; ++k)
      if (dx) dx[k] = static_cast<INT>(std::min<long long>(width, INT_MAX));
  }
  if (fit) *fit = fitted;
  size->cx = static_cast<LONG>(std::min<long long>(width, LONG_MAX));
  size->cy = font->ascent + font->descent;
  return TRUE;
}

BOOL WINAPI GetCharWidth32W(HDC dc, UINT first, UINT last, LPINT widths) {
  if (!widths || last < first || last - first > 0x10000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard guard(Mutex());
  std::shared_ptr<FontObject> font = SelectedFont(dc);
  if (!font) return FALSE;
  // The values are taken as code points and not paired as UTF-16; widths needs last - first + 1
  // entries.
  for (UINT c = first; c <= last; ++c) widths[c - first] = qvgdi::CharAdvance(*font, c);
  return TRUE;
}

BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW tm) {
  if (!tm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard guard(Mutex());
  std::shared_ptr<FontObject> font = SelectedFont(dc);
  if (!font) return FALSE;
  const Face& f = *font->face;
  const LOGFONTW& lf = font->request;
  *tm = TEXTMETRICW{};
  tm->tmAscent = font->ascent;
  tm->tmDescent = font->descent;
  tm->tmHeight = font->ascent + font->descent;
  // The part of the cell beyond the em size: a cell of 13 at 11 ppem leaves 2.
  tm->tmInternalLeading = std::max<LONG>(tm->tmHeight - font->ppem, 0);
  // The line gap less what the Windows cell already has over the hhea one: a gap of 200 with cells
  // of 2300 and 2200 units leaves 100. Negative results count as 0.
  LONG gap = f.lineGap - ((f.winAscent + f.winDescent) - (f.hheaAscent + f.hheaDescent));
  tm->tmExternalLeading = std::max<LONG>(Pixels(gap, font->ppem, f.upem), 0);
  // Emboldening adds the same pixel here as in CharAdvance, so the averages agree with measured
  // text.
  tm->tmAveCharWidth = Pixels(f.avgWidth, font->ppem, f.upem) + (font->embolden ? 1 : 0);
  tm->tmMaxCharWidth = Pixels(f.maxAdvance, font->ppem, f.upem) + (font->embolden ? 1 : 0);
  // A synthesized bold reports the requested weight but at least 700, so a request for 600 gives
  // 700; otherwise the face's own weight is reported, not the requested one.
  tm->tmWeight = font->embolden ? std::max<LONG>(lf.lfWeight, FW_BOLD) : f.weight;
  tm->tmOverhang = 0;
  tm->tmDigitizedAspectX = 96;
  tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = f.firstChar;
  tm->tmLastChar = f.lastChar;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = lf.lfItalic || f.italic ? 1 : 0;
  tm->tmUnderlined = lf.lfUnderline ? 1 : 0;
  tm->tmStruckOut = lf.lfStrikeOut ? 1 : 0;
  // TMPF_FIXED_PITCH set means a variable pitch, as the platform has it.
  tm->tmPitchAndFamily = static_cast<BYTE>(TMPF_VECTOR | (f.trueType ? TMPF_TRUETYPE : 0) |
                                           (f.fixedPitch ? 0 : TMPF_FIXED_PITCH));
  tm->tmCharSet = lf.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : lf.lfCharSet;
  return TRUE;
}

DWORD WINAPI GetFontData(HDC dc, DWORD table, DWORD offset, LPVOID buffer, DWORD size) {
  Guard guard(Mutex());
  std::shared_ptr<FontObject> font = SelectedFont(dc);
  if (!font) return GDI_ERROR;
  const Face& f = *font->face;
  const std::vector<uint8_t>& file = f.file->bytes;
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool found = false;
  std::vector<uint8_t> piece;
  // Table 0 gives the whole file from its first byte, for a collection as well; "ttcf" does so
  // only for a collection and is an error for a single font.
  if (table == 0 || (table == QvFontTableTag('t', 't', 'c', 'f') && f.file->collection)) {
    data = file.data();
    length = file.size();
    found = true;
  } else if (table != QvFontTableTag('t', 't', 'c', 'f')) {
    // GDI keeps a tag's first character in the lowest byte, FreeType in the highest: "head" comes
    // in as 0x64616568 and becomes 0x68656164.
    FT_ULong tag = FT_MAKE_TAG(table & 0xFF, (table >> 8) & 0xFF, (table >> 16) & 0xFF, table >> 24);
    FT_ULong n = 0;
    // With a length of 0 and no buffer FreeType only reports the table's size; the second call
    // reads it.
    if (FT_Load_Sfnt_Table(f.ft, tag, 0, nullptr, &n) == 0) {
      piece.resize(n);
      found = n == 0 || FT_Load_Sfnt_Table(f.ft, tag, 0, piece.data(), &n) == 0;
      data = piece.data();
      length = n;
    }
  }
  if (!found) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  // An offset equal to the length is accepted and leaves 0 bytes; this check also keeps the
  // subtraction below from wrapping.
  if (offset > length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  size_t available = length - offset;
  // Without a buffer the answer is the number of bytes from the offset on, and size is ignored.
  if (!buffer) return static_cast<DWORD>(available);
  size_t n = std::min<size_t>(available, size);
  if (n) std::memcpy(buffer, data + offset, n);
  return static_cast<DWORD>(n);
}

int WINAPI GetTextFaceW(HDC dc, int count, LPWSTR name) {
  Guard guard(Mutex());
  std::shared_ptr<qvgdi::Dc> d = qvgdi::FindDc(dc);
  if (!d) return 0;
  // Does not go through SelectedFont, so a font without a face still answers, with the name that
  // was requested.
  std::u16string face = qvgdi::FamilyName(*qvgdi::CurrentFont(*d));
  // The length asked for includes the terminator, the one returned after copying does not:
  // "Liberation Sans" gives 16 here and 15 below. A count of 5 copies "Libe" and returns 4.
  if (name == nullptr) return static_cast<int>(face.size() + 1);
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = std::min(face.size(), static_cast<size_t>(count - 1));
  face.copy(name, n);
  name[n] = 0;
  return static_cast<int>(n);
}

int WINAPI EnumFontFamiliesExW(HDC dc, LPLOGFONTW logFont, FONTENUMPROCW proc, LPARAM lParam, DWORD) {
  if (logFont == nullptr || proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Holds copies of everything the callback is given, so nothing in it refers to g_families once
  // the lock is released.
  std::vector<std::pair<ENUMLOGFONTEXW, NEWTEXTMETRICEXW>> calls;
  {
    Guard guard(Mutex());
    if (!qvgdi::FindDc(dc)) return 0;
    // Without the libraries there is nothing to list, and the result is the same 1 as when no
    // family fits.
    if (!EnsureLibraries()) return 1;
    RefreshRootFonts();
    std::u16string wanted(logFont->lfFaceName, std::find(logFont->lfFaceName, logFont->lfFaceName + LF_FACESIZE, u'\0'));
    const char* language = CharsetLanguage(logFont->lfCharSet);
    for (const Family& f : Families()) {
      // An empty name lists every family; otherwise the comparison ignores case. Each family is
      // reported once, not once per style.
      if (!wanted.empty() && lstrcmpiW(wanted.c_str(), f.name.c_str()) != 0) continue;
      if (logFont->lfCharSet != DEFAULT_CHARSET) {
        // Sets that have no language here, such as the symbol set, filter nothing out.
        const char* need = language ? language : (logFont->lfCharSet == ANSI_CHARSET ? "en" : nullptr);
        if (need && f.languages.count(need) == 0) continue;
      }
      ENUMLOGFONTEXW e{};
      e.elfLogFont.lfHeight = 16;
      e.elfLogFont.lfWeight = FW_NORMAL;
      e.elfLogFont.lfCharSet =
          logFont->lfCharSet == DEFAULT_CHARSET ? static_cast<BYTE>(ANSI_CHARSET) : logFont->lfCharSet;
      e.elfLogFont.lfOutPrecision = 3;  // OUT_STROKE_PRECIS
      e.elfLogFont.lfClipPrecision = 2;
      e.elfLogFont.lfQuality = 1;
      e.elfLogFont.lfPitchAndFamily = static_cast<BYTE>((f.fixedPitch ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS));
      f.name.copy(e.elfLogFont.lfFaceName, LF_FACESIZE - 1);
      f.name.copy(e.elfFullName, LF_FULLFACESIZE - 1);
      std::u16string(u"Regular").copy(e.elfStyle, LF_FACESIZE - 1);
      std::u16string(u"Western").copy(e.elfScript, LF_FACESIZE - 1);
      NEWTEXTMETRICEXW tm{};
      // Nominal figures that go with the height of 16 above; no face is opened or measured for the
      // list.
      tm.ntmTm.tmHeight = 16;
      tm.ntmTm.tmWeight = FW_NORMAL;
      tm.ntmTm.tmPitchAndFamily = static_cast<BYTE>(TMPF_VECTOR | TMPF_TRUETYPE | (f.fixedPitch ? 0 : TMPF_FIXED_PITCH));
      tm.ntmTm.tmCharSet = e.elfLogFont.lfCharSet;
      tm.ntmTm.ntmSizeEM = 2048;
      calls.emplace_back(e, tm);
    }
  }
  // The callback runs without the lock: it may call GDI itself.
  int result = 1;
  for (auto& [e, tm] : calls) {
    // The structures passed begin with the fields of LOGFONTW and TEXTMETRICW, so a callback may
    // read them as either the short or the extended form.
    result = proc(&e.elfLogFont, reinterpret_cast<const TEXTMETRICW*>(&tm), TRUETYPE_FONTTYPE, lParam);
    // A callback returning 0 ends the enumeration, and that 0 becomes the result; otherwise the
    // last callback's value is returned.
    if (result == 0) break;
  }
  return result;
}

}  // extern "C"
