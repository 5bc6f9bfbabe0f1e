// qvprefs: the printer's "Printing Preferences" and "Printer Properties" for
// a printer of the system root that QV_ROOT names, as the spooler opens
// them: the driver's document sheet through DocumentPropertiesW on the
// user's DEVMODE (level 9), or its device sheet through PrinterProperties.
// On a display the sheet is shown to the user; with --script a script plays
// a user's actions on it headless (see kHelp for the language).
//
// OK of the document sheet stores the result as the user's DEVMODE, so the
// next qvprint job prints with it (or writes it to -o FILE); Cancel stores
// nothing. Exit codes: 0 after OK or Cancel, 1 for a failure (a script line
// that cannot act, an expect not met, a script that ends with a window
// open), 2 for usage.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "script.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "tool.h"
#include "user/testing.h"
#include "user/winuser.h"
#include "win32/settings.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;
using qvtool::kFailed;
using qvtool::kOk;
using qvtool::kUsageError;

constexpr const char* kTool = "qvprefs";
constexpr const char* kUsageLine =
    "usage: qvprefs --printer NAME [--device] [--devmode FILE] [-o FILE] [--script FILE|-] [--screenshot DIR] [--list]";
constexpr const char* kHelp =
    "usage: qvprefs --printer NAME [--device] [--devmode FILE] [-o FILE] [--script FILE|-] [--screenshot DIR] [--list]\n"
    "Opens the printing preferences (the driver's document sheet) of a printer installed in the\n"
    "system root that QV_ROOT names, on the display, or plays a script of a user's actions on it.\n"
    "OK stores the settings as yours, so the next qvprint job prints with them; Cancel stores nothing.\n"
    "\n"
    "  --printer NAME     the installed printer (qvspool list names them)\n"
    "  --device           the printer properties (the device sheet) instead; OK stores them in the\n"
    "                     printer's data when you may administer the printer, else they are read-only\n"
    "  --devmode FILE     opens this DEVMODE (as qvpt to-devmode writes it) instead of your settings\n"
    "  -o FILE            writes the result to FILE (whole or not at all) instead of storing it\n"
    "  --script FILE|-    plays the lines of FILE (- reads standard input) on the sheet, headless\n"
    "  --screenshot DIR   a PNG of each page when first shown, of each dialog and message box when\n"
    "                     open, and one per screenshot line, named in order (01-Basic.png, ...)\n"
    "  --list             prints each page's enabled controls (id, label, kind, value, choices) when\n"
    "                     it is first shown, and each dialog's when it opens; without --script every\n"
    "                     page is shown in turn and the sheet is cancelled\n"
    "  --help             prints this text\n"
    "  --version          prints the version\n"
    "\n"
    "script lines act on the topmost window: the current page of the sheet, or the dialog or\n"
    "message box it opened, until that closes. ID is a control's number or its label in double\n"
    "quotes (its caption, or for an edit, list or spin the text just before it, without & and case:\n"
    "--list shows both); TEXT is the rest of the line, outer double quotes dropped:\n"
    "  tab N|TITLE              shows the page N (1 is the first) or the page of that title\n"
    "  click ID                 clicks the control\n"
    "  dblclick ID [X Y] [KEYS] double-clicks at its centre or at X, Y inside it, KEYS (Shift+S) held\n"
    "  select ID TEXT|#N        chooses the item TEXT, or the Nth (#1 is the first), of a list\n"
    "  type ID TEXT             selects the edit's whole text and types TEXT over it\n"
    "  key KEY                  presses a key: Enter, Escape, Tab, Space, F1, Down, Alt+X, Ctrl+V, ...\n"
    "  expect ID TEXT           fails unless the control's text or value contains TEXT\n"
    "  wait MS                  lets the sheet run for MS milliseconds (timers fire)\n"
    "  screenshot NAME          a PNG of the topmost window (needs --screenshot DIR)\n"
    "  ok, cancel               presses OK or Cancel of the topmost window\n"
    "  yes, no                  presses Yes or No of a message box\n"
    "  # ...                    a comment\n"
    "example: printf 'tab Basic\\nselect \"Multiple Page\" \"2 in 1\"\\nok\\n' | qvprefs --printer P --script -\n"
    "\n"
    "QV_ROOT              the system root (qvspool add-printer makes one)\n"
    "exit codes           0 after OK or Cancel, 1 failed (no such printer, a script line that cannot\n"
    "                     act, an expect not met, a script that ends with a window open or has lines\n"
    "                     left after the sheet closed), 2 bad arguments\n"
    "                     (also no display without --script)\n";

