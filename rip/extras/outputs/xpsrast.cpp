// The XPS output of TIFF pages. Entries of the package (n the fixed page, t
// the TIFF, both from 0): "t.tif", "FixedPage_n.xaml" with
// "_rels/FixedPage_n.xaml.rels", and at the job's end the document sequence,
// the fixed document, the content types, the root relationships and, with
// the summary, the font part.
#include "xpsrast.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mem.h"
#include "pfile.h"
#include "settings.h"
#include "tiffwriter.h"
#include "win32/system.h"

namespace {

constexpr int32_t kOpenPartFlags = 50;  // write, create, truncate
constexpr int32_t kMaxCopies = 999;     // the system's copies limit
// The most bytes of Glyphs elements the summary may hold, markup included.
constexpr size_t kSummaryLimit = 4095;
constexpr int64_t kFontLeast = 32;      // the bytes that obfuscation changes
const char kFontFile[] = "zqfonts/Sans-Medium.otf";

const char kXpsNs[] = "http://schemas.microsoft.com/xps/2005/06";
const char kTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
const char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kFixedRepresentation[] = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
const char kRequiredResource[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";

// Shared by all jobs, but read only when a package starts: a change in the middle of a job takes
// effect with the next one.
int32_t outputDevice = 1;  // 1 "zipout", 2 "pipeline"

}  // namespace

// One per job, from the pool, with the output name behind it.
struct XpsRasterPackage {
  int32_t pageParts;      // fixed pages written, the number of the next one
  int32_t tiffCount;      // TIFF parts finished, the number of the next one
  const char* outputName; // the first page's file name
  int32_t glyphs;         // the PrintTicket summary is written
  TiffHandle* tiff;       // the page's TIFF while a page is open
  int32_t failed;         // a band, a page or its close failed
  uint8_t guid[16];
  // The text takes 49 characters (7 for the folder, 36 for the GUID, 6 for the extension) and the
  // terminator, so it fits.
  char fontPart[64];      // "/fonts/<GUID>.odotf"
};

namespace {

KxDevice* zipgen() { return KxFindDevice("zipgen"); }

// A device that is null or takes no parameters counts as a failure, so callers can pass the result
// of a lookup untested.
bool setString(KxDevice* dev, const char* name, const char* value) {
  if (!dev || !dev->type->dev_set_param) return false;
  KxDeviceParam p{};
  p.name = name;
  p.name_length = static_cast<int32_t>(std::strlen(name));
  p.type = PARAM_STRING;
  p.value.string = value;
  p.length = static_cast<int32_t>(std::strlen(value));
  return dev->type->dev_set_param(dev, &p) == PARAM_DONE;
}

// One entry of the archive: open, one write, close.
bool writePart(const char* name, const std::string& bytes) {
  KxDevice* dev = zipgen();
  if (!dev) return false;
  int32_t d = dev->type->dev_open(dev, name, kOpenPartFlags);
  if (d < 0) return false;
  bool wrote = dev->type->dev_write(dev, d, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size())) == static_cast<int32_t>(bytes.size());
  // Closed even after a short write, so the descriptor is not left open; the part counts as
  // written only when both succeed.
  bool closed = dev->type->dev_close(dev, d) == 0;
  return wrote && closed;
}

// The folder part of the output name (up to and with its last backslash)
// and the file part after it.
void splitOutputPath(const char* name, std::string& folder, std::string& file) {
  const char* slash = std::strrchr(name, '\\');
  folder = slash ? std::string(name, static_cast<size_t>(slash - name + 1)) : std::string();
  file = slash ? slash + 1 : name;
}

// Starts the archive: in the output name's folder, or on the output stream.
bool startArchive(const char* outputName) {
  std::string archive;
  if (outputDevice == 2) {
    if (!KxFindDevice("pipeline")) return false;
    archive = "%pipeline%/output";
  } else {
    KxDevice* zipout = KxFindDevice("zipout");
    if (!zipout) return false;
    std::string folder, file;
    splitOutputPath(outputName, folder, file);
    // A name without a folder lands in the current folder.
    char current[kPfilePathSize], prefix[kPfilePathSize];
    if (folder.empty()) {
      if (!pfileCurrentFolder(current)) return false;
      folder = current;
    }
    if (!pfileToRIPPath(folder.c_str(), prefix, sizeof prefix)) return false;
    if (!setString(zipout, "Prefix", prefix)) return false;
    archive = "%zipout%" + file;
  }
  return setString(zipgen(), "ArchiveName", archive.c_str());
}

// The summary font is there when it opens on %os% and holds what
// obfuscation changes.
bool fontAvailable() {
  KxDevice* os = KxFindDevice("os");
  if (!os) return false;
  int32_t d = os->type->dev_open(os, kFontFile, KX_OPEN_READ);
  if (d < 0) return false;
  Zr32x2 size{};
  // A file of 4 GB or more has a non-zero high word and is turned down.
  bool enough = os->type->dev_bytes && os->type->dev_bytes(os, d, &size, 1) && size.high == 0 && size.low >= kFontLeast;
  os->type->dev_close(os, d);
  return enough;
}

// The font read whole from %os%, its first 32 bytes obfuscated with the
// GUID, as the font part.
bool writeFontPart(const XpsRasterPackage* p) {
  KxDevice* os = KxFindDevice("os");
  if (!os) return false;
  int32_t d = os->type->dev_open(os, kFontFile, KX_OPEN_READ);
  if (d < 0) return false;
  Zr32x2 size{};
  // The upper limit keeps the remaining length within the int32_t that dev_read takes.
  bool ok = os->type->dev_bytes(os, d, &size, 1) && size.high == 0 && size.low >= kFontLeast && size.low <= 0x7FFFFFFF;
  std::string font;
  if (ok) {
    font.resize(size.low);
    size_t got = 0;
    while (ok && got < font.size()) {
      int32_t n = os->type->dev_read(os, d, reinterpret_cast<uint8_t*>(font.data() + got),
                                     static_cast<int32_t>(font.size() - got));
      // The loop asks for what is still missing, as a read may deliver less than requested. An end
      // of file or an error before the full size fails the whole part.
      if (n <= 0) ok = false;
      else got += static_cast<size_t>(n);
    }
  }
  if (os->type->dev_close(os, d) != 0) ok = false;
  if (!ok) return false;
  // The key is the GUID's bytes in the order its text shows them, taken
  // from the last to the first.
  static const int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // Byte 0 is XORed with guid[15] and byte 15 with guid[3], the first byte the text shows; byte 16
  // starts the key again. The order has to match the GUID text that newPackage puts into the part
  // name, since a reader takes the key from there.
  for (int i = 0; i < 32; ++i) font[static_cast<size_t>(i)] ^= static_cast<char>(p->guid[kTextOrder[15 - i % 16]]);
  return writePart(p->fontPart, font);
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 511 characters and cuts the rest, so text of unknown length, such as the
// summary's values, is added with += instead.
void appendf(std::string& out, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n > 0) out.append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

// The page in 1/96 inch.
int32_t toXpsUnits(int32_t pixels, double resolution) {
  // Rounded to the nearest unit: 2480 pixels at 300 dpi are 793.6, giving 794. A resolution of 0
  // or less gives 0 instead of a division by zero.
  return resolution > 0 ? static_cast<int32_t>(pixels * 96.0 / resolution + 0.5) : 0;
}

// Each copy of a page gets the same text, pointing at the one TIFF. The font is listed only when
// the summary, which refers to it, is on the page.
std::string pageRelationships(int32_t tiff, const XpsRasterPackage* p) {
  std::string r = std::string("<Relationships xmlns=\"") + kRelsNs + "\">\n";
  appendf(r, "  <Relationship Target=\"/%d.tif\" Id=\"R1\" Type=\"%s\" />\n", tiff, kRequiredResource);
  if (p->glyphs) appendf(r, "  <Relationship Id=\"A1\" Target=\"%s\" Type=\"%s\" />\n", p->fontPart, kRequiredResource);
  return r + "</Relationships>";
}

std::string documentSequence() {
  return std::string("<FixedDocumentSequence xmlns=\"") + kXpsNs +
         "\"><DocumentReference Source=\"/FixedDocument_0.xaml\" /></FixedDocumentSequence>";
}

std::string fixedDocument(const XpsRasterPackage* p) {
  std::string d = std::string("<FixedDocument xmlns=\"") + kXpsNs + "\">";
  // Copies are page parts of their own, so they appear here as ordinary pages in the order they
  // were written.
  for (int32_t n = 0; n < p->pageParts; ++n) appendf(d, "<PageContent Source=\"/FixedPage_%d.xaml\" />", n);
  return d + "</FixedDocument>";
}

std::string contentTypes(const XpsRasterPackage* p) {
  std::string t = std::string("<Types xmlns=\"") + kTypesNs + "\">";
  t += "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />";
  // Among the .xaml parts only the document sequence relies on this default; the fixed document
  // and each page need the overrides below.
  t += "<Default Extension=\"xaml\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\" />";
  t += "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\" />";
  t += "<Override PartName=\"/FixedDocument_0.xaml\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\" />";
  for (int32_t n = 0; n < p->pageParts; ++n)
    appendf(t, "<Override PartName=\"/FixedPage_%d.xaml\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\" />",
            n);
  for (int32_t i = 0; i < p->tiffCount; ++i) appendf(t, "<Override PartName=\"/%d.tif\" ContentType=\"image/tiff\" />", i);
  if (p->glyphs) t += "<Default Extension=\"odotf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\" />";
  return t + "</Types>";
}

std::string rootRelationships() {
  return std::string("<Relationships xmlns=\"") + kRelsNs +
         "\"><Relationship Target=\"/DocumentSequence_0.xaml\" Id=\"R0\" Type=\"" + kFixedRepresentation +
         "\" /></Relationships>";
}

void freePackage(XpsRasterPackage* p) {
  if (!p) return;
  // The status of -1 makes tiffClose delete the unfinished entry as well as free its handle.
  if (p->tiff) tiffClose(&p->tiff, -1);
  memFree(p);
}

// Starts the package of a job at its first page.
XpsRasterPackage* newPackage(const char* fileName, int32_t* result) {
  size_t length = std::strlen(fileName);
  // Record and name share one allocation, so the name outlives the caller's string and a single
  // memFree releases both.
  auto* p = static_cast<XpsRasterPackage*>(memAlloc(sizeof(XpsRasterPackage) + length + 1, 1, 0));
  if (!p) {
    *result = -2;
    return nullptr;
  }
  char* name = reinterpret_cast<char*>(p + 1);
  std::memcpy(name, fileName, length + 1);
  p->outputName = name;
  // Decided once for the job, since the pages, their relationships, the content types and the font
  // part all have to agree on it.
  p->glyphs = printTicketSupport && printTicketsInOutput && fontAvailable();
  QvRandomBytes(p->guid, sizeof p->guid);
  const uint8_t* g = p->guid;
  // The first three groups are stored low byte first, so their bytes are turned round: bytes 00 to
  // 0F print as 03020100-0504-0706-0809-0A0B0C0D0E0F.
  std::snprintf(p->fontPart, sizeof p->fontPart,
                "/fonts/%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X.odotf", g[3], g[2], g[1],
                g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  if (!startArchive(name)) {
    memFree(p);
    *result = -1;
    return nullptr;
  }
  return p;
}

}  // namespace

// Makes text fit for a double-quoted attribute of a UTF-8 part. Control characters, tabs and line
// feeds included, become "?", and so does each byte that does not belong to a valid sequence.
std::string xpsrastEscape(const char* text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    unsigned char c = *s;
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    if (c == '&' || c == '<' || c == '>' || c == '"') {
      ++s;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += '?';
      ++s;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++s;
      continue;
    }
    // A whole UTF-8 sequence of a character XML carries, or "?" for its first byte.
    int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool whole = n > 0;
    uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int i = 1; whole && i < n; ++i) {
      // The terminator is no continuation byte either, so a sequence cut off by the end of the
      // text stops here and nothing behind it is read. E2 82 AC builds up 2, 82, 20AC in
      // hexadecimal.
      if ((s[i] & 0xC0) != 0x80) whole = false;
      else cp = cp << 6 | (s[i] & 0x3F);
    }
    // Turns down three- and four-byte forms of smaller code points, surrogates, FFFE and FFFF, and
    // anything above 10FFFF.
    if (whole && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)) ||
                  (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      whole = false;
    if (whole) {
      out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(n));
      s += n;
    } else {
      out += '?';
      ++s;
    }
  }
  return out;
}

