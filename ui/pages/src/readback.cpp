// The readback exchange: requests to qvtool.EXE through the readback INI of
// the user's settings folder and the wait for the tool's answer.
#include "readback.h"

#include <map>
#include <string>

#include "core/printerdata.h"
#include "core/usersettings.h"
#include "core/textconv.h"
#include "pages/toolkit.h"
#include "user/winuser.h"
#include "win32/files.h"
#include "win32/mapping.h"
#include "win32/process.h"
#include "win32/profile.h"
#include "win32/shell.h"
#include "win32/strings.h"
#include "win32/version.h"

namespace {

// Runs one request to an external tool per UiContext, with a global atom as the sign that the tool
// is still busy and an INI file for the answer. StartReadback only records the wait and starts the
// timer; ReadbackTick sends the request on its first call and polls the atom on later ones. The
// context holds the state, tick count and capture flag, while the Running map adds the request and
// its dialog. Every way out of a wait goes through EndWait, which clears all of these together.
constexpr WCHAR kDefaultModel[] = u"KR-7300ZE series";
constexpr WCHAR kDefaultCodesIni[] = u"qvcol73.INI";

struct RequestForm {
  LPCWSTR verb;       // the command line's request word
  LPCWSTR resultKey;  // [Model] key the tool answers in
  WORD state;         // ReadbackState while it runs
  bool clearsStale;   // stale atoms are deleted before the request
  bool captures;      // the wait cursor and the mouse capture
};

// The returned forms are static, so a reference stays valid after the Running entry that led to it
// is erased.
const RequestForm& Form(ReadbackRequest r) {
  static const RequestForm kOptions{u"OPT", u"OptResult", 3, true, true};
  static const RequestForm kMacros{u"PJLXLMACRO", u"XLMacResult", 2, false, false};
  static const RequestForm kCalibration{u" HBCALIB", u"CalibResult", 3, true, true};
  switch (r) {
    case ReadbackRequest::kOptions: return kOptions;
    case ReadbackRequest::kMacros: return kMacros;
    case ReadbackRequest::kCalibration: return kCalibration;
  }
  return kOptions;
}

// The request each running readback made and the dialog that waits for it
// (the context's state tells only that one runs). The sheets live on one
// thread.
struct Wait {
  ReadbackRequest request;
  HWND hDlg;
};
// An object of its own, not a leaked pointer: qvui is unloaded and loaded
// again.
std::map<const UiContext*, Wait>& Running() {
  static std::map<const UiContext*, Wait> running;
  return running;
}

void DeleteStaleAtoms() {
  // Each delete takes one count; a bounded loop in case the table refuses.
  for (int i = 0; i < 0x4000; ++i) {
    const ATOM atom = GlobalFindAtomW(kReadbackAtomName);
    // GlobalDeleteAtom returns 0 on success, so another value means it was refused and trying
    // again would not help.
    if (atom == 0 || GlobalDeleteAtom(atom) != 0) break;
  }
}

void ReleaseReadbackCapture(UiContext* c) {
  if (c->bReadbackCapture == 0) return;
  // The flag is cleared first because ReleaseCapture sends WM_CAPTURECHANGED; a call made from
  // there then returns at once.
  c->bReadbackCapture = 0;
  ReleaseCapture();
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

// hDlg must be the window the timer was set on, or KillTimer does not find it. The atom is deleted
// only if the tool has not done so, and state 0 lets the next StartReadback begin.
void EndWait(UiContext* c, HWND hDlg) {
  if (const ATOM atom = GlobalFindAtomW(kReadbackAtomName); atom != 0) GlobalDeleteAtom(atom);
  KillTimer(hDlg, kReadbackTimerId);
  c->ReadbackState = 0;
  ReleaseReadbackCapture(c);
  Running().erase(c);
}

// The request: atom, INI, tool. False when no request could be made.
bool SendRequest(UiContext* c, const RequestForm& form) {
  WCHAR ini[MAX_PATH] = {};
  // The path, system folder and printer name are checked before the atom is touched, so these
  // failures leave no atom behind.
  if (!GetReadbackRequestIni(c->hPrinter, ini)) return false;
  const std::u16string system = SystemFolder();
  if (system.empty() || c->pPrinterName == nullptr) return false;
  if (form.clearsStale) DeleteStaleAtoms();
  const ATOM atom = GlobalAddAtomW(kReadbackAtomName);
  if (atom == 0) return false;
  WCHAR model[128] = {};
  GetReadbackModelName(c, model, 128);
  WritePrivateProfileStringW(u"Model", u"Name", model, ini);
  // Clears the answer of an earlier request, which would otherwise be read as the new one if the
  // tool never writes.
  WritePrivateProfileStringW(u"Model", form.resultKey, u"0", ini);
  // Gives, for example, OPT 49152 followed by the INI path and the printer name as quoted
  // arguments. The atom goes as a decimal number.
  const std::u16string parameters = QvFormatStringW(u"%s %ld ", form.verb, static_cast<long>(atom)) +
                                    QvQuoteArgument(ini) + u" " + QvQuoteArgument(c->pPrinterName);
  const std::u16string tool = system + u"\\" + kReadbackToolName;
  const auto started = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, u"open", tool.c_str(), parameters.c_str(), system.c_str(), SW_SHOW));
  // ShellExecuteW reports success by a value above 32. On failure the atom just added stays until
  // the caller runs EndWait.
  return started > 32;
}

}  // namespace

