// qvpt: the PrintTicket services on the command line for a printer of the
// system root that QV_ROOT names. Documents go to standard output unless
// -o names a file; a failure prints a message with the services' error code
// and exits non-zero.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "changes.h"
#include "com/com.h"
#include "tool.h"
#include "prntvpt/prntvpt.h"
#include "spooler/winspool.h"
#include "win32/windows.h"

namespace qvpt_tool {
namespace {

// Runs one PrintTicket service per call and writes its result. Control goes from main through
// Parse, which checks the command line against the table in Commands, to Run, which checks what
// each command needs, opens the provider and branches by command. Documents go to the services as
// streams in memory; StreamBytes turns the results back into bytes, which leave through EmitXml,
// or through Emit for the binary DEVMODE. Merge and validate share the last part of Run, where
// validate also calls TicketChanges to report what was altered.
constexpr const char* kTool = "qvpt";
constexpr const char* kUsageLine = "usage: qvpt COMMAND --printer NAME [OPTIONS] [-o FILE] [--indent]";
constexpr const char* kUsage =
    "usage: qvpt COMMAND --printer NAME [OPTIONS] [-o FILE] [--indent]\n"
    "Gives the PrintTicket services of a printer installed in the system root that QV_ROOT\n"
    "names: PrintCapabilities, DEVMODE and PrintTicket conversions, merge and validation.\n"
    "\n"
    "commands:\n"
    "  capabilities --printer NAME [--ticket FILE]   the PrintCapabilities (for the ticket, when one is given)\n"
    "  to-ticket --printer NAME [--devmode FILE] [--scope S]   the DEVMODE (the printer's default) as a PrintTicket\n"
    "  to-devmode --printer NAME --ticket FILE [--base B] -o FILE   the ticket applied to a default DEVMODE\n"
    "  merge --printer NAME --base FILE --delta FILE [--scope S]   the delta merged into the base and validated\n"
    "  validate --printer NAME --ticket FILE          the ticket validated (standard error tells what it changed)\n"
    "options:\n"
    "  --printer NAME   the installed printer (qvspool list names them)\n"
    "  --ticket FILE    a PrintTicket file\n"
    "  --devmode FILE   a DEVMODE file, as to-devmode writes it\n"
    "  --scope S        job (when none is given), document or page\n"
    "  --base B         to-devmode: user (when none is given) or printer; merge: the base ticket FILE\n"
    "  --delta FILE     the ticket merged over the base\n"
    "  -o FILE          writes the document to FILE (whole or not at all) instead of standard output\n"
    "  --indent         indents the XML written (done anyway on a terminal)\n"
    "  --help           prints this text\n"
    "  --version        prints the version\n"
    "\n"
    "QV_ROOT            the system root (qvspool add-printer makes one)\n"
    "exit codes         0 done, 1 failed, 2 bad arguments\n";

using qvtool::kFailed;
using qvtool::kOk;
using qvtool::kUsageError;
constexpr size_t kMaxInputBytes = size_t{32} << 20;
// A ticket without any feature; validating it yields the provider's defaults, which Run uses as
// the baseline for validate.
constexpr const char* kBlankTicket =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "version=\"1\"/>";

struct Args {
  std::string command;
  // Keyed by the option as typed, dashes included, so lookups must use "--printer" or "-o".
  std::map<std::string, std::string> options;
  bool indent = false;
};

int UsageError(const std::string& message) { return qvtool::UsageError(kTool, message, kUsageLine); }

// What failed, the services' own message (else the platform's text for the
// code) and the code. The services call the documents by their roles; the
// message names the files given for them instead.
int ServiceFailure(const Args& args, const std::string& what, HRESULT hr, BSTR message = nullptr) {
  std::string text = message && *message ? QvUtf16ToUtf8(message) : std::string();
  auto rename = [&](const std::string& role, const char* option, const std::string& name) {
    auto file = args.options.find(option);
    if (file == args.options.end()) return;
    for (size_t at = text.find(role); at != std::string::npos; at = text.find(role, at + 1))
      text.replace(at, role.size(), name + " " + file->second);
  };
  // Validate passes its ticket to the service as the base, so a message about "the base
  // PrintTicket" has to be traced back to --ticket here and to --base for merge.
  if (args.command == "validate") {
    rename("the base PrintTicket", "--ticket", "the ticket");
  } else if (args.command == "merge") {
    rename("the base PrintTicket", "--base", "the base ticket");
    rename("the delta PrintTicket", "--delta", "the delta ticket");
  }
  return qvtool::Failure(kTool, qvtool::FailureText(what, hr, text));
}

int Failure(const std::string& message) { return qvtool::Failure(kTool, message); }

// Options that take a value, per command.
const std::map<std::string, std::vector<std::string>>& Commands() {
  // The table says what Parse accepts, not what a command requires: apart from --printer, required
  // options are checked in Run. A new option has to be listed here or Parse refuses it.
  static const std::map<std::string, std::vector<std::string>> commands = {
      {"capabilities", {"--printer", "--ticket", "-o"}},
      {"to-ticket", {"--printer", "--devmode", "--scope", "-o"}},
      {"to-devmode", {"--printer", "--ticket", "--base", "-o"}},
      {"merge", {"--printer", "--base", "--delta", "--scope", "-o"}},
      {"validate", {"--printer", "--ticket", "-o"}},
  };
  return commands;
}

bool Parse(int argc, char** argv, Args* args, std::string* error) {
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  args->command = argv[1];
  if (args->command.size() > 1 && args->command[0] == '-') {
    *error = "unknown option " + args->command;
    return false;
  }
  auto command = Commands().find(args->command);
  if (command == Commands().end()) {
    *error = "unknown command \"" + args->command + "\"";
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--indent") {
      args->indent = true;
      continue;
    }
    bool known = false;
    // Only an exact match counts, so "--printer=NAME" is not accepted as --printer.
    for (const std::string& option : command->second) known = known || option == name;
    if (!known) {
      // An option of another command gets its own message: "validate --delta x" reports that
      // --delta does not belong to validate, not that it is unknown.
      bool elsewhere = false;
      for (const auto& [other, options] : Commands())
        for (const std::string& option : options) elsewhere = elsewhere || option == name;
      *error = elsewhere ? name + " does not belong to " + args->command
                         : name.size() > 1 && name[0] == '-' ? "unknown option " + name : "unexpected argument " + name;
      return false;
    }
    if (i + 1 >= argc) {
      *error = name + " needs a value";
      return false;
    }
    // The argument after an option is its value even when it starts with a dash: "-o --indent"
    // names a file "--indent". emplace keeps the first value and reports false for a repeated key,
    // which is how duplicates are caught.
    if (!args->options.emplace(name, argv[++i]).second) {
      *error = name + " is given twice";
      return false;
    }
  }
  if (!args->options.count("--printer")) {
    *error = args->command + " needs --printer NAME";
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read \"" + path + "\"";
    return false;
  }
  bytes->clear();
  char chunk[65536];
  // The last, short chunk makes read fail though it delivered bytes, hence the test of gcount. A
  // file of 70000 bytes comes as 65536 and then 4464, and the next read gets 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes->append(chunk, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so an oversized file is given up at most one chunk past the limit
    // instead of being read whole.
    if (bytes->size() > kMaxInputBytes) {
      *error = "\"" + path + "\" is larger than 32 MiB";
      return false;
    }
  }
  // Reaching the end also sets the stream's fail state, so only bad() tells a real read error from
  // a normal finish.
  if (in.bad()) {
    *error = "cannot read \"" + path + "\"";
    return false;
  }
  return true;
}

