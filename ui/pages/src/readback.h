// The readback exchange with the maker's readback tool qvtool.EXE: a request
// written into the readback INI of the user's settings folder, the tool
// started from the system folder with a command line that names the global
// atom "qvatom_h7", and a 500 ms timer (id 13) on the dialog that asked,
// which waits until the tool deletes the atom or 240 ticks (two minutes)
// have passed. One readback runs per UiContext at a time.
//
// A dialog starts a readback with StartReadback and hands every WM_TIMER of
// kReadbackTimerId to ReadbackTick, which makes the request on the first
// tick and says when the wait has ended; the dialog then reads its results
// from the readback INI (GetReadbackRequestIni) and enables its controls.
#pragma once

#include "core/uicontext.h"
#include "win32/base.h"

inline constexpr UINT_PTR kReadbackTimerId = 13;
inline constexpr UINT kReadbackIntervalMs = 500;
inline constexpr WORD kReadbackMaxTicks = 240;
inline constexpr WCHAR kReadbackAtomName[] = u"qvatom_h7";
inline constexpr WCHAR kReadbackToolName[] = u"qvtool.EXE";

enum class ReadbackRequest {
  kOptions,      // the Accessories page: "OPT", [Model] "OptResult"
  kMacros,       // the Macro Setting dialog: "PJLXLMACRO", [Model] "XLMacResult"
  kCalibration,  // the calibration panel: "HBCALIB", [Model] "CalibResult"
};

enum class ReadbackStatus {
  kIdle,     // no readback runs for the context (a stray tick)
  kWaiting,  // the tool has not answered yet
  kEnded,    // the tool answered or the wait gave up; the result key was read
  kFailed,   // no request could be made (no settings folder, the atom refused,
             // the tool not started); the wait is over, the result is 0
};

// Starts a readback from hDlg: ReadbackState 3 (2 for the macros), the tick
// count 0, timer 13 every 500 ms; the option and calibration readbacks show
// the wait cursor and capture the mouse. FALSE when a readback already runs
// for the context.
BOOL StartReadback(UiContext* c, HWND hDlg, ReadbackRequest request);

// One tick of timer 13. The first tick makes the request: the option and
// calibration requests delete every stale "qvatom_h7" first; the atom is
// added, [Model] "Name" and the request's result key "0" are written into the
// readback INI and the tool is started by its full path. Later ticks wait
// while the atom exists and at most 240 ticks have passed. At the end the
// atom is deleted when it is still there, the timer killed, the state 0, the
// capture released, and *pResult (when given) is the request's result key as
// the tool left it (0 when missing).
ReadbackStatus ReadbackTick(UiContext* c, HWND hDlg, LONG* pResult);

// Ends the wait without reading a result when hDlg started it (a dialog
// that closes while it waits).
void CancelReadback(UiContext* c, HWND hDlg);

// A mouse move while the readback holds the capture: inside the dialog the
// wait cursor and the capture stay, outside the capture is released.
void ReadbackMouseMove(UiContext* c, HWND hDlg, LPARAM lParam);

// The readback INI of requests: "<user settings folder>\<printer data
// "Readback">", the settings folders created first. FALSE (and no request)
// when the settings folder cannot be had and only the bare name would be
// left.
BOOL GetReadbackRequestIni(HANDLE hPrinter, LPWSTR pPath);

// The second file of results (printer data "Readback2", default
// "qvcol73.INI"; only a bare file name counts) in the same folder.
BOOL GetReadbackCodesIni(HANDLE hPrinter, LPWSTR pPath);

// The model name that the tool checks before it answers.
void GetReadbackModelName(const UiContext* c, LPWSTR pName, DWORD cchName);

// 1 when the system folder holds qvtool.EXE with a file version above
// 0.1.3.2, qvtcpcon.DLL and qvnetlm.DLL.
BOOL ReadbackToolsPresent();
