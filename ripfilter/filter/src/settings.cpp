// The RIP filter's settings: built-in values, the RIP kit's optional XML
// settings file, the module's output folder and the back end's INI.
#include <cstring>

#include "ripfilter/ripfilter.h"
#include "spooler/winspool.h"
#include "win32/windows.h"

namespace {

// Set by BuildOutputFolderPath and kept without a trailing backslash. Empty means that there is no
// output folder, and InitializeFilter then refuses to start.
std::u16string g_outputFolder;

// Returns an empty string on failure. Callers must test for it, or they would build a path that
// starts at the root.
std::u16string CommonAppData() {
  char16_t folder[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return u"";
  return folder;
}

// Appends the file in pieces of up to 4096 bytes. A successful read of 0 bytes is the end; after a
// failed read the bytes so far stay in the string, and the caller has to discard them.
bool ReadWholeFile(HANDLE file, std::string* bytes) {
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    bytes->append(buffer, got);
  }
}

}  // namespace

// Cuts the folder and the last extension: "C:\x\qvfrip.so" gives "qvfrip", and "a.b.so" gives
// "a.b". Both kinds of slash count, and a name without a dot is kept whole.
std::u16string ModuleBaseNameFromPath(const std::u16string& path) {
  size_t slash = path.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

// Only forms and stores the path; the folder itself is made by PrepareOutputFolder when a job
// runs. If either part is empty the stored path becomes empty too.
std::u16string BuildOutputFolderPath(const std::u16string& baseName) {
  std::u16string folder = CommonAppData();
  g_outputFolder = folder.empty() || baseName.empty() ? u"" : folder + u"\\Quendel\\ZidUzi\\" + baseName;
  return g_outputFolder;
}

std::u16string OutputFolderPath() { return g_outputFolder; }

std::u16string BackendIniPath() {
  std::u16string folder = CommonAppData();
  return folder.empty() ? u"" : folder + u"\\Quendel\\ZidUzi\\qvrender.INI";
}

std::u16string SpoolerDriverFolder() {
  char16_t folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The size is passed in bytes, not characters, as this call expects. The buffer starts zeroed,
  // so its first character also shows a success that wrote nothing.
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed) ||
      !folder[0])
    return u"";
  return std::u16string(folder) + u"\\3\\";
}

// Succeeds only if the text survives unchanged. Empty text also succeeds, with an empty buffer, so
// callers that need a path test for emptiness themselves.
bool ConvertToAnsi(const std::u16string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (text.empty()) return true;
  BOOL lossy = FALSE;
  // The text's length is given without its terminator, so none is written; size - 1 keeps a byte
  // free for it. A buffer of 260 takes up to 259 bytes.
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), buffer,
                              static_cast<int>(size - 1), nullptr, &lossy);
  // lossy is set when a character had to be replaced. The buffer is emptied again so that no
  // altered path can be used by mistake.
  if (n <= 0 || lossy) {
    buffer[0] = '\0';
    return false;
  }
  buffer[n] = '\0';
  return true;
}

// Chooses the encoding by the first bytes: FF FE is little-endian UTF-16, FE FF big-endian, and
// all else is read as UTF-8 with an optional EF BB BF dropped. The bytes FF FE 41 00 give "A".
std::u16string DecodeSettingsText(const std::string& bytes) {
  std::u16string text;
  auto utf16 = [&](size_t from, bool bigEndian) {
    // Takes whole pairs only; an odd byte at the end is dropped.
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
      // Made unsigned first, since a negative char would spread its sign bits over the other half
      // of the character.
      auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      text.push_back(static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a));
    }
  };
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    utf16(2, false);
  else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
           static_cast<unsigned char>(bytes[1]) == 0xFF)
    utf16(2, true);
  else
    text = QvUtf8ToUtf16(bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes);
  // The text ends at the first null character, because Load passes it on as a null-terminated
  // string.
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

// ---- CXmlRipSettings --------------------------------------------------------------------

