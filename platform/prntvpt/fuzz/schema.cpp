// Fuzz target: the framework checks, the merge and the scope cut. The input
// is a base ticket, optionally followed by a line "--delta--" and a delta.
// The base is also loaded into a DOM document: when its tree passes the
// check, the parser's own tree passes it too and both agree on the cut.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../src/schema.h"
#include "com/com.h"
#include "msxml/dom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string deltaText;
  size_t cut = text.find("\n--delta--\n");
  if (cut != std::string::npos) {
    deltaText = text.substr(cut + 11);
    text.resize(cut);
  }
  std::string message;
  qvpt::XmlDoc base = qvpt::ParseSchemaDocument(text, qvpt::Root::PrintTicket, &message);
  int scope = static_cast<int>(size % 3);
  CComPtr<IXMLDOMDocument2> dom;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (!text.empty() && SUCCEEDED(dom.CoCreateInstance(CLSID_DOMDocument60))) {
    CComPtr<IStream> stream;
    ULONG written = 0;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
        SUCCEEDED(stream->Write(text.data(), static_cast<ULONG>(text.size()), &written))) {
      LARGE_INTEGER zero{};
      stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      dom->load(CComVariant(static_cast<IUnknown*>(stream.p)), &loaded);
    }
  }
  if (loaded == VARIANT_TRUE) {
    const _xmlDoc* tree = QvDomDocumentTree(dom);
    std::string why;
    if (!tree) __builtin_trap();
    if (qvpt::CheckSchemaTree(tree, qvpt::Root::PrintTicket, &why)) {
      if (!base) __builtin_trap();
      if (qvpt::NeedsCutToScope(tree, scope) != qvpt::NeedsCutToScope(base.get(), scope)) __builtin_trap();
    }
  }
  if (!base) return 0;
  if (!deltaText.empty()) {
    qvpt::XmlDoc delta = qvpt::ParseSchemaDocument(deltaText, qvpt::Root::PrintTicket, &message);
    if (delta) qvpt::MergeInto(base.get(), delta.get());
  }
  qvpt::CutToScope(base.get(), scope);
  std::string out = qvpt::Serialize(base.get());
  // What the merge writes is again a well-formed ticket.
  if (!qvpt::ParseSchemaDocument(out, qvpt::Root::PrintTicket, &message)) __builtin_trap();
  return 0;
}
