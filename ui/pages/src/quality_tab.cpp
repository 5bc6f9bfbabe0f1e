// The Advanced page's print-quality and colour tab: normal or fine quality,
// the colour mode, the rendering intent of the system's colour management,
// the gray and black enhancements and the tab's Default.
#include <cstring>
#include <string>

#include "advanced_internal.h"
#include "core/desc.h"
#include "custom_colour.h"
#include "core/outputblock.h"
#include "core/settings_ini.h"
#include "pages/toolkit.h"
#include "win32/process.h"
#include "core/printerdata.h"
#include "win32/files.h"
#include "win32/shell.h"
#include "win32/strings.h"

namespace {

// Moves the print-quality and colour settings between the private DEVMODE and the tab's controls.
// InitQualityTab fills the texts, ShowQualitySettings copies settings to controls, ShowQualityTab
// reveals and arranges them, and QualityTabCommand writes the user's changes back. The label and
// the enabling read the radio buttons rather than the settings, so the radios must be set before
// UpdateColorModeLabel or EnableQualityControls runs. Commands that change a setting directly end
// in SendChanged, while those that open a dialog or a tool return before it.
constexpr WORD kUseApt = 0x80;
// kIdQModeNone is left out on purpose of the loops: ShowQualitySettings clears it separately, and
// UpdateColorModeLabel takes it when none of these is checked.
constexpr int kModeRadios[] = {kIdQModeNormal, kIdQModePhoto,  kIdQModeGraphics, kIdQModeVivid,
                               kIdQModeAuto,   kIdQModeWcs};

bool IsMono(const UiContext* c) { return c->DevMode.priv.ColorModeSetting == 1; }

// Unknown mode bytes show as normal, so a stored value without a radio still selects one. The
// settings byte itself is not changed by this.
int RadioOfColorMode(BYTE mode) {
  switch (mode) {
    case 1: return kIdQModeGraphics;
    case 2: return kIdQModePhoto;
    case 5: return kIdQModeVivid;
    case 6: return kIdQModeAuto;
    case 7: return kIdQModeWcs;
    case 255: return kIdQModeNone;
    default: return kIdQModeNormal;
  }
}

// The inverse of RadioOfColorMode. The -1 for other ids must not reach the BYTE cast in
// QualityTabCommand, where it would become 255, the value of kIdQModeNone; the case labels there
// admit only the seven ids handled here.
int ColorModeOfRadio(int id) {
  switch (id) {
    case kIdQModeGraphics: return 1;
    case kIdQModePhoto: return 2;
    case kIdQModeVivid: return 5;
    case kIdQModeAuto: return 6;
    case kIdQModeWcs: return 7;
    case kIdQModeNone: return 255;
    case kIdQModeNormal: return 0;
    default: return -1;
  }
}

void RepaintPicture(HWND hwnd) { InvalidateRect(GetDlgItem(hwnd, kIdQPicture), nullptr, TRUE); }

// Without the system's colour management 2024 and 2025 go and the controls
// below them move up; once.
void ApplyWcsLayout(HWND hwnd) {
  HWND wcs = GetDlgItem(hwnd, kIdQModeWcs);
  // The empty caption is the mark that the move was already made. Without it, each showing of the
  // tab would shift the controls up again.
  if (wcs == nullptr || GetWindowTextLengthW(wcs) == 0) return;
  // The shift is one radio row, measured before anything moves: tops of 160 and 180 give 20.
  const int dy = ItemRect(hwnd, kIdQModeNone).top - ItemRect(hwnd, kIdQModeWcs).top;
  SetWindowTextW(wcs, u"");
  for (int id : {kIdQModeWcs, kIdQIntent}) {
    EnableItem(hwnd, id, false);
    ShowWnd(GetDlgItem(hwnd, id), SW_HIDE);
  }
  for (int id : {kIdQModeNone, kIdQSetting, kIdQSeparator, kIdQImport, kIdQExport, kIdQImproveGray, kIdQEnhanceBlack})
    MoveItemBy(hwnd, id, 0, -dy);
}

// Starts the colour calibration tool with the language, model and port.
void StartCalibrationTool(HWND hwnd, const UiContext* c) {
  WCHAR model[257] = {};
  // A missing or empty model name is replaced, so the tool's second argument is not blank.
  if (!ReadPrinterDataString(c->hPrinter, u"ModelName", model, 256) || model[0] == 0) lstrcpynW(model, u"KR-7300ZE", 257);
  const std::u16string parameters = QvFormatStringW(u"%d ", c->DevMode.priv.ResourceLanguage) +
                                    QvQuoteArgument(model) + u" " + QvQuoteArgument(c->PortName);
  const std::u16string system = SystemFolder();
  if (system.empty()) return;
  // The full path keeps ShellExecuteW from searching other folders for the tool, and the same
  // folder becomes its working directory.
  const std::u16string folder = system + u"\\", tool = folder + u"qvcolorcal.exe";
  ShellExecuteW(hwnd, u"open", tool.c_str(), parameters.c_str(), folder.c_str(), SW_SHOW);
}

}  // namespace

