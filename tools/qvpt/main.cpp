// qvpt: the PrintTicket services on the command line for a printer of the
// system root that QV_ROOT names. Documents go to standard output unless
// -o names a file; a failure prints a message with the services' error code
// and exits non-zero.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "com/com.h"
#include "prntvpt/prntvpt.h"
#include "spooler/winspool.h"
#include "win32/windows.h"

namespace qvpt_tool {
namespace {

constexpr const char* kUsage =
    "usage: qvpt COMMAND --printer NAME [OPTIONS]\n"
    "\n"
    "The PrintTicket services of an installed printer of the system root that\n"
    "the setting QV_ROOT names. Documents are written to standard output, or to\n"
    "FILE with -o FILE.\n"
    "\n"
    "commands:\n"
    "  capabilities --printer NAME [--ticket FILE]\n"
    "      the printer's PrintCapabilities (for the ticket, when one is given)\n"
    "  to-ticket --printer NAME [--devmode FILE] [--scope job|document|page]\n"
    "      the DEVMODE in FILE (the printer's default DEVMODE without one) as a\n"
    "      PrintTicket of the scope (job when none is given)\n"
    "  to-devmode --printer NAME --ticket FILE [--base user|printer] -o FILE\n"
    "      the ticket applied to the user's (the default) or the printer's\n"
    "      default DEVMODE, written to FILE\n"
    "  merge --printer NAME --base FILE --delta FILE [--scope job|document|page]\n"
    "      the delta ticket merged into the base ticket and validated\n"
    "  validate --printer NAME --ticket FILE\n"
    "      the ticket validated; tells on standard error whether it had to change\n"
    "  --help\n"
    "      prints this text\n";

constexpr int kOk = 0, kFailed = 1, kUsageError = 2;
constexpr size_t kMaxInputBytes = size_t{32} << 20;

struct Args {
  std::string command;
  std::map<std::string, std::string> options;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "qvpt: %s\n(qvpt --help shows the usage)\n", message.c_str());
  return kUsageError;
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The message with the services' error code (and their own message).
int ServiceFailure(const std::string& what, HRESULT hr, BSTR message = nullptr) {
  std::string text = "qvpt: " + what + " (error " + Hex(hr) + ")";
  if (message && *message) text += ": " + QvUtf16ToUtf8(message);
  std::fprintf(stderr, "%s\n", text.c_str());
  return kFailed;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "qvpt: %s\n", message.c_str());
  return kFailed;
}

// Options that take a value, per command.
const std::map<std::string, std::vector<std::string>>& Commands() {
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
  auto command = Commands().find(args->command);
  if (command == Commands().end()) {
    *error = "unknown command \"" + args->command + "\"";
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    bool known = false;
    for (const std::string& option : command->second) known = known || option == name;
    if (!known) {
      *error = "unknown option \"" + name + "\" for " + args->command;
      return false;
    }
    if (i + 1 >= argc) {
      *error = name + " needs a value";
      return false;
    }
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
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes->append(chunk, static_cast<size_t>(in.gcount()));
    if (bytes->size() > kMaxInputBytes) {
      *error = "\"" + path + "\" is larger than 32 MiB";
      return false;
    }
  }
  if (in.bad()) {
    *error = "cannot read \"" + path + "\"";
    return false;
  }
  return true;
}

CComPtr<IStream> NewStream(const std::string& bytes = "") {
  CComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  ULONG written = 0;
  if (!bytes.empty() && FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)))
    return nullptr;
  LARGE_INTEGER zero{};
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
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char chunk[65536];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) out.append(chunk, got);
  return out;
}

