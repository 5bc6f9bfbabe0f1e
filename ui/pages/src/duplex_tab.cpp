// The Advanced page's duplex tab: two-sided printing with the duplex unit or
// by hand, the flip edge, the binding offset and booklet printing, which
// keeps duplex, the N-up setting, the paper, the scaling and the other-pages
// tray consistent and tells the other pages through PageChangeFlags.
#include <string>

#include "advanced_internal.h"
#include "core/devmode_defaults.h"
#include "core/outputblock.h"
#include "core/settings_ini.h"
#include "pages/toolkit.h"
#include "win32/strings.h"

namespace {

// Translates clicks and typing on the duplex tab into the private and public DEVMODE fields and
// brings the controls back in line with them. DuplexTabCommand receives each command, changes the
// settings directly or through BookletOn, BookletOff and SetFlipType, and then in most cases calls
// EnableDuplexControls, which also corrects settings that no longer fit together. The state lives
// in the UiContext: the MDuplex word, Booklet, MultiPage and its saved copy BkMultiPage, and MEdge
// with its unit bit in MBind. Handled changes end in SendChanged, while refused or unfinished
// input returns before it.
constexpr WORD kDuplexOn = 0x100;
// MDuplex packs three things: bit 0x100 for duplex on, bit 0x200 for the unit instead of by hand,
// and the flip type 0 to 5 in the low byte. 0x304 is duplex on, by the unit, type 4.
constexpr WORD kDuplexUnit = 0x200;
constexpr BYTE kBindInch = 0x1;
constexpr BYTE kBindOn = 0x2;
// Both limits are the same length: 203.2 mm and 8.00 inch. Change them together, or a value
// accepted in one unit is refused after a switch to the other.
constexpr WORD kMaxTenthsMm = 2032;
constexpr WORD kMaxHundredthsInch = 800;

bool UnitInstalled(const UiContext* c) {
  return (c->DevMode.priv.Accessories & 4) || (c->DevMode.priv.UnitDuplex & 1);
}
bool DriverDuplex(const UiContext* c) { return (c->ProcessorInfo.dwCapabilityMask & kStepManualDuplex) != 0; }
bool DriverBooklet(const UiContext* c) { return (c->ProcessorInfo.dwCapabilityMask & kStepBooklet) != 0; }
// Booklet needs both driver steps. Under the layout lock MultiPage may not be changed, so booklet
// is then possible only if it is 2 already.
bool BookletAllowed(const UiContext* c) {
  return DriverDuplex(c) && DriverBooklet(c) && (!IsLayoutLockInForce(c) || c->DevMode.priv.MultiPage == 2);
}
bool Inches(const UiContext* c) { return (c->DevMode.priv.MBind & kBindInch) != 0; }
WCHAR Separator(const UiContext* c) { return c->DecimalSeparator != 0 ? c->DecimalSeparator : u'.'; }

// A value with one decimal (tenths) or two (hundredths), trailing zeros of
// the decimals dropped down to one.
std::u16string FormatOffset(const UiContext* c, int value, bool hundredths) {
  // 125 hundredths give "1.25", 120 give "1.2" and 800 give "8.0"; the two-digit format keeps the
  // zero in 5 hundredths, "0.05".
  const int den = hundredths ? 100 : 10;
  std::u16string text = QvFormatStringW(u"%d", value / den);
  std::u16string decimals = QvFormatStringW(hundredths ? u"%02d" : u"%d", value % den);
  while (decimals.size() > 1 && decimals.back() == u'0') decimals.pop_back();
  text += Separator(c);
  return text + decimals;
}

// The edit's text in the unit's decimals; -1 when it is no number in range.
int ParseOffset(const UiContext* c, const std::u16string& text, bool hundredths) {
  const int places = hundredths ? 2 : 1;
  const int max = hundredths ? kMaxHundredthsInch : kMaxTenthsMm;
  if (text.empty() || text.size() > 15) return -1;
  long value = 0;
  int decimals = -1;
  for (char16_t ch : text) {
    // A second separator is refused. From the first one on, decimals counts the digits that
    // follow; until then it stays -1.
    if (ch == Separator(c)) {
      if (decimals >= 0) return -1;
      decimals = 0;
      continue;
    }
    if (ch < u'0' || ch > u'9') return -1;
    if (decimals >= 0 && ++decimals > places) return -1;
    value = value * 10 + (ch - u'0');
    // Stopping here keeps long digit strings from overflowing value before the range check at the
    // end.
    if (value > 100000) return -1;
  }
  // Pads missing decimals so that the result is in whole units: "1.5" in hundredths is collected
  // as 15 with one decimal and becomes 150, and "12" in tenths becomes 120.
  for (int d = decimals < 0 ? 0 : decimals; d < places; ++d) value *= 10;
  return value <= max ? static_cast<int>(value) : -1;
}

// Rounds to nearest for a non-negative a and a positive b: 127 tenths of a mm are 12700 / 254 = 50
// hundredths of an inch, and 50 back are 12700 / 100 = 127.
int RoundDiv(int a, int b) { return (a * 2 + b) / (2 * b); }

// MEdge is stored in tenths of a millimetre whichever unit is shown, so inches are worked out only
// for display.
void ShowOffset(HWND hwnd, UiContext* c) {
  const bool inch = Inches(c);
  const WORD edge = c->DevMode.priv.MEdge;
  const int shown = inch ? RoundDiv(edge * 100, 254) : edge;
  SetDlgItemTextSafe(hwnd, kIdDOffset, FormatOffset(c, shown, inch).c_str());
  SetDlgItemTextSafe(hwnd, kIdDLimit, FormatOffset(c, inch ? kMaxHundredthsInch : kMaxTenthsMm, inch).c_str());
}

void OffsetMessage(HWND hwnd) {
  WCHAR text[512] = {}, caption[128] = {};
  LoadResString(20000, text, 512);
  GetDlgItemTextW(hwnd, kIdDBinding, caption, 128);
  PlainLabelText(caption);
  MessageBoxW(hwnd, text, caption, MB_ICONERROR);
}

std::u16string ItemText(HWND hwnd, int id) {
  // Room for 15 characters and the terminator, the same length that ParseOffset accepts.
  WCHAR text[16] = {};
  GetDlgItemTextW(hwnd, id, text, 16);
  return text;
}

void RepaintPicture(HWND hwnd) { InvalidateRect(GetDlgItem(hwnd, kIdDPicture), nullptr, TRUE); }

// Acts only on a paper that duplex refuses, and writes the replacement to the public and the
// private field so that the two agree.
void ForceBookletPaper(UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  if (IsPaperAllowedForDuplex(dm.dmPaperSize, &c->DevMode.priv)) return;
  const short paper = IsMetricLocale() ? DMPAPER_A4 : DMPAPER_LETTER;
  dm.dmPaperSize = paper;
  c->DevMode.priv.paper_NT = paper;
}

int CheckedFlip(HWND hwnd) {
  for (int id = kIdDFlipFirst; id <= kIdDFlipLast; ++id)
    if (IsChecked(hwnd, id)) return id;
  return 0;
}

void CheckFlip(HWND hwnd, int id) { CheckRadioInGroup(hwnd, kIdDFlipFirst, kIdDFlipLast, id); }

// Replaces the low byte and keeps the on and unit bits. The type has to be stored first because
// DuplexFromType reads it back from MDuplex. Duplex by hand is reported as simplex in dmDuplex,
// since the device itself prints one side.
void SetFlipType(UiContext* c, int type) {
  PRIVDEVMODE& p = c->DevMode.priv;
  p.MDuplex = static_cast<WORD>((p.MDuplex & 0xFF00) | type);
  c->DevMode.dm.dmDuplex = (p.MDuplex & kDuplexOn) && (p.MDuplex & kDuplexUnit) ? DuplexFromType(&c->DevMode.dm, &p)
                                                                                : DMDUP_SIMPLEX;
}

// Gives back the N-up value that BookletOn saved, except under the layout lock, where BookletOn
// saved none.
void BookletOff(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  p.Booklet = 0;
  if (!IsLayoutLockInForce(c)) p.MultiPage = static_cast<LONG>(p.BkMultiPage);
  c->PageChangeFlags |= 0x4060;
}

// Booklet on: scaling off first (after asking), a long edge, 2-up, a paper
// that duplex takes and the first tray for every page. FALSE after Cancel.
bool BookletOn(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  // Notes the flip radio before the question is asked; with none checked the first one counts.
  const int noted = CheckedFlip(hwnd) != 0 ? CheckedFlip(hwnd) : kIdDFlipFirst;
  if (p.Scaling != 0 && p.Scaling != 3) {
    WCHAR first[512] = {}, second[512] = {}, caption[128] = {};
    LoadResString(10495, first, 512);
    LoadResString(10498, second, 512);
    LoadResString(10494, caption, 128);
    const std::u16string text = std::u16string(first) + second;
    if (MessageBoxW(hwnd, text.c_str(), caption, MB_OKCANCEL) != IDOK) {
      // Cancel takes back the check mark. No DEVMODE field or change flag has been touched yet, so
      // there is nothing else to undo.
      CheckItem(hwnd, kIdDBooklet, false);
      return false;
    }
    p.Scaling = p.ScalingPrevious == 3 ? 3 : 0;
    CheckRadioInGroup(hwnd, kIdPsOff, kIdPsFitPrintable, kIdPsOff + p.Scaling);
    // Posted, not sent, so the scaling radio's own command is handled after this one has finished.
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kIdPsOff + p.Scaling, BN_CLICKED), 0);
  }
  if (p.Booklet != 1) {
    p.Booklet = 1;
    // Saved only on the change from off to on. With booklet already on, MultiPage is 2 and saving
    // it again would lose the user's earlier N-up value.
    if (!IsLayoutLockInForce(c)) p.BkMultiPage = static_cast<DWORD>(p.MultiPage);
  }
  c->PageChangeFlags |= 0x4000;
  // Booklet keeps type 3 and turns the others into type 0; DuplexFromType maps both to
  // DMDUP_VERTICAL. A checked type 4, for example, becomes 0.
  const int flip = noted == kIdDFlipFirst + 3 ? noted : kIdDFlipFirst;
  CheckFlip(hwnd, flip);
  SetFlipType(c, flip - kIdDFlipFirst);
  p.MultiPage = 2;
  c->PageChangeFlags |= 0x40;
  ForceBookletPaper(c);
  c->PageChangeFlags |= 0x20;
  p.AnotherTray = 7;
  p.TraySeparateMode = 0;
  c->PageChangeFlags |= 0x1;
  return true;
}

}  // namespace

