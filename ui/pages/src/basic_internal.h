// The Basic page's pieces that its tests reach: its controls, its private
// messages and the booklet rule.
#pragma once

#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

// Controls of template 101.
enum : int {
  kIdBpLayout = 1000,
  kIdBpCopiesPicture = 1001,
  kIdBpPrinter = 1002,
  kIdBpPaperLabel = 1003,
  kIdBpFitText = 1004,
  kIdBpFitPaper = 1005,
  kIdBpPaper = 1007,
  kIdBpNup = 1009,
  kIdBpBorder = 1011,
  kIdBpPortrait = 1013,
  kIdBpLandscape = 1014,
  kIdBpCopies = 1016,
  kIdBpSpin = 1017,
  kIdBpCollate = 1018,
  kIdBpMedia = 1020,
  kIdBpColor = 1022,
  kIdBpFirstSource = 1025,
  kIdBpOtherSource = 1027,
  kIdBpDefault = 1028,
  kIdBpAbout = 1029,
  kIdBpLayoutLock = 1034,
  kIdBpCopiesLock = 1035,
  kIdBpColorLock = 1036,
  kIdBpDuplex = 1038,
  kIdBpPageOrder = 1040,
  kIdBpBookletHelp = 1041,
};

// The page's private messages, posted to itself from the mouse handling
// (wParam and lParam those of the mouse message); a lock icon's click posts
// the Advanced page's kIdLockMessage (60001).
enum : UINT {
  kMsgLayoutClick = WM_USER + 128,
  kMsgLayoutMove = WM_USER + 129,
  kMsgPrinterClick = WM_USER + 130,
  kMsgPrinterMove = WM_USER + 131,
};

// The booklet is in force: Booklet 1, duplex on, the booklet step offered
// and the layout free.
bool IsBookletActive(const UiContext* c);