// The three counts multiply, each below 1 taken as 1: 2 × 3 × 200 is 1200, cut to 999. Testing
// after each step keeps the product within 64 bits.
int32_t xpsrastCopies(const RasterDesc* d) {
  auto atLeastOne = [](int32_t v) { return v < 1 ? int64_t{1} : int64_t{v}; };
  int64_t copies = atLeastOne(d->ptfPageCopyCount);
  for (int32_t v : {d->ptfDocumentCopiesAllPages, d->ptfJobCopiesAllDocuments}) {
    copies *= atLeastOne(v);
    if (copies > kMaxCopies) return kMaxCopies;
  }
  return static_cast<int32_t>(copies);
}

std::string xpsrastSummary(const RasterDesc* d, const char* fontPart) {
  std::string out;
  int32_t originY = 25;
  auto line = [&](const std::string& text, int32_t extra = 0) {
    std::string g;
    appendf(g, "  <Glyphs Fill=\"#EF0000\" FontRenderingEmSize=\"12\" FontUri=\"%s\" OriginX=\"30\" OriginY=\"%d\" ",
            fontPart, originY);
    g += "UnicodeString=\"" + text + "\"/>\n";
    // An element goes in whole or not at all, because a cut one would break the page's XML. A
    // shorter line that comes later may still fit and then takes this place.
    if (out.size() + g.size() > kSummaryLimit) return;  // left out, the place kept
    out += g;
    originY += 12 + extra;
  };
  auto text = [&](const char* label, const char* value) {
    if (value[0]) line(label + xpsrastEscape(value));
    // Tells whether there was a value, even if its line found no room; the dependent lines below
    // hang on it.
    return value[0] != 0;
  };
  auto number = [&](const char* label, int32_t value) {
    // Zero counts as not given and prints nothing; the cast prints a negative value as its
    // unsigned 32-bit number.
    if (value) line(label + std::to_string(static_cast<uint32_t>(value)));
  };
  bool duplex = text("DocumentDuplex: ", d->ptfDocumentDuplex);
  // The call stands on the left of || so that the job's line is written even when the document's
  // was.
  duplex = text("JobDuplex: ", d->ptfJobDuplex) || duplex;
  if (duplex) line(std::string("(Page side: ") + (d->ptfPageFaceUp ? "Front" : "Back") + ")", 6);
  text("PageMediaType: ", d->ptfMediaType);
  if (text("PageOutputColor: ", d->ptfPageOutputColor)) {
    number("  OutputDeviceBPP: ", d->ptfOutputDeviceBPP);
    number("  OutputDriverBPP: ", d->ptfOutputDriverBPP);
  }
  text("PageOutputQuality: ", d->ptfOutputQuality);
  text("JobOutputOptimization: ", d->ptfJobOutputOptimization);
  text("PagePhotoPrintingIntent: ", d->ptfPagePhotoPrintingIntent);
  text("JobHolePunch: ", d->ptfJobHolePunch);
  text("DocumentHolePunch: ", d->ptfDocumentHolePunch);
  text("JobRollCutAtEndOfJob: ", d->ptfJobRollCutAtEndOfJob);
  text("DocumentRollCut: ", d->ptfDocumentRollCut);
  for (const char* staple : {d->ptfJobStapleAllDocuments, d->ptfDocumentStaple}) {
    // The address, not the text, tells which of the two settings is at hand. Both share one angle
    // and one sheet capacity, which are repeated under each.
    if (text(staple == d->ptfDocumentStaple ? "DocumentStaple: " : "JobStapleAllDocuments: ", staple)) {
      number("  Angle: ", d->ptfStapleAngle);
      number("  SheetCapacity: ", d->ptfStapleSheetCapacity);
    }
  }
  return out;
}