CComPtr<IStream> NewStream(const std::string& bytes = "") {
  CComPtr<IStream> stream;
  // TRUE makes the stream free its memory with its last reference, so callers need only the smart
  // pointer. Any failure here returns null.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  ULONG written = 0;
  if (!bytes.empty() && FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)))
    return nullptr;
  LARGE_INTEGER zero{};
  // The write leaves the position at the end; without the rewind the service would read an empty
  // document.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// A ticket file's bytes in a stream; null with the message on failure.
CComPtr<IStream> FileStream(const std::string& path, std::string* error) {
  std::string bytes;
  if (!ReadFile(path, &bytes, error)) return nullptr;
  CComPtr<IStream> stream = NewStream(bytes);
  if (!stream) *error = "out of memory";
  return stream;
}

std::string StreamBytes(IStream* stream) {
  LARGE_INTEGER zero{};
  // Rewinds first, so the whole content comes back wherever the last reader or writer stopped.
  // Validate depends on this to read its ticket again after the service has consumed it.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char chunk[65536];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) out.append(chunk, got);
  return out;
}

// An XML document indented: a line per element, two blanks a level. Only
// whitespace between elements changes; a document with text beside
// elements (mixed content) is left as it is.
std::string Indented(const std::string& xml) {
  struct Token {
    std::string text;
    char kind;  // 'o' open, 'c' close, 'e' empty, 'm' markup (declaration, comment, ...), 't' text
  };
  // Works in two passes: cut the text into tokens that together hold every byte, then write them
  // out one per line. Whatever cannot be cut or laid out cleanly returns the input unchanged.
  std::vector<Token> tokens;
  for (size_t at = 0; at < xml.size();) {
    if (xml[at] != '<') {
      size_t end = xml.find('<', at);
      if (end == std::string::npos) end = xml.size();
      tokens.push_back({xml.substr(at, end - at), 't'});
      at = end;
      continue;
    }
    // The terminator depends on how the markup starts, so a '>' inside a comment, a CDATA section
    // or a processing instruction does not end it early.
    const char* close = xml.compare(at, 4, "<!--") == 0 ? "-->" : xml.compare(at, 9, "<![CDATA[") == 0 ? "]]>" : xml.compare(at, 2, "<?") == 0 ? "?>" : ">";
    size_t end = xml.find(close, at);
    if (end == std::string::npos) return xml;
    end += std::strlen(close);
    std::string tag = xml.substr(at, end - at);
    // The second character marks closing tags and other markup; a slash just before the final '>'
    // marks an empty element.
    char kind = tag[1] == '/' ? 'c' : tag[1] == '!' || tag[1] == '?' ? 'm' : tag[tag.size() - 2] == '/' ? 'e' : 'o';
    if (kind == 'o' || kind == 'e') {  // a '>' inside an attribute's value ends no tag
      // An odd number of double quotes means the cut fell inside a value. With b="x>y" the first
      // cut stops after x with one quote; going on to the next '>' brings the count to two and
      // completes the tag.
      size_t quotes = 0;
      for (char c : tag) quotes += c == '"';
      while (quotes % 2 && end < xml.size()) {
        size_t next = xml.find('>', end);
        if (next == std::string::npos) return xml;
        for (size_t i = end; i <= next; ++i) quotes += xml[i] == '"';
        end = next + 1;
      }
      tag = xml.substr(at, end - at);
      // The kind is worked out again because the first guess looked at the end of a tag that may
      // have been cut short.
      kind = tag[tag.size() - 2] == '/' ? 'e' : 'o';
    }
    // CDATA is character data, so it has to follow the rules for text: kept inside an element of
    // its own, or the whole document left alone.
    if (kind == 'm' && tag.compare(0, 9, "<![CDATA[") == 0) kind = 't';
    tokens.push_back({tag, kind});
    at = end;
  }
  auto blank = [](const std::string& t) { return t.find_first_not_of(" \t\r\n") == std::string::npos; };
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == 't') {
      // Only blanks between elements get here. Blanks that are an element's whole content are
      // copied further down, with their element, and so survive.
      if (blank(t.text)) continue;
      return xml;  // text beside elements
    }
    // Lowered before the line is written, so a closing tag lines up with its opening tag.
    if (t.kind == 'c') --depth;
    if (!out.empty()) out += '\n';
    // The floor of zero matters for a stray closing tag: a negative depth converted to size_t
    // would ask for an enormous indent.
    out.append(size_t(std::max(depth, 0)) * 2, ' ');
    out += t.text;
    if (t.kind == 'o') {
      // An element holding text only keeps it, on one line.
      if (i + 2 < tokens.size() && tokens[i + 1].kind == 't' && tokens[i + 2].kind == 'c') {
        // Writes the opening tag, text and closing tag on one line. Both extra tokens are skipped
        // because depth was not raised for this element, so its closing tag must not lower it.
        out += tokens[i + 1].text + tokens[i + 2].text;
        i += 2;
      } else if (i + 1 < tokens.size() && tokens[i + 1].kind == 'c') {
        out += tokens[i + 1].text;
        i += 1;
      } else {
        ++depth;
      }
    }
  }
  return out + "\n";
}

