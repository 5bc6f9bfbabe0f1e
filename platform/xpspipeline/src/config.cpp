// The driver's pipeline configuration: where it is and what it says.
#include <expat.h>

#include <cstring>
#include <vector>

#include "parts.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/strings.h"
#include "xpspipeline/pipeline.h"

using namespace qv::xps;

namespace {

// Finds a printer driver's pipeline configuration file and turns its XML into a list of filters.
// QvFindPipelineConfig picks the path from the driver's dependent files, and QvReadPipelineConfig
// loads that file under a size cap and feeds it to expat. The expat callbacks share one
// ConfigParse: the start handler appends a filter and fills in its interfaces, and the end handler
// checks that both were given. The first rule broken stops the parser and supplies the message,
// and the caller then gets an empty list.
constexpr size_t kMaxFilters = 32;
constexpr size_t kMaxConfigBytes = 1u << 20;
// Kept in upper case because the file name's tail goes through QvUpper before the comparison.
constexpr char16_t kConfigSuffix[] = u"-PIPELINECONFIG.XML";

bool ParseGuid(const std::string& text, GUID* out) {
  std::u16string w = FromUtf8(text);
  // CLSIDFromString wants the braces, so a bare id gets them here. Text that opens with a brace is
  // passed on unchanged.
  if (w.empty() || w[0] != u'{') w = u"{" + w + u"}";
  return SUCCEEDED(CLSIDFromString(w.c_str(), out));
}

// State shared by the callbacks. depth is 1 in the root, 2 in a Filter and 3 in its Input or
// Output; hasInput and hasOutput belong to the filter now open.
struct ConfigParse {
  XML_Parser parser;
  std::vector<QvPipelineFilter>* filters;
  std::u16string* message;
  int depth = 0;
  bool inFilter = false, bad = false, sawRoot = false;
  bool hasInput = false, hasOutput = false;

  void Fail(const std::u16string& text) {
    // Keeps the first message, since expat can still deliver a callback after it has been told to
    // stop.
    if (!bad) *message = text;
    bad = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

const char* Attribute(const XML_Char** attrs, const char* name) {
  // expat passes names and values in turn, ended by a null name, hence the step of two.
  for (const XML_Char** a = attrs; a[0]; a += 2)
    if (!std::strcmp(a[0], name)) return a[1];
  return nullptr;
}

bool KnownStreamInterface(const IID& iid, bool input) {
  // A filter's input side must be a provider or read stream, its output side a consumer or write
  // stream.
  return input ? iid == IID_IXpsDocumentProvider || iid == IID_IPrintReadStream
               : iid == IID_IXpsDocumentConsumer || iid == IID_IPrintWriteStream;
}

void XMLCALL ConfigStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* p = static_cast<ConfigParse*>(data);
  ++p->depth;
  if (p->depth == 1) {
    if (std::strcmp(name, "Filters") != 0) p->Fail(u"the root element is not Filters");
    p->sawRoot = true;
    return;
  }
  if (p->depth == 2 && !std::strcmp(name, "Filter")) {
    const char* dll = Attribute(attrs, "dll");
    const char* clsid = Attribute(attrs, "clsid");
    const char* title = Attribute(attrs, "name");
    QvPipelineFilter f{};
    // Only a bare file name passes: "a.dll" does, while "x\a.dll", "c:a.dll" and ".." are refused.
    if (!dll || !*dll || std::strpbrk(dll, "/\\:") || !std::strcmp(dll, ".") || !std::strcmp(dll, ".."))
      return p->Fail(u"a filter names no library, or a library with a folder");
    if (!clsid || !ParseGuid(clsid, &f.clsid)) return p->Fail(u"a filter has no valid class id");
    // Tested before the push, so 32 filters are accepted and the 33rd fails.
    if (p->filters->size() >= kMaxFilters) return p->Fail(u"the configuration lists too many filters");
    f.library = FromUtf8(dll);
    f.name = title ? FromUtf8(title) : f.library;
    f.input = f.output = GUID_NULL;
    p->filters->push_back(f);
    p->inFilter = true;
    p->hasInput = p->hasOutput = false;
    return;
  }
  // inFilter keeps an Input under some other second-level element from changing the previous
  // filter. Unknown elements are skipped but still counted in depth.
  if (p->depth == 3 && p->inFilter && (!std::strcmp(name, "Input") || !std::strcmp(name, "Output"))) {
    bool input = !std::strcmp(name, "Input");
    const char* guid = Attribute(attrs, "guid");
    IID iid;
    if (!guid || !ParseGuid(guid, &iid) || !KnownStreamInterface(iid, input))
      return p->Fail(u"the filter " + p->filters->back().name + u" names an unknown " +
                     (input ? u"input" : u"output") + u" interface");
    (input ? p->filters->back().input : p->filters->back().output) = iid;
    (input ? p->hasInput : p->hasOutput) = true;
  }
}

void XMLCALL ConfigEnd(void* data, const XML_Char* name) {
  auto* p = static_cast<ConfigParse*>(data);
  // depth is lowered only at the end, so here it still has the value the element's start saw.
  if (p->depth == 2 && p->inFilter && !std::strcmp(name, "Filter")) {
    p->inFilter = false;
    if (!p->hasInput || !p->hasOutput)
      p->Fail(u"the filter " + p->filters->back().name + u" lacks its input or output interface");
  }
  --p->depth;
}

void XMLCALL ConfigDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // Entities can be declared only within a document type, so refusing it rules out entity
  // expansion as well.
  static_cast<ConfigParse*>(data)->Fail(u"the configuration declares a document type");
}

}  // namespace