std::string xpsrastFixedPage(const RasterDesc* d, const char* tiffName, const std::string& summary) {
  // Page, viewbox and viewport all get this size, so the image fills the page at its natural
  // scale: 2480 × 3508 pixels at 300 dpi make 794 × 1123.
  int32_t w = toXpsUnits(d->imageWidth, d->xResolution), h = toXpsUnits(d->imageHeight, d->yResolution);
  std::string f;
  appendf(f, "<FixedPage Width=\"%d\" Height=\"%d\" xmlns=\"%s\" xml:lang=\"en-US\">\n", w, h, kXpsNs);
  f += "  <Path>\n    <Path.Fill>\n";
  appendf(f,
          "      <ImageBrush ImageSource=\"/%s\" TileMode=\"None\" Viewbox=\"0,0,%d,%d\" ViewboxUnits=\"Absolute\" "
          "Viewport=\"0,0,%d,%d\" ViewportUnits=\"Absolute\" />\n",
          tiffName, w, h, w, h);
  f += "    </Path.Fill>\n    <Path.Data>\n      <PathGeometry>\n";
  appendf(f,
          "        <PathFigure StartPoint=\"0,0\" IsClosed=\"true\"><PolyLineSegment Points=\"0,0 %d,0 %d,%d 0,%d\" />"
          "</PathFigure>\n",
          w, w, h, h);
  f += "      </PathGeometry>\n    </Path.Data>\n  </Path>\n";
  // The summary follows the image, so it is drawn on top of it.
  return f + summary + "</FixedPage>";
}