std::u16string CXmlRipSettings::GetConfigPath() {
  // Formed once and then kept. If the data folder is not known the path stays empty, and the next
  // call tries again.
  if (m_path.empty()) {
    std::u16string folder = CommonAppData();
    if (!folder.empty()) {
      if (folder.back() != u'\\') folder += u'\\';
      m_path = folder + u"Zerenth\\XPSRIP\\config.xml";
    }
  }
  return m_path;
}

bool CXmlRipSettings::Load() {
  // The old document and root are dropped before anything can fail, so a failed reload leaves no
  // values from the earlier file.
  m_document.Release();
  m_root.Release();
  if (FAILED(m_document.CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL))) return m_loaded;
  std::u16string path = GetConfigPath();
  HANDLE file = path.empty() ? INVALID_HANDLE_VALUE
                             : CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // An empty path and a file that cannot be opened both count as having no file. m_root stays
  // null, so GetString answers with empty strings.
  if (file == INVALID_HANDLE_VALUE) {
    m_loaded = true;  // there is simply no file
    return true;
  }
  std::string bytes;
  bool read = ReadWholeFile(file, &bytes);
  CloseHandle(file);
  if (!read) {
    RIP_TRACE(QV_TRACE_ERROR, u"The settings file %s cannot be read", path.c_str());
    // m_loaded is returned unchanged: a first load that fails gives false.
    return m_loaded;
  }
  CComBSTR text(DecodeSettingsText(bytes).c_str());
  VARIANT_BOOL parsed = VARIANT_FALSE;
  HRESULT hr = m_document->loadXML(text, &parsed);
  // loadXML answers malformed text with S_FALSE, which FAILED would let through; hence the
  // comparison with S_OK.
  if (hr != S_OK || parsed != VARIANT_TRUE || FAILED(m_document->get_documentElement(&m_root)) || !m_root) {
    RIP_TRACE(QV_TRACE_ERROR, u"The settings file %s is not well-formed XML", path.c_str());
    m_root.Release();
    return m_loaded;
  }
  m_loaded = true;
  return true;
}

// Finds the first element below the root, at whatever depth, whose tag name is the key, and
// returns its text. No file, no match or an error all give an empty string, so a caller cannot
// tell them apart.
std::u16string CXmlRipSettings::GetString(const std::u16string& key) {
  if (!m_loaded || key.empty() || !m_root) return u"";
  CComBSTR name(key.c_str());
  CComPtr<IXMLDOMNodeList> nodes;
  LONG count = 0;
  if (FAILED(m_root->getElementsByTagName(name, &nodes)) || !nodes || FAILED(nodes->get_length(&count)) || count < 1)
    return u"";
  CComPtr<IXMLDOMNode> first;
  DOMNodeType type{};
  if (FAILED(nodes->get_item(0, &first)) || !first || FAILED(first->get_nodeType(&type)) || type != NODE_ELEMENT)
    return u"";
  CComBSTR value;
  if (FAILED(first->get_text(&value)) || !value) return u"";
  return std::u16string(value, SysStringLen(value));
}

// ---- CRipFilterSettings -----------------------------------------------------------------

std::u16string CRipFilterSettings::GetString(const std::u16string& key) {
  // Built-in values come before the XML file, which is asked only when value is still empty. So
  // the file cannot change StreamedInput or JobForwarding, and OutputPath falls back to it only if
  // the module has no output folder.
  std::u16string value;
  if (key == u"PrinterPath") {
    value = SpoolerDriverFolder();
  } else if (key == u"OutputPath") {
    std::u16string folder = OutputFolderPath();
    // RunJob and StartRip append names directly to this value and rely on the trailing backslash.
    if (!folder.empty()) value = folder + u"\\";
  } else if (key == u"StreamedInput" || key == u"JobForwarding") {
    value = u"false";
  }
  return value.empty() ? CXmlRipSettings::GetString(key) : value;
}