// Types 0 and 3 bind on the vertical edge and 1 and 4 on the horizontal one. Types 2 and 5 depend
// on the effective orientation: horizontal for landscape (2), vertical otherwise. For an unknown
// type the current dmDuplex is returned unchanged.
short DuplexFromType(const DEVMODEW* dm, const PRIVDEVMODE* p) {
  switch (p->MDuplex & 0xFF) {
    case 0:
    case 3: return DMDUP_VERTICAL;
    case 1:
    case 4: return DMDUP_HORIZONTAL;
    case 2:
    case 5: return GetEffectiveOrientation(dm, p) == 2 ? DMDUP_HORIZONTAL : DMDUP_VERTICAL;
    default: return dm->dmDuplex;
  }
}

// Without the unit tabs there is no choice between unit and hand, so the main check box takes over
// the manual radio's caption. The controls below then shift by the distance that puts the booklet
// box on the manual radio's row.
void LayoutDuplexTab(HWND hwnd, UiContext* c) {
  if (HasDuplexUnitTabs(c) || GetDlgItem(hwnd, kIdDManual) == nullptr) return;
  WCHAR caption[128] = {};
  GetDlgItemTextW(hwnd, kIdDManual, caption, 128);
  SetDlgItemTextSafe(hwnd, kIdDDuplex, caption);
  const int dy = ItemRect(hwnd, kIdDManual).top - ItemRect(hwnd, kIdDBooklet).top;
  for (int id = kIdDTypeLabel; id <= kIdDInch; ++id) MoveItemBy(hwnd, id, 0, dy);
  for (int id : {kIdDLockIcon, kIdDBooklet, kIdDSeparator1, kIdDSeparator2}) MoveItemBy(hwnd, id, 0, dy);
}

