// Fuzz target: the framework checks, the merge and the scope cut. The input
// is a base ticket, optionally followed by a line "--delta--" and a delta.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../src/schema.h"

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
  if (!base) return 0;
  if (!deltaText.empty()) {
    qvpt::XmlDoc delta = qvpt::ParseSchemaDocument(deltaText, qvpt::Root::PrintTicket, &message);
    if (delta) qvpt::MergeInto(base.get(), delta.get());
  }
  qvpt::CutToScope(base.get(), static_cast<int>(size % 3));
  std::string out = qvpt::Serialize(base.get());
  // What the merge writes is again a well-formed ticket.
  if (!qvpt::ParseSchemaDocument(out, qvpt::Root::PrintTicket, &message)) __builtin_trap();
  return 0;
}