int32_t xpsrastSetOutputDevice(int32_t device) {
  if (device != 1 && device != 2) return 0;
  outputDevice = device;
  return 1;
}

int32_t xpsrastOpenPage(const RasterDesc* desc, const char* fileName, XpsRasterPackage** handle) {
  if (!desc || !fileName || !handle) return -2;
  bool first = *handle == nullptr;
  int32_t result = 0;
  XpsRasterPackage* p = first ? newPackage(fileName, &result) : *handle;
  if (!p) return result;
  // A page that does not open leaves a package without it: no structure.
  auto fail = [&](int32_t r) {
    if (first) freePackage(p);
    else p->failed = 1;
    return r;
  };
  char tiffName[32];
  std::snprintf(tiffName, sizeof tiffName, "%d.tif", p->tiffCount);
  // Taken before any page part is written, so a lack of memory shows up first.
  p->tiff = tiffNewHandle(tiffName, 0);
  if (!p->tiff) return fail(-2);
  std::string page = xpsrastFixedPage(desc, tiffName, p->glyphs ? xpsrastSummary(desc, p->fontPart) : std::string());
  std::string rels = pageRelationships(p->tiffCount, p);
  // All copies are written and closed before the TIFF entry opens, so no other entry is open while
  // the bands stream in. They name a TIFF that is still to come, under the number tiffCount has
  // now.
  for (int32_t copy = xpsrastCopies(desc); copy > 0; --copy) {
    char part[48], relsPart[64];
    std::snprintf(part, sizeof part, "FixedPage_%d.xaml", p->pageParts);
    std::snprintf(relsPart, sizeof relsPart, "_rels/FixedPage_%d.xaml.rels", p->pageParts);
    if (!writePart(part, page) || !writePart(relsPart, rels)) return fail(-1);
    ++p->pageParts;
  }
  result = tiffOpen(tiffName, desc, &p->tiff);
  if (result != 0) return fail(result);
  *handle = p;
  return 0;
}