void SetFlipCaptions(HWND hwnd, UiContext* c) {
  static constexpr int kRadios[6] = {2041, 2044, 2042, 2045, 2043, 2046};
  static constexpr UINT kNormal[6] = {10480, 10481, 10482, 10483, 10484, 10485};
  static constexpr UINT kTurned[6] = {10482, 10483, 10481, 10480, 10484, 10485};
  const bool landscape = GetEffectiveOrientation(&c->DevMode.dm, &c->DevMode.priv) == 2;
  // Landscape and booklet each swap the edges, so both together cancel out: a portrait booklet
  // uses the turned captions, a landscape booklet the normal ones.
  const bool turned = landscape != (c->DevMode.priv.Booklet == 1);
  for (int i = 0; i < 6; ++i) {
    WCHAR text[128] = {};
    if (LoadResString(turned ? kTurned[i] : kNormal[i], text, 128) > 0) SetDlgItemTextSafe(hwnd, kRadios[i], text);
  }
  // Fresh captions bring their mnemonics along. While another tab is up they are masked again;
  // ShowDuplexTab restores them.
  if (CurrentTabKind(c) != kTabDuplex) MaskMnemonicRange(hwnd, kIdDFrame, kIdDBooklet);
}

void ShowDuplexSettings(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  CheckItem(hwnd, kIdDDuplex, p.MDuplex & kDuplexOn);
  CheckItem(hwnd, kIdDUnit, p.MDuplex & kDuplexUnit);
  CheckItem(hwnd, kIdDManual, !(p.MDuplex & kDuplexUnit));
  const int type = p.MDuplex & 0xFF;
  CheckFlip(hwnd, kIdDFlipFirst + (type > 5 ? 0 : type));
  // An unknown type should show no flip at all: the group call clears the other radios, then this
  // clears the first.
  if (type > 5) CheckItem(hwnd, kIdDFlipFirst, false);
  CheckItem(hwnd, kIdDBinding, p.MBind & kBindOn);
  CheckRadioInGroup(hwnd, kIdDMm, kIdDInch, Inches(c) ? kIdDInch : kIdDMm);
  ShowOffset(hwnd, c);
  CheckItem(hwnd, kIdDBooklet, p.Booklet == 1);
}

