// Check Setting (128): the read-only summary of the working settings, one
// "label<TAB>value" line per setting, in a text that grows as it needs.
#include "pages/paper_names.h"
#include "pages/support.h"
#include "pages/toolkit.h"
#include "core/outputblock.h"
#include "user/winuser.h"
#include "user/winuser_controls.h"
#include "win32/memory.h"
#include "win32/strings.h"

namespace {

// Builds the summary text from a context, a DEVMODE and its private part, and shows it in a
// dialog. BuildCheckSettingText goes through the settings in order; most labels and values pass as
// string ids to AppendCheckSettingLine, which loads, cleans and formats them before AppendRaw adds
// them to the buffer. A failed allocation is remembered in bFailed, so the builder goes on without
// checks and looks at it once at the end. On success the caller owns the text and frees it from
// the process heap.
constexpr size_t kInitialChars = 2048;
constexpr int kPieceChars = 512;
constexpr int kValueTabStop = 140;

enum : UINT {
  kStrOn = 10519,
  kStrOff = 10520,
  kStrNup = 10293,
  kStrPoster = 10253,
  kStrNormal = 10250,
  kStrPercent = 10512,
  kStrNumber = 0,  // a plain number: no string
};

void AppendRaw(CheckSettingText* t, const WCHAR* s, size_t n) {
  if (t->bFailed) return;
  // cchUsed leaves out the terminator, hence the + 1. The size doubles until the text fits: 2000
  // used and 100 more need 2101, so 2048 becomes 4096.
  if (t->cchUsed + n + 1 > t->cchSize) {
    size_t size = t->cchSize != 0 ? t->cchSize : kInitialChars;
    while (t->cchUsed + n + 1 > size) size *= 2;
    HANDLE heap = GetProcessHeap();
    void* block = t->pText == nullptr ? HeapAlloc(heap, HEAP_ZERO_MEMORY, size * sizeof(WCHAR))
                                      : HeapReAlloc(heap, HEAP_ZERO_MEMORY, t->pText, size * sizeof(WCHAR));
    // A failed HeapReAlloc leaves the old block valid, so pText keeps it for the builder to free.
    if (block == nullptr) {
      t->bFailed = TRUE;
      return;
    }
    t->pText = static_cast<LPWSTR>(block);
    t->cchSize = size;
  }
  for (size_t i = 0; i < n; ++i) t->pText[t->cchUsed + i] = s[i];
  t->cchUsed += n;
  t->pText[t->cchUsed] = 0;
}

void AppendEnd(CheckSettingText* t, CheckSettingEnd end) {
  switch (end) {
    case kCheckLabel: AppendRaw(t, u"\t", 1); break;
    case kCheckEndLine: AppendRaw(t, u"\r\n", 2); break;
    // Seven characters: the line break and five blanks that indent the continued entry.
    case kCheckContinue: AppendRaw(t, u"\r\n     ", 7); break;
  }
}

void Append(CheckSettingText* t, UINT id, CheckSettingEnd end, BOOL cut = FALSE) {
  AppendCheckSettingLine(t, id, cut, FALSE, 0, end);
}
void AppendNumber(CheckSettingText* t, UINT id, int n, CheckSettingEnd end) {
  AppendCheckSettingLine(t, id, FALSE, TRUE, n, end);
}
void AppendOnOff(CheckSettingText* t, UINT label, bool on) {
  Append(t, label, kCheckLabel);
  Append(t, on ? kStrOn : kStrOff, kCheckEndLine);
}

UINT MediaTypeStringId(int media) {
  switch (media) {
    case 1: return 10101;
    case 2: return 10103;
    case 3: return 10105;
    case 4: return 10298;
    case 5: return 10299;
    case 6: return 10438;
    case 7: return 10107;
    case 8: return 10108;
    case 9: return 10106;
    case 10: return 10449;
    case 11: return 10109;
    default: return 10104;
  }
}

UINT ColorModeStringId(int mode) {
  // Cut to a signed byte, so 255 and -1 are the same mode and both give 10595.
  switch (static_cast<signed char>(mode)) {
    case 1: return 10593;
    case 2: return 10592;
    case 5: return 10594;
    case 6: return 10614;
    case 7: return GetOsStringId();
    case -1: return 10595;
    default: return 10591;
  }
}

// Scaling decides first: with 2 or 1 the page count is shown as 1, an indented line adds the
// percentage or the target paper, and MultiPage is not looked at.
void AppendMultiplePage(CheckSettingText* t, const PRIVDEVMODE* p) {
  Append(t, 10511, kCheckLabel);
  if (p->Scaling == 2) {
    AppendNumber(t, kStrNup, 1, kCheckContinue);
    Append(t, 10542, kCheckLabel);
    AppendNumber(t, kStrPercent, p->ScalingSize, kCheckEndLine);
    return;
  }
  if (p->Scaling == 1) {
    AppendNumber(t, kStrNup, 1, kCheckContinue);
    Append(t, 10543, kCheckLabel);
    Append(t, PaperCodeToNameId(p->FitPaperSize_NT), kCheckEndLine);
    return;
  }
  const LONG n = p->MultiPage;
  if (n < 0) {
    // A negative count is a negated square and k its root: -9 gives 3 and -16 gives 4. Negative
    // values not listed give 1.
    const int k = n == -25 ? 5 : n == -16 ? 4 : n == -9 ? 3 : n == -4 ? 2 : 1;
    AppendNumber(t, kStrPoster, k, kCheckEndLine);
  } else if (n == 1) {
    Append(t, kStrNormal, kCheckEndLine);
  } else {
    AppendNumber(t, kStrNup, int(n), kCheckEndLine);
  }
}

void AppendJobSpooling(CheckSettingText* t, const UiContext* c, const PRIVDEVMODE* p) {
  // Bit 0x100 is the switch and the low byte the kind: 0x102 shows string 20032, while 0x002 shows
  // off.
  const bool on = (p->Mopy & 0x100) != 0;
  // This device type shows on or off and leaves the kind out.
  if (c->DeviceType == 1) {
    AppendOnOff(t, 20031, on);
    return;
  }
  Append(t, 10331, kCheckLabel);
  if (!on) {
    Append(t, kStrOff, kCheckEndLine);
    return;
  }
  switch (p->Mopy & 0xFF) {
    case 1: Append(t, 20033, kCheckEndLine); break;
    case 2: Append(t, 20032, kCheckEndLine); break;
    case 3: Append(t, 20031, kCheckEndLine); break;
    default: Append(t, 20030, kCheckEndLine); break;
  }
}

void AppendSleepTime(CheckSettingText* t, const PRIVDEVMODE* p) {
  Append(t, 10333, kCheckLabel);
  // The low four bits choose the text; the stored time appears for 3 alone.
  switch (p->SleepMode & 0xF) {
    case 3: AppendNumber(t, kStrNumber, p->SleepTime, kCheckEndLine); break;
    case 0: Append(t, 20040, kCheckEndLine); break;
    case 2: Append(t, kStrOff, kCheckEndLine); break;
    default: Append(t, 20041, kCheckEndLine); break;
  }
}

}  // namespace