// Maps the combo position to the stored intent; the order differs, so position 3 means intent 1.
// Any position outside 0 to 4, including the -1 of an empty selection, gives 256.
WORD IntentFromIndex(int index) {
  static constexpr WORD kIntents[] = {256, 0, 2, 1, 3};
  return index >= 0 && index < 5 ? kIntents[index] : 256;
}

// The inverse of IntentFromIndex: intent 1 gives position 3, and 256 or an unknown value gives
// position 0. Both tables must change together.
int IndexFromIntent(WORD intent) {
  switch (intent) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    case 3: return 4;
    default: return 0;
  }
}

BOOL CalibrationToolExists() {
  const std::u16string tool = SystemFile(u"qvcolorcal.exe");
  return !tool.empty() && FileExists(tool.c_str());
}

void InitQualityTab(HWND hwnd, UiContext* c) {
  HWND combo = GetDlgItem(hwnd, kIdQIntent);
  // Filling only an empty list lets the function run again without doubling the entries.
  if (combo != nullptr && SendMessageW(combo, CB_GETCOUNT, 0, 0) == 0) {
    for (UINT i = 0; i < 5; ++i) {
      WCHAR text[128] = {};
      // Strings 20077 to 20081 must follow the order of kIntents, because the selection is
      // translated by its position and not by the item data.
      LoadResString(20077 + i, text, 128);
      const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
      SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
    }
  }
  WCHAR caption[128] = {};
  // When no string loads, the caption of the dialog template stays. A caption set after
  // ApplyWcsLayout has run would make it move the controls again, so this belongs before the first
  // ShowQualityTab.
  if (LoadResString(GetOsStringId(), caption, 128) > 0) SetDlgItemTextSafe(hwnd, kIdQModeWcs, caption);
  (void)c;
}

void ShowQualitySettings(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  const bool apt = (p.CAPT & kUseApt) != 0;
  // One CAPT bit drives both the normal/fine pair and the separate check box.
  CheckRadioInGroup(hwnd, kIdQNormal, kIdQFine, apt ? kIdQFine : kIdQNormal);
  CheckItem(hwnd, kIdQAptButton, apt);
  CheckItem(hwnd, kIdQImproveGray, p.ImproveGray == 1);
  CheckItem(hwnd, kIdQEnhanceBlack, p.EnhanceBlack == 1);
  for (int id : kModeRadios) CheckItem(hwnd, id, false);
  CheckItem(hwnd, kIdQModeNone, false);
  const int wanted = RadioOfColorMode(p.ColorMode);
  // A template may lack the wanted radio; normal is then checked, while p.ColorMode keeps its
  // value.
  CheckItem(hwnd, GetDlgItem(hwnd, wanted) != nullptr ? wanted : kIdQModeNormal, true);
  SendDlgItemMsg(hwnd, kIdQIntent, CB_SETCURSEL, static_cast<WPARAM>(IndexFromIntent(p.RenderingIntent)), 0);
  // Comes after the radios are set, since the label copies the caption of the checked one.
  UpdateColorModeLabel(hwnd, c);
}

void UpdateColorModeLabel(HWND hwnd, UiContext* c) {
  WCHAR text[256] = {};
  if (IsMono(c)) {
    LoadResString(10581, text, 256);
  } else {
    int shown = kIdQModeNone;
    for (int id : kModeRadios)
      if (GetDlgItem(hwnd, id) != nullptr && IsChecked(hwnd, id)) {
        shown = id;
        break;
      }
    GetDlgItemTextW(hwnd, shown, text, 256);
    PlainLabelText(text);
    std::u16string plain = text;
    // Drops a bracketed remark and one space before it: "Vivid (strong)" is cut to "Vivid " and
    // then "Vivid". The empty test is needed because a caption may begin with the bracket.
    const size_t open = plain.find(u'(');
    if (open != std::u16string::npos) {
      plain.erase(open);
      if (!plain.empty() && plain.back() == u' ') plain.pop_back();
    }
    lstrcpynW(text, plain.c_str(), 256);
  }
  SetDlgItemTextSafe(hwnd, kIdQModeLabel, text);
}

