// The Advanced page's page-setting tab: the scaling mode (off, fit to paper
// size, a free percentage, fit to the printable area), the output paper, and
// mirror and reverse printing. Scaling and N-up or booklet exclude each
// other; the tab asks before it resets them.
#include <string>

#include "advanced_internal.h"
#include "core/devmode_defaults.h"
#include "core/settings_ini.h"
#include "pages/controls.h"
#include "pages/toolkit.h"
#include "win32/strings.h"

namespace {

// Keeps the tab's controls and the scaling, paper and image fields of the settings in step, in
// both directions. InitPageSettingTab has to fill the output paper list before
// ShowPageSettingSettings selects an entry in it, and EnablePageSettingControls then greys what
// the mode, the permission and the layout lock rule out. Input comes back through
// PageSettingCommand and PageSettingSpin, which write the fields and refresh what depends on them.
// Changes that concern the Basic page are left as bits in PageChangeFlags, which its RefreshPage
// reads.
constexpr int kMinPercent = 25, kMaxPercent = 400;
constexpr DWORD kFreeMarkBit = 0x40;

bool Free(const UiContext* c) { return !IsLayoutLockInForce(c); }
void RepaintPreview(HWND hwnd) { InvalidateRect(GetDlgItem(hwnd, kIdPsPreview), nullptr, TRUE); }
// Any value other than 0, 1 and 2 maps to the printable-area button, so a stored mode out of range
// still checks a button.
int ModeRadio(int mode) { return mode == 0 ? kIdPsOff : mode == 1 ? kIdPsFit : mode == 2 ? kIdPsFree : kIdPsFitPrintable; }

// Papers 3, 8 and 12 cannot be printed as they are: the output paper is
// printed instead.
void ReplaceOversizedPaper(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  if (dm.dmPaperSize != 3 && dm.dmPaperSize != 8 && dm.dmPaperSize != 12) return;
  // dmPaperSize and paper_NT hold the same paper and have to change together.
  dm.dmPaperSize = p.FitPaperSize_NT;
  p.paper_NT = p.FitPaperSize_NT;
  SetPaperSizeLabel(hwnd, dm.dmPaperSize, &p, kIdPsDocLabel);
  // Bit 0x20 makes the Basic page's RefreshPage rebuild its paper list and select the new paper.
  c->PageChangeFlags |= 0x20;
}

void ResetNup(HWND hwnd, UiContext* c) {
  c->DevMode.priv.MultiPage = 1;
  c->DevMode.priv.Booklet = 0;
  CheckItem(hwnd, kIdDBooklet, false);
  // 0x4060 is 0x4000, 0x40 and 0x20: RefreshPage refills the duplex list, reselects N-up with its
  // page order, and refills the paper list.
  c->PageChangeFlags |= 0x4060;
}

void ShowPercent(HWND hwnd, int value) {
  SetDlgItemTextSafe(hwnd, kIdPsPercent, QvFormatStringW(u"%d", value).c_str());
}

// N-up or booklet against a scaling mode: FALSE when the user keeps them.
bool ConfirmNupReset(HWND hwnd, UiContext* c, int clicked) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  WCHAR first[512] = {}, second[512] = {}, caption[128] = {};
  LoadResString(10460, first, 512);
  LoadResString(10497, second, 512);
  LoadResString(10459, caption, 128);
  const std::u16string text = std::u16string(first) + second;
  if (MessageBoxW(hwnd, text.c_str(), caption, MB_OKCANCEL) == IDOK) {
    ResetNup(hwnd, c);
    return true;
  }
  // The click has already moved the check mark while p.Scaling still holds the old mode, so the
  // clicked button is cleared and the old mode's button gets the check and the focus back.
  CheckItem(hwnd, clicked, false);
  CheckRadioInGroup(hwnd, kIdPsOff, kIdPsFitPrintable, ModeRadio(p.Scaling));
  SetFocus(GetDlgItem(hwnd, ModeRadio(p.Scaling)));
  return false;
}

}  // namespace

void SetFreeScalingMark(HWND hwnd, const UiContext* c) {
  WCHAR text[128] = {};
  if (GetDlgItem(hwnd, kIdPsFree) == nullptr) return;
  GetDlgItemTextW(hwnd, kIdPsFree, text, 128);
  std::u16string caption = text;
  // The star is looked for first so that repeated calls neither stack stars nor cut a letter. With
  // the bit set, "Free" becomes "*Free", and a second call changes nothing.
  const bool marked = !caption.empty() && caption[0] == u'*';
  if ((c->DevMode.priv.DeviceFunctionFlags & kFreeMarkBit) && !marked) caption.insert(0, 1, u'*');
  else if (!(c->DevMode.priv.DeviceFunctionFlags & kFreeMarkBit) && marked) caption.erase(0, 1);
  else return;
  SetDlgItemTextSafe(hwnd, kIdPsFree, caption.c_str());
}