// The bytes to -o FILE (written whole or not at all) or standard output.
int Emit(const Args& args, const std::string& bytes) {
  auto out = args.options.find("-o");
  if (out == args.options.end()) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      return Failure("cannot write to standard output");
    return kOk;
  }
  std::string temporary = out->second + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
    *error = "cannot open the printer \"" + QvUtf16ToUtf8(printer) + "\" (error " +
             std::to_string(GetLastError()) + ")";
    return false;
  }
  DWORD need = 0;
  GetPrinterW(handle, 8, nullptr, 0, &need);
  std::vector<uint64_t> buffer(need / 8 + 1);
  bool ok = need >= sizeof(PRINTER_INFO_8W) &&
            GetPrinterW(handle, 8, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8), &need);
  ClosePrinter(handle);
  const DEVMODEW* dm = ok ? reinterpret_cast<PRINTER_INFO_8W*>(buffer.data())->pDevMode : nullptr;
  if (!dm) {
    *error = "the printer has no default DEVMODE";
    return false;
  }
  const BYTE* at = reinterpret_cast<const BYTE*>(dm);
  bytes->assign(reinterpret_cast<const char*>(at), size_t{dm->dmSize} + dm->dmDriverExtra);
  return true;
}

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
  auto option = [&](const char* name) -> const std::string* {
    auto it = args.options.find(name);
    return it == args.options.end() ? nullptr : &it->second;
  };

  // Arguments are checked before the provider is opened.
  EPrintTicketScope scope = kPTJobScope;
  if (!ScopeOf(args, &scope, &error)) return UsageError(error);
  if ((args.command == "to-devmode" || args.command == "validate") && !option("--ticket"))
    return UsageError(args.command + " needs --ticket FILE");
  if (args.command == "to-devmode" && !option("-o")) return UsageError("to-devmode needs -o FILE");
  if (args.command == "merge" && (!option("--base") || !option("--delta")))
    return UsageError("merge needs --base FILE and --delta FILE");
  EDefaultDevmodeType base = kUserDefaultDevmode;
  if (const std::string* b = option("--base"); b && args.command == "to-devmode") {
    if (*b == "printer")
      base = kPrinterDefaultDevmode;
    else if (*b != "user")
      return UsageError("--base must be user or printer, not \"" + *b + "\"");
  }

  Provider provider;
  HRESULT hr = provider.Open(printer);
  if (FAILED(hr)) return ServiceFailure("cannot open the PrintTicket provider of \"" + QvUtf16ToUtf8(printer) + "\"", hr);

  BSTR message = nullptr;
  auto finish = [&](const std::string& what, HRESULT result) {
    int code = ServiceFailure(what, result, message);
    SysFreeString(message);
    return code;
  };

  if (args.command == "capabilities") {
    CComPtr<IStream> ticket;
    if (const std::string* path = option("--ticket")) {
      ticket = FileStream(*path, &error);
      if (!ticket) return Failure(error);
    }
    CComPtr<IStream> out = NewStream();
    hr = PTGetPrintCapabilities(provider.get(), ticket, out, &message);
    if (FAILED(hr)) return finish("no PrintCapabilities", hr);
    SysFreeString(message);
    return Emit(args, StreamBytes(out));
  }

  if (args.command == "to-ticket") {
    std::string devmode;
    if (const std::string* path = option("--devmode")) {
      if (!ReadFile(*path, &devmode, &error)) return Failure(error);
      if (devmode.size() < offsetof(DEVMODEW, dmFields))
        return Failure("\"" + *path + "\" is too short for a DEVMODE (" + std::to_string(devmode.size()) + " bytes)");
    } else if (!PrinterDefaultDevMode(printer, &devmode, &error)) {
      return Failure(error);
    }
    std::vector<uint64_t> aligned(devmode.size() / 8 + 1);
    std::memcpy(aligned.data(), devmode.data(), devmode.size());
    CComPtr<IStream> out = NewStream();
    hr = PTConvertDevModeToPrintTicket(provider.get(), static_cast<ULONG>(devmode.size()),
                                       reinterpret_cast<DEVMODEW*>(aligned.data()), scope, out);
    if (FAILED(hr)) return ServiceFailure("the DEVMODE cannot be converted", hr);
    return Emit(args, StreamBytes(out));
  }

  if (args.command == "to-devmode") {
    CComPtr<IStream> ticket = FileStream(*option("--ticket"), &error);
    if (!ticket) return Failure(error);
    ULONG size = 0;
    DEVMODEW* devmode = nullptr;
    hr = PTConvertPrintTicketToDevMode(provider.get(), ticket, base, scope, &size, &devmode, &message);
    if (FAILED(hr)) return finish("the ticket cannot be converted", hr);
    SysFreeString(message);
    std::string bytes(reinterpret_cast<const char*>(devmode), size);
    PTReleaseMemory(devmode);
    return Emit(args, bytes);
  }

  // merge and validate
  CComPtr<IStream> baseTicket = FileStream(*option(args.command == "merge" ? "--base" : "--ticket"), &error);
  if (!baseTicket) return Failure(error);
  CComPtr<IStream> delta;
  if (args.command == "merge") {
    delta = FileStream(*option("--delta"), &error);
    if (!delta) return Failure(error);
  }
  CComPtr<IStream> out = NewStream();
  hr = PTMergeAndValidatePrintTicket(provider.get(), baseTicket, delta, scope, out, &message);
  if (FAILED(hr)) return finish(args.command == "merge" ? "the tickets cannot be merged" : "the ticket is not valid", hr);
  SysFreeString(message);
  if (args.command == "validate")
    std::fprintf(stderr, "%s\n",
                 hr == S_PT_CONFLICT_RESOLVED ? "conflicts resolved: the ticket was changed" : "no conflict");
  return Emit(args, StreamBytes(out));
}

}  // namespace
}  // namespace qvpt_tool

int main(int argc, char** argv) {
  using namespace qvpt_tool;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return kOk;
  }
  Args args;
  std::string error;
  if (!Parse(argc, argv, &args, &error)) return UsageError(error);
  return Run(args);
}