void EnableQualityControls(HWND hwnd, UiContext* c) {
  const bool allowed = c->bPermission != 0;
  for (int id : {kIdQFrame, kIdQPicture, kIdQSeparator}) EnableItem(hwnd, id, false);
  for (int id : {kIdQNormal, kIdQFine, kIdQAptButton, kIdQQualityLabel, kIdQColorLabel, kIdQDefault, kIdQImport,
                 kIdQExport})
    EnableItem(hwnd, id, allowed);
  if (IsMono(c)) {
    // In monochrome the colour modes and both enhancements are closed, but the custom setting
    // stays open whatever radio is checked.
    EnableDlgItemRange(hwnd, kIdQModeNormal, kIdQModeNone, FALSE);
    EnableItem(hwnd, kIdQImproveGray, false);
    EnableItem(hwnd, kIdQEnhanceBlack, false);
    EnableItem(hwnd, kIdQSetting, allowed);
  } else {
    EnableDlgItemRange(hwnd, kIdQModeNormal, kIdQModeNone, allowed ? TRUE : FALSE);
    // The intent has a meaning only for the system's colour management, so its radio must be
    // checked as well as permission and colour system present.
    EnableItem(hwnd, kIdQIntent, allowed && c->bColorSystem == 1 && IsChecked(hwnd, kIdQModeWcs));
    // None, automatic and system colour management close the custom setting; normal, photo,
    // graphics and vivid leave it open.
    EnableItem(hwnd, kIdQSetting, allowed && !IsChecked(hwnd, kIdQModeNone) && !IsChecked(hwnd, kIdQModeAuto) &&
                                      !IsChecked(hwnd, kIdQModeWcs));
    EnableItem(hwnd, kIdQImproveGray, allowed);
    EnableItem(hwnd, kIdQEnhanceBlack, allowed);
  }
  if (!c->bCalibrationTool) EnableItem(hwnd, kIdQAdjust, false);
}

void ShowQualityTab(HWND hwnd, UiContext* c) {
  // Everything is enabled first, and EnableQualityControls then takes away what the permission and
  // the current mode forbid.
  EnableDlgItemRange(hwnd, kIdQFrame, kIdQExport, TRUE);
  EnableItem(hwnd, kIdQEnhanceBlack, true);
  if (c->bCalibrationTool) {
    ShowDlgItemRange(hwnd, kIdQFrame, kIdQExport, SW_SHOW);
  } else {
    // Without the calibration tool the ids between kIdQImproveGray and kIdQSeparator are left out
    // of the showing.
    ShowDlgItemRange(hwnd, kIdQFrame, kIdQImproveGray, SW_SHOW);
    ShowDlgItemRange(hwnd, kIdQSeparator, kIdQExport, SW_SHOW);
  }
  RestoreMnemonicRange(hwnd, kIdQFrame, kIdQExport);
  ShowWnd(GetDlgItem(hwnd, kIdQEnhanceBlack), SW_SHOW);
  RestoreDlgItemMnemonic(hwnd, kIdQEnhanceBlack);
  if (c->bColorSystem != 1) ApplyWcsLayout(hwnd);
  EnableQualityControls(hwnd, c);
  // Needed on every showing: the range calls above have shown and enabled these two again, and
  // ApplyWcsLayout does its hiding only once.
  if (c->bColorSystem != 1) {
    EnableItem(hwnd, kIdQModeWcs, false);
    EnableItem(hwnd, kIdQIntent, false);
    ShowWnd(GetDlgItem(hwnd, kIdQModeWcs), SW_HIDE);
    ShowWnd(GetDlgItem(hwnd, kIdQIntent), SW_HIDE);
  }
}