void InitPageSettingTab(HWND hwnd, UiContext* c) {
  FillOutputPaperSizeCombo(hwnd, kIdPsOutput, c);
  SetFreeScalingMark(hwnd, c);
}

void ShowPageSettingLabels(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  SetPaperSizeLabel(hwnd, c->DevMode.dm.dmPaperSize, &p, kIdPsDocLabel);
  // Only mode 1 has an output paper to name, so the label is emptied in the other modes.
  if (p.Scaling == 1)
    SetPaperSizeLabel(hwnd, p.FitPaperSize_NT, &p, kIdPsOutputLabel);
  else
    SetDlgItemTextSafe(hwnd, kIdPsOutputLabel, u"");
}

void ShowPageSettingSettings(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  CheckRadioInGroup(hwnd, kIdPsOff, kIdPsFitPrintable, ModeRadio(p.Scaling));
  // The new text can raise EN_CHANGE. PageSettingCommand then finds the value equal to ScalingSize
  // and stops, as long as it lies within 25 to 400.
  ShowPercent(hwnd, p.ScalingSize);
  SendDlgItemMsg(hwnd, kIdPsSpin, MUM_SETPOS, p.ScalingSize, 0);
  SelectComboByData(GetDlgItem(hwnd, kIdPsOutput), p.FitPaperSize_NT, FALSE, 0);
  ShowPageSettingLabels(hwnd, c);
  CheckItem(hwnd, kIdPsMirror, p.bImageProcess & 1);
  CheckItem(hwnd, kIdPsReverse, p.bImageProcess & 2);
}

void EnablePageSettingControls(HWND hwnd, UiContext* c) {
  const bool allowed = c->bPermission != 0, free = Free(c);
  const BYTE mode = c->DevMode.priv.Scaling;
  for (int id : {2087, 2089, int{kIdPsPreview}, 2104}) EnableItem(hwnd, id, false);
  for (int id : {int{kIdPsScalingLabel}, int{kIdPsMirror}, int{kIdPsReverse}, int{kIdPsDefault}})
    EnableItem(hwnd, id, allowed);
  // The layout lock closes the scaling controls only; mirror, reverse and the default button
  // depend on the permission alone.
  EnableDlgItemRange(hwnd, kIdPsOff, kIdPsFitPrintable, allowed && free ? TRUE : FALSE);
  // The output paper is open in mode 1 and the percentage in mode 2, so this has to run again
  // after each change of mode.
  EnableDlgItemRange(hwnd, 2097, kIdPsOutput, allowed && free && mode == 1 ? TRUE : FALSE);
  EnableDlgItemRange(hwnd, 2099, kIdPsSpin, allowed && free && mode == 2 ? TRUE : FALSE);
}

// The spinner's move: TRUE when it was the page's.
BOOL PageSettingSpin(HWND hwnd, HWND spin, UiContext* c) {
  // FALSE tells the caller that the scroll came from another control.
  if (spin == nullptr || spin != GetDlgItem(hwnd, kIdPsSpin)) return FALSE;
  int pos = static_cast<int>(SendMessageW(spin, MUM_GETPOS, 0, 0));
  if (pos == 0) return TRUE;
  // A position of 10 becomes 25 and one of 500 becomes 400; 0 was dropped above and is not
  // clamped.
  pos = pos < kMinPercent ? kMinPercent : pos > kMaxPercent ? kMaxPercent : pos;
  PRIVDEVMODE& p = c->DevMode.priv;
  if (pos == p.ScalingSize) return TRUE;
  // Stored before the text is shown, so that the EN_CHANGE this may raise finds nothing new.
  p.ScalingSize = static_cast<WORD>(pos);
  ShowPercent(hwnd, pos);
  SetFocus(GetDlgItem(hwnd, kIdPsPercent));
  EnablePageSettingControls(hwnd, c);
  RepaintPreview(hwnd);
  SendChanged(hwnd);
  return TRUE;
}