// The bytes to -o FILE (written whole or not at all) or standard output.
int Emit(const Args& args, const std::string& bytes) {
  auto out = args.options.find("-o");
  if (out == args.options.end()) {
    // Output is buffered, so an error such as a full disk may show only at the flush; both results
    // are needed.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      return Failure("cannot write to standard output");
    return kOk;
  }
  // The temporary file lies beside the target, so the rename stays within one file system and the
  // target holds either its old content or the complete new one.
  std::string temporary = out->second + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test because closing writes out the last buffered bytes and can fail
    // itself. A file that could not be opened is caught by the same test.
    file.close();
    if (!file) {
      std::remove(temporary.c_str());
      return Failure("cannot write \"" + out->second + "\"");
    }
  }
  if (std::rename(temporary.c_str(), out->second.c_str()) != 0) {
    std::remove(temporary.c_str());
    return Failure("cannot write \"" + out->second + "\"");
  }
  return kOk;
}

// An XML document: indented when asked, or when it goes to a terminal.
int EmitXml(const Args& args, const std::string& bytes) {
  // A terminal counts only without -o; a file or a pipe gets the bytes as the service wrote them
  // unless --indent is given.
  bool indent = args.indent || (!args.options.count("-o") && qvtool::IsTerminal(stdout));
  return Emit(args, indent ? Indented(bytes) : bytes);
}

