// qvtool.EXE: the readback tool that the driver's pages start to ask the
// printer what it holds. Here the printer is simulated by a file of our own,
// "<common application data>\Quendel\ZidUzi\qvtool\<printer name>.ini".
//
//   qvtool.EXE OPT <atom> <readback INI> <printer name>
//   qvtool.EXE PJLXLMACRO <atom> <readback INI> <printer name>
//   qvtool.EXE HBCALIB <atom> <readback INI> <printer name>
//
// The printer name is the rest of the command line. When the request's
// [Model] "Name" equals the printer file's, the tool copies the request's
// sections into the readback INI and sets its result key (OptResult 1,
// XLMacResult 1, CalibResult 255, or [Tool] "Result" of the printer file);
// else, or without a printer file, the result key is "0". Then it deletes
// the atom when it is the exchange's "qvatom_h7". [Tool] "DelayMs" waits
// before the answer (at most a minute); [Tool] "Hang" = 1 leaves without an
// answer and with the atom in place, as a tool that hangs would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "win32/windows.h"

namespace {

constexpr int kAnswered = 0, kFailed = 1, kUsage = 2;
constexpr DWORD kMaxDelayMs = 60000;
constexpr DWORD kSectionChars = 32768;
constexpr WCHAR kAtomName[] = u"qvatom_h7";

struct Request {
  const char16_t* verb;
  const char16_t* resultKey;
  const char16_t* success;
  std::vector<const char16_t*> sections;
  // The second file's code sections: source section in the printer file,
  // section in "qvcol73.INI" beside the readback INI.
  std::vector<std::pair<const char16_t*, const char16_t*>> codes;
};

const Request kRequests[] = {
    {u"OPT",
     u"OptResult",
     u"1",
     {u"INTRAY", u"OUTTRAY", u"DX", u"STORAGE", u"INTRAYCONFIG", u"STORAGECONFIG"},
     {{u"CODES INTRAY", u"INTRAY"}, {u"CODES OUTTRAY", u"OUTTRAY"}, {u"CODES DX", u"DX"}, {u"CODES STORAGE", u"STORAGE"}}},
    {u"PJLXLMACRO", u"XLMacResult", u"1", {u"XLMACROS", u"MACROCONFIG"}, {}},
    {u"HBCALIB", u"CalibResult", u"255", {u"HBCALIB"}, {}},
};

std::u16string Utf16(const char* s) { return QvUtf8ToUtf16(s); }

std::u16string ReadString(const std::u16string& file, LPCWSTR section, LPCWSTR key) {
  WCHAR text[256] = {};
  GetPrivateProfileStringW(section, key, u"", text, 256, file.c_str());
  return text;
}

// A printer name that can be a file name of the printers' folder.
bool IsBareName(const std::u16string& name) {
  if (name.empty() || name.size() > 200 || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|')
      return false;
  return name.find(u"..") == std::u16string::npos;
}

std::u16string PrinterFile(const std::u16string& printer) {
  WCHAR common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common))) return {};
  return std::u16string(common) + u"\\Quendel\\ZidUzi\\qvtool\\" + printer + u".ini";
}

// Replaces the section of `to` by the printer file's section (removes it
// when the printer file has none).
void CopySection(const std::u16string& from, LPCWSTR fromSection, const std::u16string& to, LPCWSTR toSection) {
  std::vector<WCHAR> lines(kSectionChars, 0);
  const DWORD n = GetPrivateProfileSectionW(fromSection, lines.data(), kSectionChars, from.c_str());
  WritePrivateProfileStringW(toSection, nullptr, nullptr, to.c_str());
  if (n > 0) WritePrivateProfileSectionW(toSection, lines.data(), to.c_str());
}

std::u16string Folder(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

void Answer(const Request& r, const std::u16string& printerFile, const std::u16string& ini) {
  for (const char16_t* section : r.sections) CopySection(printerFile, section, ini, section);
  if (!r.codes.empty()) {
    const std::u16string codes = Folder(ini) + u"qvcol73.INI";
    for (const auto& [from, to] : r.codes) CopySection(printerFile, from, codes, to);
  }
  if (r.resultKey == std::u16string(u"OptResult")) {
    const std::u16string serial = ReadString(printerFile, u"Model", u"SerialNo");
    WritePrivateProfileStringW(u"Model", u"SerialNo", serial.empty() ? nullptr : serial.c_str(), ini.c_str());
  }
  const std::u16string result = ReadString(printerFile, u"Tool", u"Result");
  WritePrivateProfileStringW(u"Model", r.resultKey, result.empty() ? r.success : result.c_str(), ini.c_str());
}

// Deletes the atom when it is the exchange's.
void ReleaseAtom(ATOM atom) {
  WCHAR name[64] = {};
  if (GlobalGetAtomNameW(atom, name, 64) == 0 || lstrcmpiW(name, kAtomName) != 0) return;
  GlobalDeleteAtom(atom);
}

int Usage(const char* message) {
  std::fprintf(stderr, "qvtool: %s\nusage: qvtool.EXE OPT|PJLXLMACRO|HBCALIB ATOM INI PRINTER\n", message);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage("too few arguments");
  const std::u16string verb = Utf16(argv[1]);
  const Request* request = nullptr;
  for (const Request& r : kRequests)
    if (verb == r.verb) request = &r;
  if (request == nullptr) return Usage("unknown request");
  char* end = nullptr;
  const unsigned long atomNumber = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != 0 || atomNumber == 0 || atomNumber > 0xFFFF) return Usage("bad atom");
  const ATOM atom = static_cast<ATOM>(atomNumber);
  const std::u16string ini = Utf16(argv[3]);
  if (ini.empty()) return Usage("no readback INI");
  std::u16string printer = Utf16(argv[4]);
  for (int i = 5; i < argc; ++i) printer += u" " + Utf16(argv[i]);
  while (!printer.empty() && printer.back() == u' ') printer.pop_back();

  const std::u16string printerFile = IsBareName(printer) ? PrinterFile(printer) : std::u16string();
  const bool reachable = !printerFile.empty() && GetFileAttributesW(printerFile.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (reachable) {
    if (GetPrivateProfileIntW(u"Tool", u"Hang", 0, printerFile.c_str()) != 0) return kFailed;
    const UINT delay = GetPrivateProfileIntW(u"Tool", u"DelayMs", 0, printerFile.c_str());
    // Real time, whatever clocks the caller fixed: the printer takes its time.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay < kMaxDelayMs ? delay : kMaxDelayMs));
  }
  const std::u16string asked = ReadString(ini, u"Model", u"Name");
  const bool matches =
      reachable && !asked.empty() && asked == ReadString(printerFile, u"Model", u"Name");
  if (matches)
    Answer(*request, printerFile, ini);
  else
    WritePrivateProfileStringW(u"Model", request->resultKey, u"0", ini.c_str());
  ReleaseAtom(atom);
  if (!reachable) std::fprintf(stderr, "qvtool: no printer file for \"%s\"\n", QvUtf16ToUtf8(printer).c_str());
  return matches ? kAnswered : kFailed;
}
