/*
 * Prints what the command-line tools say about themselves and their failures, and checks the
 * system root before they work on it. The printing functions return the exit code that fits their
 * message, so a caller can report and return in one statement. CheckSystemRoot reports through
 * Failure and FailureText and leaves the exit code to its caller.
 */
#include "tool.h"

#include <unistd.h>

namespace qvtool {

const char* Version() { return QV_VERSION; }

int PrintVersion(const char* tool) {
  std::printf("%s %s\n", tool, Version());
  return kOk;
}

// The first match wins: "--version --help" prints the version. code is left untouched when the
// answer is false.
bool HelpOrVersion(const char* tool, const char* help, int argc, char** argv, int* code) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(help, stdout);
      *code = kOk;
      return true;
    }
    if (a == "--version") {
      *code = PrintVersion(tool);
      return true;
    }
  }
  return false;
}

int UsageError(const char* tool, const std::string& message, const char* usageLine) {
  std::fprintf(stderr, "%s: %s\n%s\n", tool, message.c_str(), usageLine);
  return kUsageError;
}

int Failure(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return kFailed;
}

bool CheckSystemRoot(const char* tool, bool create) {
  std::string root = QvGetSetting("QV_ROOT");
  if (root.empty()) {
    Failure(tool, "QV_ROOT is not set: it must name the system root (qvspool add-printer makes one)");
    return false;
  }
  if (create) {
    if (QvCreateSystemRoot()) return true;
    // Kept at once, before building the message can change it.
    DWORD err = GetLastError();
    Failure(tool, err == ERROR_DIR_NOT_EMPTY
                      ? "QV_ROOT names " + root + ", a folder that holds other things and no system root"
                      : FailureText("cannot make the system root " + root, HRESULT_FROM_WIN32(err)));
    return false;
  }
  if (!QvIsSystemRoot(root)) {  // asked before anything of the root is used, which would prepare it
    Failure(tool, "QV_ROOT names " + root + ", which is no system root (qvspool add-printer makes one)");
    return false;
  }
  return true;
}

std::string MessageOf(HRESULT hr) {
  WCHAR text[512];
  // No arguments are passed, so inserts such as %1 must be left alone; the width mask drops the
  // line breaks stored in the message text.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                           nullptr, DWORD(hr), 0, text, 512, nullptr);
  std::string message = n ? QvUtf16ToUtf8(std::u16string(text, n)) : std::string();
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
  return message;
}

std::string FailureText(const std::string& what, HRESULT hr, const std::string& message) {
  std::string text = what, detail = message.empty() ? MessageOf(hr) : message;
  if (!detail.empty()) text += (text.empty() ? "" : ": ") + detail;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  // A code that the text already holds is not repeated: "cannot open" with "denied" and 0x80070005
  // gives "cannot open: denied (0x80070005)".
  if (text.find(code) == std::string::npos) text += std::string(" (") + code + ")";
  return text;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace qvtool