BOOL IsDeviceFunctionListed(const UiContext* pContext, DWORD function) {
  if (pContext == nullptr) return FALSE;
  // Keeps the scan within 32 entries, whatever count the context holds.
  const DWORD n = pContext->cDeviceList < 32 ? pContext->cDeviceList : 32;
  for (DWORD i = 0; i < n; ++i)
    if (pContext->DeviceList[i] == function) return TRUE;
  return FALSE;
}

UINT SourceToStringId(int source, BOOL bOtherPages) {
  switch (source) {
    case 1: return 10372;
    case 2: return 10373;
    case 4: return 10006;
    case 7: return bOtherPages ? 10390 : 1116;
    case 258: return 10376;
    // A source without a case of its own is taken as a string id directly.
    default: return UINT(source);
  }
}

void AppendCheckSettingLine(CheckSettingText* pText, UINT stringId, BOOL bCut, BOOL bNumber, int number,
                            CheckSettingEnd end) {
  if (pText == nullptr) return;
  WCHAR piece[kPieceChars] = {};
  // Id 0 with a number means the bare number, and no string is loaded.
  if (bNumber && stringId == kStrNumber) {
    FormatResourceNumbers(piece, kPieceChars, u"%d", &number, 1);
  } else {
    WCHAR text[kPieceChars] = {};
    LoadResString(stringId, text, kPieceChars);
    PlainLabelText(text);
    if (bCut) CutAtParenthesis(text);
    if (bNumber) {
      // The number is given twice, for a text that has two places for it.
      const int values[2] = {number, number};
      FormatResourceNumbers(piece, kPieceChars, text, values, 2);
    } else {
      lstrcpynW(piece, text, kPieceChars);
    }
  }
  AppendRaw(pText, piece, size_t(lstrlenW(piece)));
  AppendEnd(pText, end);
}

