// qvprefs's scripts: the lines of a user's actions on a property sheet and
// the dialogs and message boxes it opens, played through the platform's
// input path inside their modal loops; the listing of their controls and
// the screenshots.
#pragma once

#include <string>
#include <vector>

#include "user/testing.h"
#include "win32/windows.h"

namespace qvprefs {

enum class Command { kTab, kClick, kDoubleClick, kSelect, kType, kKey, kExpect, kWait, kScreenshot, kOk, kCancel, kYes, kNo };

// A control named by a line: its id, or its label (`label` not empty).
struct Target {
  int id = 0;
  std::u16string label;
};

struct Line {
  int number = 0;        // in the script
  std::string source;    // the line as written
  Command command = Command::kOk;
  Target target;
  std::u16string text;   // TEXT, a tab's title, a key's name, a screenshot's name
  int index = -1;        // tab N and select #N, from 0; -1 when given by text
  int x = -1, y = -1;    // dblclick's point
  std::vector<UINT> held;
  DWORD ms = 0;
};

struct Script {
  std::vector<Line> lines;
  bool HasScreenshots() const;
};

// Parses a script; false with "script line N: ..." on the first line that
// is no command of the language.
bool ParseScript(const std::string& text, Script* script, std::string* error);

// A control's label as a line names it: without "&" (a doubled one is kept
// as one), a trailing colon and outer blanks, in lower case.
std::u16string LabelKey(const std::u16string& label);

// Plays a script on the sheet that opens next (Arm), one line after the
// other on the topmost window; lists and screenshots what it shows.
class Runner {
 public:
  // `listOnly`: no lines; every page is shown in turn, then the sheet is
  // cancelled. `watch`: no lines; the user drives the sheet on the display,
  // and each page, dialog and message box is only taken a screenshot of.
  Runner(const Script& script, std::string screenshots, bool list, bool listOnly, bool watch = false);
  ~Runner();
  // Answers the next modal of the kind with the script.
  void Arm(QvModalKind kind);
  // A line could not act, an expect was not met, or a window was left open.
  bool Failed() const { return failed_; }
  // Once the sheet has closed: false, with a message, when lines were left
  // that no window took.
  bool AllLinesPlayed();

 private:
  void Run(HWND window, QvModalKind kind);
  bool Execute(const Line& line, HWND window, QvModalKind kind);
  void ArmNested();
  // What a page, dialog or message box shows when it first appears.
  bool Shown(HWND window, QvModalKind kind);
  bool ShowPage(HWND sheet);
  bool Screenshot(HWND window, const std::u16string& name);
  bool Fail(const Line* line, const std::string& message);
  static void CALLBACK Watch(HWND sheet, UINT, UINT_PTR, DWORD);

  const Script& script_;
  std::string screenshots_;
  bool list_, listOnly_, watch_;
  size_t next_ = 0;
  bool failed_ = false, aborted_ = false;
  bool armed_[5] = {};
  int shots_ = 0;
  std::vector<HWND> seen_;
};

}  // namespace qvprefs