// Run calls this for every command. Those that do not take --scope always get the job scope, since
// Parse has already refused the option for them.
bool ScopeOf(const Args& args, EPrintTicketScope* scope, std::string* error) {
  auto it = args.options.find("--scope");
  if (it == args.options.end() || it->second == "job") {
    *scope = kPTJobScope;
  } else if (it->second == "document") {
    *scope = kPTDocumentScope;
  } else if (it->second == "page") {
    *scope = kPTPageScope;
  } else {
    *error = "--scope must be job, document or page, not \"" + it->second + "\"";
    return false;
  }
  return true;
}

// The printer's default DEVMODE (its global default, GetPrinterW level 8).
bool PrinterDefaultDevMode(const std::u16string& printer, std::string* bytes, std::string* error) {
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(printer.c_str(), &handle, &defaults)) {
    *error = GetLastError() == ERROR_INVALID_PRINTER_NAME
                 ? "there is no printer named \"" + QvUtf16ToUtf8(printer) + "\""
                 : qvtool::FailureText("cannot open the printer \"" + QvUtf16ToUtf8(printer) + "\"",
                                       HRESULT_FROM_WIN32(GetLastError()));
    return false;
  }
  DWORD need = 0;
  // The first call passes no buffer and only learns the size needed. If it fails without setting
  // need, need stays 0 and the size test below ends in the error.
  GetPrinterW(handle, 8, nullptr, 0, &need);
  // Elements of 8 bytes give the structure and its pointer the alignment they need. The division
  // is rounded up: 100 bytes needed give 13 elements, or 104 bytes.
  std::vector<uint64_t> buffer(need / 8 + 1);
  bool ok = need >= sizeof(PRINTER_INFO_8W) &&
            GetPrinterW(handle, 8, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8), &need);
  ClosePrinter(handle);
  // pDevMode points into buffer and not into the printer handle, so it can still be used after
  // ClosePrinter but only until this function returns.
  const DEVMODEW* dm = ok ? reinterpret_cast<PRINTER_INFO_8W*>(buffer.data())->pDevMode : nullptr;
  if (!dm) {
    *error = "the printer has no default DEVMODE";
    return false;
  }
  const BYTE* at = reinterpret_cast<const BYTE*>(dm);
  // The driver's private data follows the public part directly, so both sizes count: 220 and 100
  // give 320 bytes. Copying dmSize alone would lose the driver's settings.
  bytes->assign(reinterpret_cast<const char*>(at), size_t{dm->dmSize} + dm->dmDriverExtra);
  return true;
}