int32_t xpsrastWriteBand(XpsRasterPackage* p, const uint8_t* band, int32_t lines, int32_t bytesPerLine) {
  if (!p || !p->tiff) return -1;
  int32_t result = tiffWriteStrip(lines, bytesPerLine, p->tiff, band);
  if (result != 0) p->failed = 1;
  return result;
}

int32_t xpsrastClosePage(XpsRasterPackage* p, int32_t status) {
  if (!p) return status ? status : -1;
  // Without an open TIFF there is nothing to close: the caller's status is passed on, or -1 when
  // that was 0.
  int32_t result = p->tiff ? tiffClose(&p->tiff, status) : (status ? status : -1);
  if (result != 0) p->failed = 1;
  else ++p->tiffCount;
  return result;
}

int32_t xpsrastEndJob(XpsRasterPackage** handle) {
  if (!handle || !*handle) return 1;
  XpsRasterPackage* p = *handle;
  // A TIFF still open means its page was never closed, which counts as a failure too.
  bool ok = !p->failed && !p->tiff;
  // Each step only after the one before it; a package that failed is left
  // unfinished for the archive's next name to abandon.
  ok = ok && writePart("DocumentSequence_0.xaml", documentSequence());
  ok = ok && writePart("FixedDocument_0.xaml", fixedDocument(p));
  ok = ok && writePart("[Content_Types].xml", contentTypes(p));
  ok = ok && writePart("_rels/.rels", rootRelationships());
  ok = ok && (!p->glyphs || writeFontPart(p));
  ok = ok && setString(zipgen(), "ArchiveName", "");
  // Frees the package whether or not the job succeeded, along with a TIFF still open.
  freePackage(p);
  *handle = nullptr;
  return ok ? 1 : 0;
}