// Does more than enable: with duplex on and permission given, it also repairs paper, booklet and
// flip type in the DEVMODE. Call it after the settings have been changed, because it decides from
// them and not from the check marks.
void EnableDuplexControls(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  const bool unit = UnitInstalled(c);
  const bool permission = c->bPermission && (unit || DriverDuplex(c));
  const bool allowed = BookletAllowed(c);
  // The lock icon is due when the driver could do booklets and only the layout lock, with an N-up
  // value other than 2, prevents it.
  const bool iconDue = DriverDuplex(c) && DriverBooklet(c) && !allowed;
  bool active = p.Booklet == 1 && allowed;
  for (int id : {kIdDFrame, kIdDPicture, kIdDSeparator1, kIdDSeparator2}) EnableItem(hwnd, id, false);
  const bool on = (p.MDuplex & kDuplexOn) != 0;
  if (permission && on) {
    bool repaint = false;
    if (active && !IsPaperAllowedForDuplex(dm.dmPaperSize, &p)) {
      ForceBookletPaper(c);
      repaint = true;
    }
    if (p.Booklet == 1 && !active) {
      p.Booklet = 0;
      CheckItem(hwnd, kIdDBooklet, false);
      c->PageChangeFlags |= 0x4060;
      SetFlipCaptions(hwnd, c);
      repaint = true;
    }
    const int type = p.MDuplex & 0xFF;
    // An unknown type, or one that booklet cannot use, falls back to type 0.
    if (type > 5 || (active && type != 0 && type != 3)) {
      CheckFlip(hwnd, kIdDFlipFirst);
      SetFlipType(c, 0);
      repaint = true;
    }
    if (repaint) RepaintPicture(hwnd);
  }
  // Worked out again because the repairs above may have switched booklet off.
  active = p.Booklet == 1 && allowed;
  const bool live = permission && on;
  EnableItem(hwnd, kIdDDuplex, permission);
  EnableItem(hwnd, kIdDManual, live && DriverDuplex(c));
  EnableItem(hwnd, kIdDUnit, live && unit);
  for (int id : {int{kIdDTypeLabel}, 2041, 2044, int{kIdDBinding}}) EnableItem(hwnd, id, live);
  // With booklet active only 2041 and 2044 stay selectable, matching the types 0 and 3 it accepts.
  for (int id : {2042, 2043, 2045, 2046}) EnableItem(hwnd, id, live && !active);
  EnableDlgItemRange(hwnd, kIdDOffset, kIdDInch, live && (p.MBind & kBindOn) ? TRUE : FALSE);
  EnableItem(hwnd, kIdDDefault, permission);
  EnableItem(hwnd, kIdDBooklet, live && allowed);
  ShowWnd(GetDlgItem(hwnd, kIdDLockIcon), live && iconDue && CurrentTabKind(c) == kTabDuplex ? SW_SHOW : SW_HIDE);
}