// Returns TRUE with a text the caller must free, or FALSE with none to free. pOut is reset without
// freeing, so it must not own a text on entry. hDlg may be null when the text alone is wanted.
BOOL BuildCheckSettingText(HWND hDlg, const UiContext* pContext, const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv,
                           CheckSettingText* pOut) {
  if (pContext == nullptr || pDevMode == nullptr || pPriv == nullptr || pOut == nullptr) return FALSE;
  *pOut = {};
  CheckSettingText* t = pOut;
  const PRIVDEVMODE& p = *pPriv;

  Append(t, 10510, kCheckLabel);
  Append(t, PaperCodeToNameId(pDevMode->dmPaperSize), kCheckEndLine);
  AppendMultiplePage(t, pPriv);
  Append(t, 10513, kCheckLabel);
  Append(t, pDevMode->dmOrientation == 2 ? 10515 : 10514, kCheckEndLine);
  Append(t, 10516, kCheckLabel);
  AppendNumber(t, kStrNumber, pDevMode->dmCopies, kCheckEndLine);
  AppendOnOff(t, 10518, p.JobBlock.JobCollate == 1);

  PRIVDEVMODE copy = p;  // MediaTypeFieldForPaper takes a changeable record
  Append(t, 10521, kCheckLabel);
  Append(t, MediaTypeStringId(*MediaTypeFieldForPaper(pDevMode->dmPaperSize, &copy)), kCheckEndLine);

  const int colour = GetColorMonoSetting(pPriv);
  Append(t, 10585, kCheckLabel);
  Append(t, colour == 255 ? 10586 : colour == 2 ? 10580 : 10581, kCheckEndLine);

  Append(t, 10522, kCheckContinue);
  Append(t, 10523, kCheckLabel);
  Append(t, SourceToStringId(pDevMode->dmDefaultSource, FALSE), kCheckContinue);
  Append(t, 10524, kCheckLabel);
  Append(t, SourceToStringId(p.AnotherTray, TRUE), kCheckEndLine);

  // The label's leading blank goes.
  WCHAR quality[kPieceChars] = {};
  LoadResString(10620, quality, kPieceChars);
  PlainLabelText(quality);
  const WCHAR* label = quality;
  while (*label == u' ') ++label;
  // Added directly, since this label has already been loaded and trimmed here.
  AppendRaw(t, label, size_t(lstrlenW(label)));
  AppendEnd(t, kCheckLabel);
  Append(t, GetUseApt(pDevMode, pPriv) ? 10622 : 10621, kCheckEndLine, TRUE);

  Append(t, 10590, kCheckLabel);
  Append(t, ColorModeStringId(p.ColorMode), kCheckEndLine, TRUE);
  AppendOnOff(t, 10624, p.ImproveGray != 0);
  AppendOnOff(t, 10625, p.EnhanceBlack != 0);

  // The row appears when bit 0 of UnitDuplex or bit 2 of OptionTray is set. Booklet 1 wins over
  // bit 0x200: without it, MDuplex 0x300 gives 20051 and 0x100 gives 20053.
  if ((p.UnitDuplex & 1) || (pContext->OptionTray & 4)) {
    Append(t, 20045, kCheckLabel);
    if (p.MDuplex & 0x100) {
      Append(t, p.Booklet == 1 ? 20052 : (p.MDuplex & 0x200) ? 20051 : 20053, kCheckEndLine);
    } else {
      Append(t, 20050, kCheckEndLine);
    }
  }
  AppendOnOff(t, 10627, (p.WMark & 1) != 0);
  AppendOnOff(t, 10628, (p.bImageProcess & 1) != 0);
  AppendOnOff(t, 10629, (p.bImageProcess & 2) != 0);
  AppendJobSpooling(t, pContext, pPriv);
  AppendOnOff(t, 10529, p.Economy != 0);
  // The default list in ReadDeviceList holds both 3 and 4, so a printer without a list of its own
  // gets both of these rows.
  if (IsDeviceFunctionListed(pContext, 3)) AppendSleepTime(t, pPriv);
  if (IsDeviceFunctionListed(pContext, 4)) AppendOnOff(t, 10334, p.StatusMonitor != 0);
  AppendOnOff(t, 10349, (p.DtWmarkFlag & 0x80) != 0);
  AppendOnOff(t, 20001, p.UseCalibData != 0);

  // Appends after the failure added nothing, so the partial text is dropped. The flag is set again
  // after the reset, which would otherwise erase the reason.
  if (t->bFailed) {
    if (t->pText != nullptr) HeapFree(GetProcessHeap(), 0, t->pText);
    *t = {};
    t->bFailed = TRUE;
    return FALSE;
  }
  if (hDlg != nullptr) SetDlgItemTextSafe(hDlg, kIdCheckSettingText, t->pText);
  return TRUE;
}

INT_PTR CALLBACK CheckSettingDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      auto* c = reinterpret_cast<UiContext*>(lParam);
      SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
      CenterDialog(hDlg);
      WCHAR title[kPieceChars] = {};
      GetWindowTextW(hDlg, title, kPieceChars);
      // The title without its "&".
      WCHAR* out = title;
      // Works in place: out advances no faster than in, so no character is overwritten before it
      // is read.
      for (const WCHAR* in = title; *in != 0; ++in)
        if (*in != u'&') *out++ = *in;
      *out = 0;
      SetWindowTextW(hDlg, title);
      HWND edit = GetDlgItem(hDlg, kIdCheckSettingText);
      // A limit of zero stands for the largest the edit control allows.
      SendMessageW(edit, EM_LIMITTEXT, 0, 0);
      int stop = kValueTabStop;
      // A single stop repeats every 140 dialog units, so the values line up after the tab that
      // ends each label.
      SendMessageW(edit, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
      CheckSettingText text{};
      if (c == nullptr || !BuildCheckSettingText(hDlg, c, &c->DevMode.dm, &c->DevMode.priv, &text)) {
        // Posted, not sent, so the dialog finishes its initialization first and then closes
        // through the WM_COMMAND case below.
        PostMessageW(hDlg, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
      }
      // The control has been given the text by now, and the buffer from AppendRaw belongs to this
      // caller.
      HeapFree(GetProcessHeap(), 0, text.pText);
      return TRUE;
    }
    case WM_COMMAND: return EndSupportDialog(hDlg, wParam);
    default: return FALSE;
  }
}