// Ties the provider handle to a scope, so each of Run's many returns closes it. A handle that is
// still null is not closed.
class Provider {
 public:
  ~Provider() {
    if (handle_) PTCloseProvider(handle_);
  }
  HRESULT Open(const std::u16string& printer) { return PTOpenProvider(printer.c_str(), 1, &handle_); }
  HPTPROVIDER get() const { return handle_; }

 private:
  HPTPROVIDER handle_ = nullptr;
};

int Run(const Args& args) {
  std::u16string printer = QvUtf8ToUtf16(args.options.at("--printer"));
  std::string error;
  // Returns a pointer into args, which outlives Run, or null when the option was not given.
  auto option = [&](const char* name) -> const std::string* {
    auto it = args.options.find(name);
    return it == args.options.end() ? nullptr : &it->second;
  };

  // Arguments are checked before the provider is opened.
  EPrintTicketScope scope = kPTJobScope;
  if (!ScopeOf(args, &scope, &error)) return UsageError(error);
  // Parse insists on --printer only, so the other required options are checked here, before the
  // lookups further down dereference their values.
  if ((args.command == "to-devmode" || args.command == "validate") && !option("--ticket"))
    return UsageError(args.command + " needs --ticket FILE");
  if (args.command == "to-devmode" && !option("-o")) return UsageError("to-devmode needs -o FILE");
  if (args.command == "merge" && (!option("--base") || !option("--delta")))
    return UsageError("merge needs --base FILE and --delta FILE");
  EDefaultDevmodeType base = kUserDefaultDevmode;
  // The same option is a file name for merge and one of two words for to-devmode, so the words are
  // checked for to-devmode alone.
  if (const std::string* b = option("--base"); b && args.command == "to-devmode") {
    if (*b == "printer")
      base = kPrinterDefaultDevmode;
    else if (*b != "user")
      return UsageError("--base must be user or printer, not \"" + *b + "\"");
  }

  Provider provider;
  HRESULT hr = provider.Open(printer);
  if (FAILED(hr)) return ServiceFailure(args, "cannot open the PrintTicket provider of \"" + QvUtf16ToUtf8(printer) + "\"", hr);

  BSTR message = nullptr;
  // Captures message by reference and so reports and frees the text of the latest service call. It
  // must run at most once per message.
  auto finish = [&](const std::string& what, HRESULT result) {
    int code = ServiceFailure(args, what, result, message);
    SysFreeString(message);
    return code;
  };

  if (args.command == "capabilities") {
    // Stays null without --ticket, which asks the service for the capabilities without a
    // particular ticket.
    CComPtr<IStream> ticket;
    if (const std::string* path = option("--ticket")) {
      ticket = FileStream(*path, &error);
      if (!ticket) return Failure(error);
    }
    CComPtr<IStream> out = NewStream();
    hr = PTGetPrintCapabilities(provider.get(), ticket, out, &message);
    if (FAILED(hr)) return finish("no PrintCapabilities", hr);
    // The service may set a message even when it succeeds, so the success path frees it too;
    // SysFreeString accepts null.
    SysFreeString(message);
    return EmitXml(args, StreamBytes(out));
  }

  if (args.command == "to-ticket") {
    std::string devmode;
    if (const std::string* path = option("--devmode")) {
      if (!ReadFile(*path, &devmode, &error)) return Failure(error);
      // The fields before dmFields include dmSize and dmDriverExtra, so this minimum of 72 bytes
      // ensures both are present in the file's data.
      if (devmode.size() < offsetof(DEVMODEW, dmFields))
        return Failure("\"" + *path + "\" is too short for a DEVMODE (" + std::to_string(devmode.size()) + " bytes)");
    } else if (!PrinterDefaultDevMode(printer, &devmode, &error)) {
      return Failure(error);
    }
    // A string's bytes need not be aligned for a DEVMODEW, so they are copied into 8-byte
    // elements, again rounded up: 220 bytes take 28 elements.
    std::vector<uint64_t> aligned(devmode.size() / 8 + 1);
    std::memcpy(aligned.data(), devmode.data(), devmode.size());
    CComPtr<IStream> out = NewStream();
    hr = PTConvertDevModeToPrintTicket(provider.get(), static_cast<ULONG>(devmode.size()),
                                       reinterpret_cast<DEVMODEW*>(aligned.data()), scope, out);
    if (FAILED(hr)) return ServiceFailure(args, "the DEVMODE cannot be converted", hr);
    return EmitXml(args, StreamBytes(out));
  }

  if (args.command == "to-devmode") {
    CComPtr<IStream> ticket = FileStream(*option("--ticket"), &error);
    if (!ticket) return Failure(error);
    ULONG size = 0;
    DEVMODEW* devmode = nullptr;
    hr = PTConvertPrintTicketToDevMode(provider.get(), ticket, base, scope, &size, &devmode, &message);
    if (FAILED(hr)) return finish("the ticket cannot be converted", hr);
    SysFreeString(message);
    // The DEVMODE belongs to the provider's allocator, so it is copied out before PTReleaseMemory
    // gives it back.
    std::string bytes(reinterpret_cast<const char*>(devmode), size);
    PTReleaseMemory(devmode);
    // The result is binary, so it goes through Emit and --indent has no effect on it.
    return Emit(args, bytes);
  }

  // merge and validate
  CComPtr<IStream> baseTicket = FileStream(*option(args.command == "merge" ? "--base" : "--ticket"), &error);
  if (!baseTicket) return Failure(error);
  // Stays null for validate: with no delta to merge, the service only validates the base ticket.
  CComPtr<IStream> delta;
  if (args.command == "merge") {
    delta = FileStream(*option("--delta"), &error);
    if (!delta) return Failure(error);
  }
  CComPtr<IStream> out = NewStream();
  hr = PTMergeAndValidatePrintTicket(provider.get(), baseTicket, delta, scope, out, &message);
  if (FAILED(hr)) return finish(args.command == "merge" ? "the tickets cannot be merged" : "the ticket is not valid", hr);
  SysFreeString(message);
  // The freed pointer must not linger, because the next service call and finish use the same
  // variable; a stale value could be freed twice.
  message = nullptr;
  std::string validated = StreamBytes(out);
  if (args.command == "validate") {
    // The provider completes every ticket; what it had to change shows
    // against a ticket that asks nothing, validated the same way.
    std::vector<std::string> changes;
    // This is a success code, so it passes the FAILED test above. With any other success code
    // changes stays empty and "no conflict" is printed.
    if (hr == S_PT_CONFLICT_RESOLVED) {
      CComPtr<IStream> blank = NewStream(kBlankTicket), usual = NewStream();
      // Uses the same provider and scope as the real ticket, so that the defaults in the two
      // results can be compared.
      HRESULT blankResult = PTMergeAndValidatePrintTicket(provider.get(), blank, nullptr, scope, usual, &message);
      if (FAILED(blankResult)) return finish("a ticket that asks nothing is not valid", blankResult);
      SysFreeString(message);
      if (!TicketChanges(StreamBytes(baseTicket), validated, StreamBytes(usual), &changes, &error)) return Failure(error);
    }
    if (changes.empty()) {
      // The report goes to standard error, so standard output carries nothing but the ticket and
      // can be piped on.
      std::fprintf(stderr, "no conflict\n");
    } else {
      std::fprintf(stderr, "conflicts resolved: the ticket was changed\n");
      for (const std::string& line : changes) std::fprintf(stderr, "  %s\n", line.c_str());
    }
  }
  return EmitXml(args, validated);
}

}  // namespace
}  // namespace qvpt_tool

int main(int argc, char** argv) {
  using namespace qvpt_tool;
  // Comes before Parse, which would refuse a command line without a command or a printer, so
  // --help works by itself.
  if (int code; qvtool::HelpOrVersion(kTool, kUsage, argc, argv, &code)) return code;
  Args args;
  std::string error;
  if (!Parse(argc, argv, &args, &error)) return UsageError(error);
  // Checked after parsing, so wrong arguments are reported as such even when the system root is
  // unusable.
  if (!qvtool::CheckSystemRoot(kTool)) return kFailed;
  return Run(args);
}