// FALSE means the id is not one of this tab's. A case that ends in break goes on to SendChanged,
// while one that returns TRUE does not.
BOOL PageSettingCommand(HWND hwnd, int id, int code, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case kIdPsOff:
    case kIdPsFitPrintable:
      if (code != BN_CLICKED) return TRUE;
      if (p.Scaling == 1) ReplaceOversizedPaper(hwnd, c);
      // ScalingPrevious keeps the last choice of 0 or 3, and the Basic page goes back to it when
      // N-up or the booklet ends a scaling mode.
      p.Scaling = p.ScalingPrevious = id == kIdPsOff ? 0 : 3;
      p.ScalingSize = 100;
      ShowPercent(hwnd, 100);
      SetDlgItemTextSafe(hwnd, kIdPsOutputLabel, u"");
      EnablePageSettingControls(hwnd, c);
      RepaintPreview(hwnd);
      return TRUE;
    case kIdPsFit:
    case kIdPsFree:
      if (code != BN_CLICKED) return TRUE;
      if (id == kIdPsFree && p.Scaling == 1) ReplaceOversizedPaper(hwnd, c);
      if (p.MultiPage != 1) {
        // The button of the current mode is still checked, so the mode was not changed and no
        // question is needed.
        if (IsChecked(hwnd, ModeRadio(p.Scaling))) return TRUE;
        if (!ConfirmNupReset(hwnd, c, id)) return TRUE;
      }
      if (id == kIdPsFit) {
        p.Scaling = 1;
        p.ScalingSize = 100;
        SetPaperSizeLabel(hwnd, p.FitPaperSize_NT, &p, kIdPsOutputLabel);
      } else {
        p.Scaling = 2;
        SetDlgItemTextSafe(hwnd, kIdPsOutputLabel, u"");
      }
      EnablePageSettingControls(hwnd, c);
      RepaintPreview(hwnd);
      break;
    case kIdPsOutput: {
      if (code != CBN_SELCHANGE) return TRUE;
      const HWND combo = GetDlgItem(hwnd, kIdPsOutput);
      const LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
      if (sel < 0) return TRUE;
      p.FitPaperSize_NT = static_cast<SHORT>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
      SetPaperSizeLabel(hwnd, p.FitPaperSize_NT, &p, kIdPsOutputLabel);
      break;
    }
    case kIdPsPercent: {
      if (code != EN_CHANGE) return TRUE;
      WCHAR text[16] = {};
      GetDlgItemTextW(hwnd, kIdPsPercent, text, 16);
      long value = 0;
      bool number = text[0] != 0;
      for (const WCHAR* s = text; *s != 0 && number; ++s) {
        // The value stops growing at 100000 or more, so a long entry cannot overflow: 1234567 is
        // read as 123456 and then clamped to 400.
        if (*s < u'0' || *s > u'9') number = false;
        else if (value < 100000) value = value * 10 + (*s - u'0');
      }
      // Empty text or any character that is not a digit counts as 100.
      if (!number) value = 100;
      if (value < kMinPercent || value > kMaxPercent) {
        value = value < kMinPercent ? kMinPercent : kMaxPercent;
        c->PageChangeFlags |= 0x80;
      }
      // Ends the round trip between the edit field and the spinner once both agree.
      if (value == p.ScalingSize) return TRUE;
      p.ScalingSize = static_cast<WORD>(value);
      SendDlgItemMsg(hwnd, kIdPsSpin, MUM_SETPOS, static_cast<WPARAM>(value), 0);
      RepaintPreview(hwnd);
      break;
    }
    case kIdPsMirror:
    case kIdPsReverse: {
      const BYTE bit = id == kIdPsMirror ? 1 : 2;
      // Each box owns one bit: with mirror on (1), checking reverse gives 3, and clearing mirror
      // then leaves 2.
      p.bImageProcess = IsChecked(hwnd, id) ? (p.bImageProcess | bit) : (p.bImageProcess & ~bit);
      RepaintPreview(hwnd);
      break;
    }
    case kIdPsDefault: {
      if (code != BN_CLICKED) return TRUE;
      if (Free(c)) {
        p.Scaling = 3;
        p.ScalingSize = 100;
        p.FitPaperSize_NT = IsMetricLocale() ? DMPAPER_A4 : DMPAPER_LETTER;
      }
      p.bImageProcess = 0;
      WCHAR ini[MAX_PATH] = {};
      // Runs after the built-in values are set, so whatever it writes replaces them; the mode is
      // therefore examined only afterwards.
      if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniScaling(&dm, &p, ini);
      if (p.Scaling == 2) {
        ReplaceOversizedPaper(hwnd, c);
        if (p.MultiPage != 1) ResetNup(hwnd, c);
      } else if (p.Scaling == 1) {
        // Fit to paper keeps an oversized paper, since the output paper takes care of it; only
        // N-up and booklet have to go.
        if (p.MultiPage != 1) ResetNup(hwnd, c);
      } else {
        if (p.Scaling > 3) {
          // A mode above 3 has no button of its own and falls back to the printable area at 100
          // percent.
          p.Scaling = 3;
          p.ScalingSize = 100;
        }
        ReplaceOversizedPaper(hwnd, c);
      }
      ShowPageSettingSettings(hwnd, c);
      EnablePageSettingControls(hwnd, c);
      RepaintPreview(hwnd);
      break;
    }
    default: return FALSE;
  }
  SendChanged(hwnd);
  return TRUE;
}