HRESULT QvReadPipelineConfig(LPCWSTR path, std::vector<QvPipelineFilter>* filters, std::u16string* message) {
  std::u16string ignored;
  // Lets the code below write a message without testing for null each time.
  if (!message) message = &ignored;
  if (!path || !filters) return E_POINTER;
  filters->clear();
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *message = u"the pipeline configuration " + std::u16string(path) + u" cannot be opened";
    return HRESULT_FROM_WIN32(GetLastError());
  }
  std::string xml;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    xml.append(buffer, got);
    // Stops soon after the cap is passed, at most one buffer beyond it, however long the file is.
    if (xml.size() > kMaxConfigBytes) break;
  }
  CloseHandle(file);
  if (xml.size() > kMaxConfigBytes) {
    *message = u"the pipeline configuration is too large";
    return E_INVALIDARG;
  }
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return E_OUTOFMEMORY;
  ConfigParse p{parser, filters, message};
  XML_SetUserData(parser, &p);
  XML_SetElementHandler(parser, ConfigStart, ConfigEnd);
  XML_SetStartDoctypeDeclHandler(parser, ConfigDoctype);
  // The size cap above keeps the length well within int. A callback that calls Fail makes this
  // return an error too.
  bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  // Only expat's own errors get this text; a callback's message is more exact and stays. The line
  // number has to be read before the parser is freed.
  if (!ok && !p.bad)
    *message = u"the pipeline configuration is not well formed (line " +
               FromUtf8(std::to_string(XML_GetCurrentLineNumber(parser))) + u")";
  XML_ParserFree(parser);
  if (!ok || p.bad || !p.sawRoot) {
    if (message->empty()) *message = u"the pipeline configuration has no Filters element";
    // Filters read before the error are dropped, so a caller does not run part of a pipeline.
    filters->clear();
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT QvFindPipelineConfig(HANDLE printer, std::u16string* path, std::u16string* message) {
  std::u16string ignored;
  if (!message) message = &ignored;
  if (!path) return E_POINTER;
  path->clear();
  DWORD needed = 0;
  GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed);
  if (needed == 0) {
    *message = u"the printer's driver cannot be read";
    return HRESULT_FROM_WIN32(GetLastError());
  }
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 3, buffer.data(), needed, &needed)) {
    *message = u"the printer's driver cannot be read";
    return HRESULT_FROM_WIN32(GetLastError());
  }
  auto* info = reinterpret_cast<DRIVER_INFO_3W*>(buffer.data());
  const size_t suffix = std::char_traits<char16_t>::length(kConfigSuffix);
  // The list is a run of null-terminated strings ended by an empty one, so each step skips the
  // text and its terminator. The strings lie in buffer.
  for (LPCWSTR f = info->pDependentFiles; f && *f; f += std::char_traits<char16_t>::length(f) + 1) {
    std::u16string name = f;
    // The suffix has 19 characters and the name must be longer, so a file named by the suffix
    // alone does not match. The first match wins.
    if (name.size() > suffix && QvUpper(name.substr(name.size() - suffix)) == kConfigSuffix) {
      *path = name;
      return S_OK;
    }
  }
  *message = u"the printer's driver has no pipeline configuration";
  return E_NOT_FOUND;
}
