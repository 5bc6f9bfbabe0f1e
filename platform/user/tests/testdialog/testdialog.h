// The test dialog: dialog 100 of the module that embeds testdialog.rc.txt,
// caption "Test Dialog", with a control of every kind, an owner-drawn button
// showing bitmap 200 without its magenta, a window of the class
// "QvTestPanel", and buttons that open a message box and the colour dialog.
// The program `testdialog` runs it; the tests and the bench open it too.
//
// A script drives it line by line, as a user would (through the input path):
//   click ID          a click on control ID of the window in front
//   select ID TEXT    chooses the item TEXT of a combo box or list box
//   type ID TEXT      types TEXT into the control (an edit, a combo's edit)
//   key KEY           a key by name: Enter, Space, Tab, Shift+Tab, Alt+C, F1, ...
//   ok / cancel       OK / Cancel of the window in front (Enter / Escape
//                     when it has no such button); ends that window's turn
// A message box or common dialog that a line opens takes the lines after
// it, up to its own ok or cancel. Empty lines and lines starting with # are
// skipped.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "user/winuser.h"

constexpr int kTestDialogId = 100;
constexpr int kTestPictureId = 200;
enum TestDialogControl {
  kTestCheck = 1100,
  kTestThreeState,
  kTestPlainCheck,
  kTestRadioOne,
  kTestRadioTwo,
  kTestName,
  kTestNotes,
  kTestInk,
  kTestSize,
  kTestList,
  kTestScroll,
  kTestPanel,
  kTestPicture,
  kTestMessage,
  kTestColour,
};
constexpr COLORREF kTestPictureKey = RGB(255, 0, 255);

struct TestStep {
  enum Verb { kClick, kSelect, kType, kKey, kOk, kCancel } verb = kOk;
  int id = 0;
  std::string text;
  int line = 0;
};

// Reads a script; false with the line and what is wrong in `error`.
bool ParseTestScript(std::istream& in, std::vector<TestStep>* steps, std::string* error);

// Registers "QvTestPanel" for `module` (once) and the dialog's procedure,
// for callers that make the dialog themselves (lParam: a TestDialogState).
struct TestDialogState {
  HMODULE module = nullptr;
  std::string screenshot;        // a PNG of the dialog when OK or Cancel ends it
  int messageBoxAnswer = 0;      // the last message box's answer
  bool colourChosen = false;
  COLORREF colour = 0;
  int pictureClicks = 0;
  std::vector<std::string> states;  // each control's state, taken as the dialog goes
};
bool RegisterTestPanelClass(HMODULE module);
INT_PTR CALLBACK TestDialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
// The state lines of the dialog's controls ("1100 checked", "1105 text \"Name\"", ...).
std::vector<std::string> TestDialogStates(HWND dlg, const TestDialogState& state);

// Runs the dialog modally with `steps` answering it. Without steps the
// dialog is cancelled once shown, unless a display shows it (then a user
// answers it). Every modal script left unrun (its own spares for the
// message boxes and common dialogs the lines may open) is cleared at the end.
struct TestDialogRun {
  INT_PTR result = 0;
  std::vector<std::string> states;
  std::vector<std::string> errors;  // lines that could not act
};
TestDialogRun RunTestDialog(HMODULE module, const std::vector<TestStep>& steps, const std::string& screenshot);