void ShowDuplexTab(HWND hwnd, UiContext* c) {
  EnableDlgItemRange(hwnd, kIdDFrame, kIdDBooklet, TRUE);
  ShowDlgItemRange(hwnd, kIdDFrame, kIdDBooklet, SW_SHOW);
  RestoreMnemonicRange(hwnd, kIdDFrame, kIdDBooklet);
  ShowWnd(GetDlgItem(hwnd, kIdDLockIcon), SW_HIDE);
  // Has to follow the blanket enabling above, which also reached controls that should be grey.
  // Hiding the unit and manual radios comes last, since this call may enable them.
  EnableDuplexControls(hwnd, c);
  if (!HasDuplexUnitTabs(c)) {
    for (int id : {kIdDUnit, kIdDManual}) {
      ShowWnd(GetDlgItem(hwnd, id), SW_HIDE);
      EnableItem(hwnd, id, false);
      MaskDlgItemMnemonic(hwnd, id);
    }
  }
}

BOOL DuplexTabCommand(HWND hwnd, int id, int code, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case kIdDDuplex:
      if (IsChecked(hwnd, kIdDDuplex)) {
        p.MDuplex |= kDuplexOn;
        c->PageChangeFlags |= 0x4000;
        UpdateDuplexFromLayout(&dm, &p);
      } else {
        // Tested before the duplex bit and Booklet are cleared; afterwards nothing would show that
        // an N-up value is waiting to be restored.
        if (p.Booklet == 1 && (p.MDuplex & kDuplexOn) && !IsLayoutLockInForce(c))
          p.MultiPage = static_cast<LONG>(p.BkMultiPage);
        p.MDuplex &= ~kDuplexOn;
        dm.dmDuplex = DMDUP_SIMPLEX;
        p.Booklet = 0;
        CheckItem(hwnd, kIdDBooklet, false);
        SetFlipCaptions(hwnd, c);
        c->PageChangeFlags |= 0x4060;
      }
      EnableDuplexControls(hwnd, c);
      RepaintPicture(hwnd);
      break;
    case kIdDUnit: {
      const bool wasManual = IsChecked(hwnd, kIdDManual);
      p.MDuplex |= kDuplexUnit;
      if ((p.MDuplex & 0xFF) <= 5) dm.dmDuplex = DuplexFromType(&dm, &p);
      if (wasManual) {
        CheckItem(hwnd, kIdDManual, false);
        CheckItem(hwnd, kIdDUnit, true);
      }
      if (p.Booklet == 1) c->PageChangeFlags |= 0x20;
      c->PageChangeFlags |= 0x4000;
      EnableDuplexControls(hwnd, c);
      break;
    }
    case kIdDManual:
      dm.dmDuplex = DMDUP_SIMPLEX;
      p.MDuplex &= ~kDuplexUnit;
      if (p.Booklet == 1) c->PageChangeFlags |= 0x20;
      c->PageChangeFlags |= 0x4000;
      EnableDuplexControls(hwnd, c);
      break;
    case 2041:
    case 2042:
    case 2043:
    case 2044:
    case 2045:
    case 2046:
      SetFlipType(c, id - kIdDFlipFirst);
      RepaintPicture(hwnd);
      break;
    case kIdDBinding:
      p.MBind = IsChecked(hwnd, kIdDBinding) ? (p.MBind | kBindOn) : (p.MBind & ~kBindOn);
      EnableDuplexControls(hwnd, c);
      break;
    case kIdDOffset: {
      if (code != EN_UPDATE) return TRUE;
      const std::u16string text = ItemText(hwnd, kIdDOffset);
      // An empty edit is normal while the user is retyping, so it raises no message and MEdge
      // keeps its last value.
      if (text.empty()) return TRUE;
      const bool inch = Inches(c);
      const int value = ParseOffset(c, text, inch);
      if (value < 0) {
        OffsetMessage(hwnd);
        ShowOffset(hwnd, c);
        return TRUE;
      }
      // Back to tenths of a millimetre: 0.5 inch is parsed as 50 and stored as 127.
      p.MEdge = static_cast<WORD>(inch ? RoundDiv(value * 254, 100) : value);
      break;
    }
    case kIdDMm:
    case kIdDInch: {
      const bool toInch = id == kIdDInch;
      if (toInch == Inches(c)) return TRUE;
      // Still read in the old unit; the unit bit changes only once the text has proved valid.
      // MEdge is not written here, as only the shown text is converted.
      const int value = ParseOffset(c, ItemText(hwnd, kIdDOffset), Inches(c));
      if (value < 0) {
        OffsetMessage(hwnd);
        CheckRadioInGroup(hwnd, kIdDMm, kIdDInch, Inches(c) ? kIdDInch : kIdDMm);
        return TRUE;
      }
      const int shown = toInch ? RoundDiv(value * 100, 254) : RoundDiv(value * 254, 100);
      p.MBind = toInch ? (p.MBind | kBindInch) : (p.MBind & ~kBindInch);
      SetDlgItemTextSafe(hwnd, kIdDLimit,
                         FormatOffset(c, toInch ? kMaxHundredthsInch : kMaxTenthsMm, toInch).c_str());
      SetDlgItemTextSafe(hwnd, kIdDOffset, FormatOffset(c, shown, toInch).c_str());
      break;
    }
    case kIdDDefault: {
      // Remembered before the reset, so that the N-up value can be restored below if booklet was
      // on and the INI does not switch it on again.
      const bool both = (p.MDuplex & kDuplexOn) && p.Booklet == 1;
      p.MDuplex = UnitInstalled(c) ? kDuplexUnit : 0;
      p.MEdge = 0;
      p.MBind = IsMetricLocale() ? 0 : kBindInch;
      p.Booklet = 0;
      WCHAR ini[MAX_PATH] = {};
      if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniDuplex(&dm, &p, ini);
      if (both && !((p.MDuplex & kDuplexOn) && p.Booklet == 1) && !IsLayoutLockInForce(c))
        p.MultiPage = static_cast<LONG>(p.BkMultiPage);
      c->PageChangeFlags |= 0x4060;
      ShowDuplexSettings(hwnd, c);
      EnableDuplexControls(hwnd, c);
      RepaintPicture(hwnd);
      break;
    }
    case kIdDBooklet:
      if (IsChecked(hwnd, kIdDBooklet)) {
        if (!BookletOn(hwnd, c)) return TRUE;
      } else {
        BookletOff(hwnd, c);
      }
      // The captions depend on Booklet, so they are set after it has changed.
      SetFlipCaptions(hwnd, c);
      EnableDuplexControls(hwnd, c);
      RepaintPicture(hwnd);
      break;
    default: return FALSE;
  }
  SendChanged(hwnd);
  return TRUE;
}