// An empty string means that the option was not given; main refuses empty values, so the two
// cannot be confused.
struct Options {
  std::string printer, devmode, output, script, screenshots;
  bool device = false, list = false;
};

// QV_PRESENT set to 0 overrules the environment, and a DISPLAY or WAYLAND_DISPLAY that is set but
// empty counts as none.
bool HaveDisplay() {
  if (QvGetSetting("QV_PRESENT") == "0") return false;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

// An empty file is a success with no bytes; false means that it could not be opened or that
// reading broke off.
bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Whole or not at all: a temporary file beside it, renamed over it.
bool WriteWhole(const std::string& path, const void* data, size_t size) {
  // Beside the target the temporary file is on the same file system, which rename needs to replace
  // the target in one step. A failure before that leaves the old file as it was.
  std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so a full disk may show only now; the stream is
    // tested after it and not after the write.
    file.close();
    if (!file) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// A DEVMODE of the caller's: its header's sizes must match the file.
bool CheckedDevMode(const std::string& bytes, std::string* error) {
  // The two size fields lie before dmFields, so a file that reaches this far has them; a shorter
  // one must not be read as a header.
  if (bytes.size() < offsetof(DEVMODEW, dmFields)) {
    *error = "is too short for a DEVMODE (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  DEVMODEW head{};
  // Copied into a zeroed structure because the bytes of a string need not be aligned for a
  // DEVMODEW, and because a valid file may be shorter than the full structure.
  std::memcpy(&head, bytes.data(), std::min(bytes.size(), sizeof head));
  // The public and the driver's part must fill the file exactly: 220 + 100 goes with a file of 320
  // bytes and with no other length. DocumentSheet can then hand the bytes on without their sizes
  // pointing past the buffer.
  if (head.dmSize < offsetof(DEVMODEW, dmFields) || size_t(head.dmSize) + head.dmDriverExtra != bytes.size()) {
    *error = "is no DEVMODE: its sizes (" + std::to_string(head.dmSize) + " + " + std::to_string(head.dmDriverExtra) +
             ") do not match its " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  return true;
}

// The user's DEVMODE (level 9); empty when the printer has none for the user.
std::vector<uint64_t> UserDevMode(HANDLE printer) {
  DWORD needed = 0;
  // Asked without a buffer, the call fails by design and only tells the size needed; its result is
  // therefore not looked at.
  GetPrinterW(printer, 9, nullptr, 0, &needed);
  // 64-bit elements align the buffer for the structure and its pointer. Dividing and adding one
  // never falls short: 20 bytes give 3 elements, which is 24 bytes.
  std::vector<uint64_t> info(needed / 8 + 1);
  if (!needed || !GetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(info.data()), needed, &needed)) return {};
  // pDevMode points to memory that belongs to the printer info and not to the caller, so the
  // DEVMODE is copied out before info is freed on return.
  const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode;
  if (!dm) return {};
  size_t size = size_t(dm->dmSize) + dm->dmDriverExtra;
  std::vector<uint64_t> copy(size / 8 + 1);
  std::memcpy(copy.data(), dm, size);
  return copy;
}

// Closes the printer on each of the many early returns of the two sheet functions. A handle that
// was never opened stays null and is left alone.
struct PrinterCloser {
  HANDLE h = nullptr;
  ~PrinterCloser() {
    if (h) ClosePrinter(h);
  }
};

// Has to be called straight after the failed open, as it reads the thread's last error. A wrong
// name gets a plain sentence, other errors the platform's text and code.
int OpenFailure(const std::string& name) {
  if (GetLastError() == ERROR_INVALID_PRINTER_NAME) return qvtool::Failure(kTool, "there is no printer named \"" + name + "\"");
  return qvtool::Failure(kTool, qvtool::FailureText("cannot open the printer \"" + name + "\"",
                                                    HRESULT_FROM_WIN32(GetLastError())));
}

// Picks the starting DEVMODE (the file of --devmode, else the user's own), asks the driver how
// large its result is, shows the sheet and then writes or stores the result. The driver only fills
// a buffer here; storing is left to the end, so each return before it leaves the user's settings
// alone.
int DocumentSheet(const Options& o, qvprefs::Runner* runner) {
  std::u16string name = QvUtf8ToUtf16(o.printer);
  PrinterCloser printer;
  if (!OpenPrinterW(name.data(), &printer.h, nullptr)) return OpenFailure(o.printer);
  std::vector<uint64_t> input;
  if (!o.devmode.empty()) {
    std::string bytes, error;
    if (!ReadWhole(o.devmode, &bytes)) return qvtool::Failure(kTool, "cannot read \"" + o.devmode + "\"");
    if (!CheckedDevMode(bytes, &error)) return qvtool::Failure(kTool, "\"" + o.devmode + "\" " + error);
    // Sized as in UserDevMode, so that the file's bytes lie aligned when they are used as a
    // DEVMODEW.
    input.resize(bytes.size() / 8 + 1);
    std::memcpy(input.data(), bytes.data(), bytes.size());
  } else {
    input = UserDevMode(printer.h);
  }
  // Null when the user has no DEVMODE; DM_IN_BUFFER is then left out below and the driver starts
  // from its own settings.
  DEVMODEW* in = input.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(input.data());
  // With no output buffer and mode 0 the call shows nothing and returns the bytes that a DEVMODE
  // of this driver takes.
  LONG size = DocumentPropertiesW(nullptr, printer.h, name.data(), nullptr, nullptr, 0);
  // The limit is cast to LONG so that a negative error result compares as smaller; as an unsigned
  // value it would pass for a huge size.
  if (size < LONG(offsetof(DEVMODEW, dmFields)))
    return qvtool::Failure(kTool, "the driver of \"" + o.printer + "\" has no printing preferences");
  std::vector<uint64_t> output(size_t(size) / 8 + 1);
  auto* out = reinterpret_cast<DEVMODEW*>(output.data());
  // DM_USER_DEFAULT goes along only when the result is to become the user's DEVMODE. With -o FILE
  // and no input the mode is just the prompt and the output buffer.
  DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0) | (o.output.empty() ? DM_USER_DEFAULT : 0);
  // The next call returns only when the sheet has closed, so the script has to be armed before it
  // and plays while the call is running.
  if (runner) runner->Arm(QvModalKind::kSheet);
  LONG result = DocumentPropertiesW(nullptr, printer.h, name.data(), out, in, mode);
  // Judged before the driver's result: an OK reached by a script that failed must store nothing.
  // AllLinesPlayed prints the error for a line left over, so only the outcome is told here.
  if (runner && (!runner->AllLinesPlayed() || runner->Failed())) {
    if (result == IDOK) std::printf("%s: the sheet closed with OK, but the script failed: nothing was stored\n", kTool);
    else std::printf("%s: cancelled: nothing was stored\n", kTool);
    return kFailed;
  }
  // Negative is a failure and anything else but IDOK a cancel, so this test has to come before the
  // next one.
  if (result < 0)
    return qvtool::Failure(kTool, qvtool::FailureText("the printing preferences of \"" + o.printer + "\" cannot be shown",
                                                      HRESULT_FROM_WIN32(GetLastError())));
  if (result != IDOK) {
    std::printf("%s: cancelled: nothing was stored\n", kTool);
    return kOk;
  }
  // The sizes now come from the driver and decide how many bytes are written or stored, so they
  // are held against the size of the buffer first.
  size_t bytes = size_t(out->dmSize) + out->dmDriverExtra;
  if (out->dmSize < offsetof(DEVMODEW, dmFields) || bytes > size_t(size))
    return qvtool::Failure(kTool, "the driver gave no valid DEVMODE: nothing was stored");
  if (!o.output.empty()) {
    if (!WriteWhole(o.output, out, bytes)) return qvtool::Failure(kTool, "cannot write \"" + o.output + "\"");
    std::printf("%s: the printing preferences were written to %s\n", kTool, o.output.c_str());
    return kOk;
  }
  // Level 9 carries nothing but a pointer to the DEVMODE; output has to live until SetPrinterW has
  // returned.
  PRINTER_INFO_9W info{out};
  if (!SetPrinterW(printer.h, 9, reinterpret_cast<LPBYTE>(&info), 0))
    return qvtool::Failure(kTool, qvtool::FailureText("your printing preferences cannot be stored",
                                                      HRESULT_FROM_WIN32(GetLastError())));
  std::printf("%s: stored your printing preferences for \"%s\": the next job prints with them\n", kTool,
              o.printer.c_str());
  return kOk;
}

// Here the sheet itself stores the properties on OK, unlike in DocumentSheet, so what follows the
// call only reports the outcome and picks the exit code.
int DeviceSheet(const Options& o, qvprefs::Runner* runner) {
  std::u16string name = QvUtf8ToUtf16(o.printer);
  PrinterCloser printer;
  // For administration when the caller may, else read-only.
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
  bool writable = OpenPrinterW(name.data(), &printer.h, &admin);
  // Only a denied access is worth a second, plain open. Any other error, such as an unknown name,
  // would come back and is reported at once.
  if (!writable && GetLastError() != ERROR_ACCESS_DENIED) return OpenFailure(o.printer);
  if (!writable && !OpenPrinterW(name.data(), &printer.h, nullptr)) return OpenFailure(o.printer);
  if (runner) runner->Arm(QvModalKind::kSheet);
  BOOL ok = PrinterProperties(nullptr, printer.h);
  // Kept right after the call, because the runner and the printing below may change the last
  // error.
  DWORD error = GetLastError();
  // Failed is asked first because AllLinesPlayed marks the runner as failed when lines are left.
  // In the other order this branch would never be taken.
  if (runner && !runner->Failed() && !runner->AllLinesPlayed()) {
    // The sheet stored what its OK stores before the lines left over.
    std::printf("%s: %s\n", kTool, ok && writable ? "the printer properties were stored" : "nothing was stored");
    return kFailed;
  }
  if (runner && runner->Failed()) {
    std::printf("%s: %s: nothing was stored\n", kTool, ok ? "the sheet closed with OK, but the script failed" : "cancelled");
    return kFailed;
  }
  // A cancelled sheet also returns FALSE; only the error code tells it from a sheet that could not
  // be shown.
  if (!ok && error != ERROR_CANCELLED)
    return qvtool::Failure(kTool, qvtool::FailureText("the printer properties of \"" + o.printer + "\" cannot be shown",
                                                      HRESULT_FROM_WIN32(error)));
  if (!ok)
    std::printf("%s: cancelled: nothing was stored\n", kTool);
  else if (!writable)
    std::printf("%s: the printer properties are read-only for you: nothing was stored\n", kTool);
  else
    std::printf("%s: stored the printer properties of \"%s\"\n", kTool, o.printer.c_str());
  return kOk;
}

}  // namespace

// Goes from the cheapest check to the real work: arguments, display, script, screenshot folder,
// system root, sheet. A mistake in the arguments or the script thus ends with code 2 before the
// printer is touched.
int main(int argc, char** argv) {
  // Answered before all else, so help and version need no printer, display or system root.
  if (int code; qvtool::HelpOrVersion(kTool, kHelp, argc, argv, &code)) return code;
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--printer" || a == "--devmode" || a == "-o" || a == "--script" || a == "--screenshot") {
      // An empty value is refused like a missing one, since an empty string in Options stands for
      // an option not given.
      if (i + 1 >= argc || !*argv[i + 1]) return qvtool::UsageError(kTool, a + " needs a value", kUsageLine);
      (a == "--printer"   ? o.printer
       : a == "--devmode" ? o.devmode
       : a == "-o"        ? o.output
       : a == "--script"  ? o.script
                          : o.screenshots) = argv[++i];
    } else if (a == "--device") {
      o.device = true;
    } else if (a == "--list") {
      o.list = true;
    } else {
      // For an empty argument a[0] is the terminating null, so it is reported as unexpected and
      // not as an option.
      return qvtool::UsageError(kTool, a[0] == '-' ? "unknown option " + a : "unexpected argument " + a, kUsageLine);
    }
  }
  if (o.printer.empty()) return qvtool::UsageError(kTool, "no printer: give --printer NAME", kUsageLine);
  if (o.device && (!o.devmode.empty() || !o.output.empty()))
    return qvtool::UsageError(kTool, "--device takes no --devmode and no -o", kUsageLine);
  // --list alone is headless too: the runner shows the pages and cancels the sheet without a user.
  const bool headless = !o.script.empty() || o.list;
  if (!headless && !HaveDisplay())
    return qvtool::UsageError(kTool, "no display to show the sheet on: give --script FILE (or run on a display)",
                              kUsageLine);

  // The script is read and checked whole before anything opens.
  qvprefs::Script script;
  if (!o.script.empty()) {
    std::string text;
    if (o.script == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else if (!ReadWhole(o.script, &text)) {
      return qvtool::Failure(kTool, "cannot read the script \"" + o.script + "\"");
    }
    std::string error;
    // A script that does not parse is bad usage, code 2, while a file that cannot be read is a
    // failure, code 1.
    if (!qvprefs::ParseScript(text, &script, &error)) return qvtool::UsageError(kTool, error, kUsageLine);
    if (o.screenshots.empty() && script.HasScreenshots())
      return qvtool::UsageError(kTool, "the script's screenshot lines need --screenshot DIR", kUsageLine);
  }
  if (!o.screenshots.empty()) {
    std::error_code ec;
    // The result of creating is not looked at; whether a folder is there afterwards decides, so
    // one that already exists will do.
    fs::create_directories(o.screenshots, ec);
    if (!fs::is_directory(o.screenshots, ec))
      return qvtool::Failure(kTool, "cannot make the folder " + o.screenshots + " for the screenshots");
  }
  // Called without create, so a mistyped root is refused and not made; the reason has been printed
  // when it returns false.
  if (!qvtool::CheckSystemRoot(kTool)) return kFailed;
  // Has to be set before the sheet opens. It is the same setting that HaveDisplay reads as no
  // display.
  if (headless) QvSetSetting("QV_PRESENT", "0");

  // On the display a runner only takes the screenshots asked for.
  const bool watch = !headless && !o.screenshots.empty();
  qvprefs::Runner runner(script, o.screenshots, o.list, o.script.empty(), watch);
  // The runner is always built, and with it the handler for failures of the user interface.
  // Without a pointer to it the sheet functions arm nothing and go by the driver's result alone.
  qvprefs::Runner* r = headless || watch ? &runner : nullptr;
  return o.device ? DeviceSheet(o, r) : DocumentSheet(o, r);
}