BOOL GetReadbackRequestIni(HANDLE hPrinter, LPWSTR pPath) {
  if (pPath == nullptr) return FALSE;
  CreateUserSettingsFolders();
  if (GetReadbackIniPath(hPrinter, pPath)) return TRUE;
  pPath[0] = 0;
  return FALSE;
}

BOOL GetReadbackCodesIni(HANDLE hPrinter, LPWSTR pPath) {
  if (pPath == nullptr || !GetReadbackRequestIni(hPrinter, pPath)) return FALSE;
  WCHAR name[64] = {};
  // A name with a folder in it is replaced by the default, so the file always lies beside the
  // request INI.
  if (!ReadPrinterDataString(hPrinter, u"Readback2", name, 64) || !IsBareFileName(name))
    lstrcpynW(name, kDefaultCodesIni, 64);
  std::u16string path(pPath);
  const size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos) return FALSE;
  path = path.substr(0, slash + 1) + name;
  // MAX_PATH counts the terminator, so 259 characters is the longest path that fits; a longer one
  // is refused rather than cut. pPath then still holds the request INI, so it counts only on TRUE.
  if (path.size() >= MAX_PATH) return FALSE;
  lstrcpynW(pPath, path.c_str(), MAX_PATH);
  return TRUE;
}

void GetReadbackModelName(const UiContext* c, LPWSTR pName, DWORD cchName) {
  if (pName == nullptr || cchName == 0) return;
  WCHAR windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::u16string options = std::u16string(windows) + u"\\qvdrvopt.INI";
  WCHAR section[128] = {};
  if (!ReadPrinterDataString(c->hPrinter, u"Section", section, 128)) lstrcpynW(section, kDefaultModel, 128);
  // A missing entry counts as 1; only an explicit 0 sends "Unknown" instead of a model name.
  if (GetPrivateProfileIntW(section, u"RbCheckModelName", 1, options.c_str()) == 0) {
    lstrcpynW(pName, u"Unknown", static_cast<int>(cchName));
    return;
  }
  WCHAR name[128] = {};
  // The settings INI comes first, then the printer data, then the built-in name.
  if (!ReadSettingsIniString(c, u"INFO_ID", name, 128) && !ReadPrinterDataString(c->hPrinter, u"DeviceName", name, 128))
    lstrcpynW(name, kDefaultModel, 128);
  lstrcpynW(pName, name, static_cast<int>(cchName));
}