BOOL QualityTabCommand(HWND hwnd, int id, int code, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case kIdQNormal:
    case kIdQFine:
      UpdateColorModeLabel(hwnd, c);
      RepaintPicture(hwnd);
      p.CAPT = IsChecked(hwnd, kIdQFine) ? (p.CAPT | kUseApt) : (p.CAPT & ~kUseApt);
      break;
    case kIdQAptButton:
      p.CAPT = IsChecked(hwnd, kIdQAptButton) ? (p.CAPT | kUseApt) : (p.CAPT & ~kUseApt);
      break;
    case kIdQModeNormal:
    case kIdQModePhoto:
    case kIdQModeGraphics:
    case kIdQModeVivid:
    case kIdQModeAuto:
    case kIdQModeWcs:
    case kIdQModeNone:
      // Only a click may store a mode; other notifications of the radio are reported as not
      // handled.
      if (code != BN_CLICKED) return FALSE;
      p.ColorMode = static_cast<BYTE>(ColorModeOfRadio(id));
      UpdateColorModeLabel(hwnd, c);
      EnableQualityControls(hwnd, c);
      RepaintPicture(hwnd);
      break;
    case kIdQIntent: {
      if (code != CBN_SELCHANGE) return TRUE;
      const int index = static_cast<int>(SendDlgItemMsg(hwnd, kIdQIntent, CB_GETCURSEL, 0, 0));
      p.RenderingIntent = IntentFromIndex(index);
      break;
    }
    case kIdQSetting: {
      // The dialog edits the row in place; anything but OK puts it back.
      if (code != BN_CLICKED) return TRUE;
      // The index is refreshed first so that the dialog edits the row of the current settings. An
      // index outside 0 to 11 uses row 0 for the backup and restore.
      p.ColorTableIndex = GetColorTableIndex(&c->DevMode.dm, &p);
      SHORT* row = p.ColorAdjustRows[p.ColorTableIndex >= 0 && p.ColorTableIndex < 12 ? p.ColorTableIndex : 0];
      SHORT copy[6];
      std::memcpy(copy, row, sizeof copy);
      if (DialogBoxFromTemplateId(hwnd, kCustomSettingTemplate, CustomSetting, c) != IDOK)
        std::memcpy(row, copy, sizeof copy);
      return TRUE;
    }
    case kIdQImport: {
      // Declared before the import so that it still exists when the error number is fetched.
      // Errors 11 and 12 give a warning, any other failure an error box.
      const ColorLibraryScope library(c);
      if (code == BN_CLICKED && ImportColorSettings(hwnd, c, &p, c->bUserDefault) < 0) {
        const int error = GetColorErrorMessageId(c);
        if (error == 11 || error == 12) {
          ShowMessage(hwnd, 10802, 10300, MB_OK | MB_ICONWARNING);
        } else {
          ShowMessage(hwnd, 10805, 10800, MB_OK | MB_ICONERROR);
        }
      }
      return TRUE;
    }
    case kIdQExport: {
      const ColorLibraryScope library(c);
      if (code == BN_CLICKED && ExportColorSettings(hwnd, c, &p) < 0) {
        if (GetColorErrorMessageId(c) == 24) {
          ShowMessage(hwnd, 10803, 10300, MB_OK | MB_ICONWARNING);
        } else {
          ShowMessage(hwnd, 10806, 10800, MB_OK | MB_ICONERROR);
        }
      }
      return TRUE;
    }
    case kIdQImproveGray: p.ImproveGray = IsChecked(hwnd, kIdQImproveGray) ? 1 : 0; break;
    case kIdQEnhanceBlack: p.EnhanceBlack = IsChecked(hwnd, kIdQEnhanceBlack) ? 1 : 0; break;
    case kIdQAdjust:
      if (code == BN_CLICKED && c->bCalibrationTool) StartCalibrationTool(hwnd, c);
      return TRUE;
    case kIdQDefault: {
      DEVMODEW& dm = c->DevMode.dm;
      // Order matters: built-in defaults first, then the INI may replace them, then the table
      // index is computed from the result. Only after that are the controls set and, from their
      // new state, enabled. ColorModeSetting is not reset here.
      p.CAPT = DescDefaultCapt(c->pDesc);
      p.DeviceByte = 2;
      dm.dmPrintQuality = static_cast<short>(DescDefaultResolution(c->pDesc));
      p.RenderingIntent = 256;
      p.ColorMode = 0;
      p.ImproveGray = 0;
      p.EnhanceBlack = 0;
      WCHAR ini[MAX_PATH] = {};
      if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniQuality(&dm, &p, ini);
      p.ColorTableIndex = GetColorTableIndex(&dm, &p);
      ShowQualitySettings(hwnd, c);
      EnableQualityControls(hwnd, c);
      RepaintPicture(hwnd);
      break;
    }
    default: return FALSE;
  }
  SendChanged(hwnd);
  return TRUE;
}