BOOL ReadbackToolsPresent() {
  const std::u16string system = SystemFolder();
  if (system.empty()) return FALSE;
  const std::u16string tool = system + u"\\" + kReadbackToolName;
  DWORD size = GetFileVersionInfoSizeW(tool.c_str(), nullptr);
  if (size == 0 || size > 65536) return FALSE;
  // The size is in bytes and the string in 16-bit units, so it is rounded up: 1001 bytes need 501
  // units.
  std::u16string block((size + 1) / 2, u'\0');
  if (!GetFileVersionInfoW(tool.c_str(), 0, size, block.data())) return FALSE;
  LPVOID data = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &data, &length) || length < sizeof(VS_FIXEDFILEINFO)) return FALSE;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(data);
  const bool recent = info->dwFileVersionMS > 1 || (info->dwFileVersionMS == 1 && info->dwFileVersionLS > 0x30002);
  return recent && FileExists((system + u"\\qvtcpcon.DLL").c_str()) && FileExists((system + u"\\qvnetlm.DLL").c_str());
}

BOOL StartReadback(UiContext* c, HWND hDlg, ReadbackRequest request) {
  if (c == nullptr || c->ReadbackState != 0) return FALSE;
  const RequestForm& form = Form(request);
  c->ReadbackState = form.state;
  c->ReadbackTicks = 0;
  // The entry must exist before the first tick, which treats a running state without one as a
  // failure.
  Running()[c] = Wait{request, hDlg};
  SetTimer(hDlg, kReadbackTimerId, kReadbackIntervalMs, nullptr);
  if (form.captures) {
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    SetCapture(hDlg);
    c->bReadbackCapture = 1;
  }
  return TRUE;
}

ReadbackStatus ReadbackTick(UiContext* c, HWND hDlg, LONG* pResult) {
  if (pResult != nullptr) *pResult = 0;
  if (c == nullptr || c->ReadbackState == 0) return ReadbackStatus::kIdle;
  auto running = Running().find(c);
  if (running == Running().end()) {
    EndWait(c, hDlg);
    return ReadbackStatus::kFailed;
  }
  const RequestForm& form = Form(running->second.request);
  ++c->ReadbackTicks;
  if (c->ReadbackTicks == 1) {
    if (SendRequest(c, form)) return ReadbackStatus::kWaiting;
    EndWait(c, hDlg);
    return ReadbackStatus::kFailed;
  }
  // Ticks 2 to 240 wait while the atom exists; tick 241 ends the wait even if it is still there.
  if (c->ReadbackTicks <= kReadbackMaxTicks && GlobalFindAtomW(kReadbackAtomName) != 0) return ReadbackStatus::kWaiting;
  EndWait(c, hDlg);
  WCHAR ini[MAX_PATH] = {};
  // A wait that ran out also comes here and returns kEnded, normally with the 0 written by
  // SendRequest, so the status alone does not tell it from an answer.
  if (pResult != nullptr && GetReadbackRequestIni(c->hPrinter, ini))
    *pResult = static_cast<LONG>(GetPrivateProfileIntW(u"Model", form.resultKey, 0, ini));
  return ReadbackStatus::kEnded;
}

void ReadbackMouseMove(UiContext* c, HWND hDlg, LPARAM lParam) {
  if (c == nullptr || c->bReadbackCapture == 0) return;
  RECT client{};
  GetClientRect(hDlg, &client);
  // The captured mouse also reports points left of or above the dialog; these macros keep the
  // sign, so such points are negative and count as outside.
  const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (PtInRect(&client, at)) {
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return;
  }
  ReleaseReadbackCapture(c);
}

void CancelReadback(UiContext* c, HWND hDlg) {
  if (c == nullptr || c->ReadbackState == 0) return;
  auto running = Running().find(c);
  // The timer belongs to the dialog that asked, so another dialog closing on the same context must
  // leave the wait alone.
  if (running != Running().end() && running->second.hDlg == hDlg) EndWait(c, hDlg);
}
