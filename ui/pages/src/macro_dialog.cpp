// The Macro Setting dialog (125): save the document as a macro in the
// printer, or insert a stored macro into its pages. The IDs the printer
// holds and the names the user gave them come from the readback INI, which
// the dialog tidies as it reads.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "advanced_internal.h"
#include "core/usersettings.h"
#include "device_panels.h"
#include "pages/toolkit.h"
#include "readback.h"
#include "user/htmlhelp.h"
#include "win32/profile.h"
#include "win32/strings.h"

namespace {

// The radio pairs 5083/5084, 5086/5087 and 5089/5090 must stay consecutive, because
// CheckRadioButton clears the range between the two IDs it is given.
enum : int {
  kIdId = 5078,
  kIdName = 5081,
  kIdSave = 5082,
  kIdToMemory = 5083,
  kIdToStorage = 5084,
  kIdInsert = 5085,
  kIdAllPages = 5086,
  kIdOnePage = 5087,
  kIdPage = 5088,
  kIdTop = 5089,
  kIdEnd = 5090,
  kIdReset = 16,
  kIdHelp = 9,
};
// Bits of MacroFlags. A clear kToStorage means printer memory and a clear kOnePage means all
// pages. kSave and kInsert exclude each other, and the code that changes them keeps it so.
constexpr BYTE kToStorage = 0x01, kSave = 0x02, kOnePage = 0x10, kInsert = 0x20;
constexpr DWORD kKeepUnheldNames = 0x4000;

// Not null once help was opened from this dialog; CloseHelp uses it just to know whether there is
// something to close.
HWND g_macroHelp = nullptr;

// Null until OnInit has stored the context, which the dialog procedure relies on to pass over
// messages that come before WM_INITDIALOG.
UiContext* DialogContext(HWND hwnd) { return reinterpret_cast<UiContext*>(GetWindowLongPtrW(hwnd, DWLP_USER)); }

// Bit 0x01 must be set and bit 0x40 clear, so flags of 0x41 count as no storage.
bool HasStorageDevice(const PRIVDEVMODE* p) { return (p->StorageFlags & 0x01) && !(p->StorageFlags & 0x40); }

LRESULT AddItem(HWND combo, const std::u16string& text, LPARAM data) {
  const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
  return at;
}

// Gives -1 when no list entry is selected. The "undefined" name entry carries -1 as well, so both
// read as no ID.
LPARAM SelectedData(HWND hwnd, int id) {
  const LRESULT sel = SendDlgItemMsg(hwnd, id, CB_GETCURSEL, 0, 0);
  return sel < 0 ? -1 : static_cast<LPARAM>(SendDlgItemMsg(hwnd, id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
}

// A key of "MACROCONFIG": its ID and whether it carries the "B" of a name
// whose macro the printer did not hold.
bool ParseNameKey(const std::u16string& key, DWORD* id, bool* held) {
  size_t i = 0;
  *held = true;
  if (!key.empty() && (key[0] == u'B' || key[0] == u'b')) {
    *held = false;
    i = 1;
  }
  // One to nine digits are accepted, so the number is at most 999999999 and fits a DWORD. "B12"
  // gives ID 12 with held false, "12" gives 12 with held true, and a lone "B" fails.
  if (i >= key.size() || key.size() - i > 9) return false;
  DWORD v = 0;
  for (; i < key.size(); ++i) {
    if (key[i] < u'0' || key[i] > u'9') return false;
    v = v * 10 + static_cast<DWORD>(key[i] - u'0');
  }
  *id = v;
  return true;
}

// The common end of the start-up, with or without a readback. The lists must be filled before
// ShowMacroSettings, which picks the name that belongs to the selected ID.
void EndMacroReadback(HWND hwnd, UiContext* c) {
  KillTimer(hwnd, kReadbackTimerId);
  c->ReadbackState = 0;
  ReadMacroList(hwnd, c);
  EnableMacroControls(hwnd, &c->DevMode.priv, TRUE);
  ShowMacroSettings(hwnd, &c->DevMode.priv);
}

void OnInit(HWND hwnd, UiContext* c) {
  // Comes first because the messages that follow, the readback timer among them, fetch the context
  // from here.
  SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  CenterDialog(hwnd);
  // rfind with position 0 tests for a prefix, so "LPT1:" and "USB001" pass.
  const bool port = std::u16string(c->PortName).rfind(u"LPT", 0) == 0 || std::u16string(c->PortName).rfind(u"USB", 0) == 0;
  // If a readback starts, the controls stay disabled and the lists stay unfilled until OnTimer
  // sees it end. Otherwise the INI is used at once as it stands.
  if (port && c->bStatusMonitorAvailable && StartReadback(c, hwnd, ReadbackRequest::kMacros)) {
    EnableMacroControls(hwnd, &c->DevMode.priv, FALSE);
    return;
  }
  EndMacroReadback(hwnd, c);
}

void OnTimer(HWND hwnd, UiContext* c) {
  // EndMacroReadback sets the state to 0, so a timer message still in the queue after the end has
  // no effect.
  if (c->ReadbackState != 2) return;
  const ReadbackStatus status = ReadbackTick(c, hwnd, nullptr);
  // A missing atom, a tool that does not start or a timeout: the lists as
  // the readback INI holds them.
  if (status == ReadbackStatus::kEnded || status == ReadbackStatus::kFailed) EndMacroReadback(hwnd, c);
}

// The ID field: a signed number, or false.
bool ReadNumber(HWND hwnd, int id, long long* value) {
  // Takes an optional sign and then digits without blanks; an empty field or a lone sign fails,
  // and *value is then left unset. The page field is read with it too, and the callers check the
  // range.
  WCHAR text[32] = {};
  GetDlgItemTextW(hwnd, id, text, 32);
  const WCHAR* t = text;
  bool negative = false;
  if (*t == u'-' || *t == u'+') negative = *t++ == u'-';
  if (*t == 0) return false;
  long long v = 0;
  for (; *t != 0; ++t) {
    // Tested before the multiplication, so v can reach 10000000009 at most and stays far within a
    // long long.
    if (*t < u'0' || *t > u'9' || v > 1000000000) return false;
    v = v * 10 + (*t - u'0');
  }
  *value = negative ? -v : v;
  return true;
}

// False keeps the dialog open. With neither Save nor Insert chosen there is nothing to check, and
// the ID and name in the settings stay as they were.
bool OnOk(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  if (!(p.MacroFlags & (kSave | kInsert))) return true;
  long long id = 0;
  if (!ReadNumber(hwnd, kIdId, &id) || id < 0 || id > 32767) {
    ShowMessage(hwnd, 10096, 0, MB_ICONERROR);
    return false;
  }
  if ((p.MacroFlags & kSave) && ShowMessage(hwnd, 10305, 10300, MB_ICONQUESTION | MB_OKCANCEL) != IDOK) return false;
  // The page number counts just for inserting on one page, so otherwise a wrong entry in that
  // field does not block OK. The limit of 255 is what a BYTE holds.
  if ((p.MacroFlags & kInsert) && (p.MacroFlags & kOnePage)) {
    long long page = 0;
    if (!ReadNumber(hwnd, kIdPage, &page) || page < 1 || page > 255) {
      ShowMessage(hwnd, 10301, 0, MB_ICONERROR);
      return false;
    }
    p.MacroPage = static_cast<BYTE>(page);
  }
  WCHAR name[64] = {}, undefined[64] = {};
  GetDlgItemTextW(hwnd, kIdName, name, 64);
  LoadResString(10396, undefined, 64);
  std::memset(p.MacroName, 0, sizeof p.MacroName);
  // The "undefined" text stands for no name and is stored as an empty one. The memset before it
  // clears what is left of a longer earlier name.
  if (lstrcmpW(name, undefined) != 0) std::memcpy(p.MacroName, name, std::min<size_t>(lstrlenW(name), 19) * sizeof(WCHAR));
  p.MacroId = static_cast<DWORD>(id);
  return true;
}

// HH_CLOSE_ALL needs neither window nor file, and CallHtmlHelp passes it straight on. The handle
// is cleared first, so a second call returns early.
void CloseHelp() {
  if (g_macroHelp == nullptr) return;
  g_macroHelp = nullptr;
  CallHtmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
}

// Clicks write straight into the context's settings, and IDCANCEL takes none of them back here.
// Cases that change which controls apply end with break and reach EnableMacroControls; the others
// return.
void OnCommand(HWND hwnd, UiContext* c, int id, int code) {
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case kIdId:
      if (code == CBN_SELCHANGE) SelectComboByData(GetDlgItem(hwnd, kIdName), SelectedData(hwnd, kIdId), FALSE, -1);
      return;
    case kIdName:
      // The "undefined" entry has no ID, so choosing it leaves the ID field alone.
      if (code == CBN_SELCHANGE && SelectedData(hwnd, kIdName) != -1)
        SelectComboByData(GetDlgItem(hwnd, kIdId), SelectedData(hwnd, kIdName), FALSE, -1);
      return;
    case kIdSave:
    case kIdInsert: {
      const BYTE mine = id == kIdSave ? kSave : kInsert, other = id == kIdSave ? kInsert : kSave;
      // Toggles this action and, if it is now on, switches the other off. With Insert on (0x20), a
      // click on Save gives 0x22 and then 0x02.
      p.MacroFlags ^= mine;
      if (p.MacroFlags & mine) {
        p.MacroFlags &= static_cast<BYTE>(~other);
        CheckItem(hwnd, id == kIdSave ? kIdInsert : kIdSave, false);
      }
      CheckItem(hwnd, id, p.MacroFlags & mine);
      break;
    }
    case kIdToMemory:
    case kIdToStorage:
      CheckRadioButton(hwnd, kIdToMemory, kIdToStorage, id);
      p.MacroFlags = static_cast<BYTE>(id == kIdToStorage ? p.MacroFlags | kToStorage : p.MacroFlags & ~kToStorage);
      return;
    case kIdAllPages:
    case kIdOnePage:
      p.MacroFlags = static_cast<BYTE>(id == kIdOnePage ? p.MacroFlags | kOnePage : p.MacroFlags & ~kOnePage);
      if (id == kIdOnePage) SetFocus(GetDlgItem(hwnd, kIdPage));
      break;
    case kIdTop:
    case kIdEnd: p.MacroAtTop = id == kIdTop ? 1 : 0; return;
    case kIdReset:
      p.MacroId = 0;
      p.MacroPage = 1;
      // Zero flags mean no action, printer memory and all pages, which the check boxes and radio
      // buttons below are set to match.
      p.MacroFlags = 0;
      CheckItem(hwnd, kIdSave, false);
      CheckItem(hwnd, kIdInsert, false);
      CheckRadioButton(hwnd, kIdToMemory, kIdToStorage, kIdToMemory);
      CheckRadioButton(hwnd, kIdAllPages, kIdOnePage, kIdAllPages);
      SetDlgItemTextSafe(hwnd, kIdId, u"0");
      SetDlgItemTextSafe(hwnd, kIdPage, u"1");
      break;
    case IDOK:
    case IDCANCEL:
      if (id == IDOK && !OnOk(hwnd, c)) return;
      // The readback is tied to this window and its timer, so it is cancelled before EndDialog.
      CancelReadback(c, hwnd);
      CloseHelp();
      EndDialog(hwnd, id);
      return;
    case kIdHelp:
      // A null result does not overwrite the handle, so a help window opened earlier is still
      // closed with the dialog.
      if (HWND help = CallHtmlHelp(hwnd, c->pHelpFile, HH_DISPLAY_TOPIC, 9553)) g_macroHelp = help;
      return;
    default: return;
  }
  EnableMacroControls(hwnd, &p, TRUE);
}

}  // namespace

// TRUE does not simply enable everything: the controls that belong to Save or Insert also follow
// MacroFlags. With 0x30 the insert group and the page field are on and the two targets are off, so
// it must run again after a flag changes.
void EnableMacroControls(HWND hwnd, const PRIVDEVMODE* p, BOOL enable) {
  const bool on = enable != FALSE, save = (p->MacroFlags & kSave) != 0, insert = (p->MacroFlags & kInsert) != 0;
  for (int id : std::initializer_list<int>{kIdId, kIdName, kIdSave, kIdInsert, IDOK, IDCANCEL, kIdHelp}) EnableItem(hwnd, id, on);
  EnableItem(hwnd, kIdToMemory, on && save);
  EnableItem(hwnd, kIdToStorage, on && save && HasStorageDevice(p));
  for (int id : {kIdAllPages, kIdOnePage, kIdTop, kIdEnd}) EnableItem(hwnd, id, on && insert);
  EnableItem(hwnd, kIdPage, on && insert && (p->MacroFlags & kOnePage));
}

void ShowMacroSettings(HWND hwnd, PRIVDEVMODE* p) {
  // Save wins when both actions are stored: 0x22 becomes 0x02. The corrections go into the
  // settings themselves and not just into the display.
  if (p->MacroFlags & kSave) p->MacroFlags &= static_cast<BYTE>(~kInsert);
  if (!HasStorageDevice(p)) p->MacroFlags &= static_cast<BYTE>(~kToStorage);
  if (p->MacroFlags & kInsert) p->MacroFlags &= static_cast<BYTE>(~kSave);
  CheckItem(hwnd, kIdSave, p->MacroFlags & kSave);
  CheckRadioButton(hwnd, kIdToMemory, kIdToStorage, (p->MacroFlags & kToStorage) ? kIdToStorage : kIdToMemory);
  CheckItem(hwnd, kIdInsert, p->MacroFlags & kInsert);
  CheckRadioButton(hwnd, kIdAllPages, kIdOnePage, (p->MacroFlags & kOnePage) ? kIdOnePage : kIdAllPages);
  CheckRadioButton(hwnd, kIdTop, kIdEnd, p->MacroAtTop == 1 ? kIdTop : kIdEnd);
  SetDlgItemTextSafe(hwnd, kIdPage, QvFormatStringW(u"%d", p->MacroPage).c_str());
  SelectComboByData(GetDlgItem(hwnd, kIdName), SelectedData(hwnd, kIdId), FALSE, -1);
  EnableMacroControls(hwnd, p, TRUE);
}

void ReadMacroList(HWND hwnd, UiContext* c) {
  // Bit 0x01 comes back below if the printer holds a macro, and bit 0x10 if a name was listed.
  c->MacroListFlags &= ~DWORD{0x11};
  HWND ids = GetDlgItem(hwnd, kIdId), names = GetDlgItem(hwnd, kIdName);
  SendMessageW(ids, CB_RESETCONTENT, 0, 0);
  std::vector<DWORD> held(kMaxMacroIds);
  std::vector<WCHAR> work(1024);
  // The buffer is offered at full size and then cut to the number of IDs returned.
  held.resize(ReadMacroIdList(c->hPrinter, held.data(), work.data()));
  LRESULT selected = 0;
  for (DWORD id : held) {
    const LRESULT at = AddItem(ids, QvFormatStringW(u"%u", id), static_cast<LPARAM>(id));
    if (id == c->DevMode.priv.MacroId) selected = at;
    c->MacroListFlags |= 0x01;
  }
  // Keeps the ID combo from being empty, so its field shows a number that OnOk accepts.
  if (held.empty()) AddItem(ids, u"0", 0);
  SendMessageW(ids, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  SendMessageW(ids, CB_LIMITTEXT, 5, 0);
  SendMessageW(names, CB_RESETCONTENT, 0, 0);

  // binary_search needs sorted data; held itself keeps the order in which the IDs were read.
  std::vector<DWORD> sorted = held;
  std::sort(sorted.begin(), sorted.end());
  auto isHeld = [&sorted](DWORD id) { return std::binary_search(sorted.begin(), sorted.end(), id); };
  WCHAR ini[MAX_PATH] = {};
  GetReadbackIniPath(c->hPrinter, ini);
  std::vector<WCHAR> section(65536);
  const DWORD length = GetPrivateProfileSectionW(u"MACROCONFIG", section.data(), static_cast<DWORD>(section.size()), ini);
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  // The section arrives as key=value strings, one terminator after each and an empty string at the
  // end. They are copied to entries because the INI is rewritten while the entries are walked. A
  // line without = is skipped and stays in the file.
  for (DWORD at = 0; at < length && section[at] != 0;) {
    const std::u16string line = section.data() + at;
    at += static_cast<DWORD>(line.size()) + 1;
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    entries.emplace_back(line.substr(0, eq), line.substr(eq + 1, 59));
  }
  const bool keepUnheld = (c->DevMode.priv.DeviceFunctionFlags & kKeepUnheldNames) != 0;
  for (const auto& [key, value] : entries) {
    if (value.empty()) continue;
    DWORD id = 0;
    bool plain = true;
    const bool parsed = ParseNameKey(key, &id, &plain);
    // Say the printer holds 3 and unheld names are kept. "3" is listed as it is; "B3" is listed
    // and renamed to "3"; "7" becomes "B7"; an existing "B7" is deleted. If unheld names are not
    // kept, "B3", "7" and "B7" are deleted.
    if (parsed && (plain || keepUnheld) && isHeld(id)) {
      AddItem(names, value, static_cast<LPARAM>(id));
      c->MacroListFlags |= 0x10;
      if (!plain) {
        WritePrivateProfileStringW(u"MACROCONFIG", QvFormatStringW(u"%u", id).c_str(), value.c_str(), ini);
        // A null value deletes the key. The name was written under its plain key just before, so
        // it is not lost.
        WritePrivateProfileStringW(u"MACROCONFIG", key.c_str(), nullptr, ini);
      }
      continue;
    }
    // A name whose macro the printer lacks: kept aside under "B" once, or gone.
    if (parsed && keepUnheld && plain)
      WritePrivateProfileStringW(u"MACROCONFIG", QvFormatStringW(u"B%u", id).c_str(), value.c_str(), ini);
    WritePrivateProfileStringW(u"MACROCONFIG", key.c_str(), nullptr, ini);
  }
  WCHAR undefined[64] = {};
  LoadResString(10396, undefined, 64);
  // Added last with data -1 and selected for now; ShowMacroSettings then looks for the name of the
  // selected ID.
  SendMessageW(names, CB_SETCURSEL, static_cast<WPARAM>(AddItem(names, undefined, -1)), 0);
  // Typed names stop at 16 characters, below the 19 that OnOk copies.
  SendMessageW(names, CB_LIMITTEXT, 16, 0);
}

INT_PTR CALLBACK MacroSettingDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // Without a context nothing is stored, and the messages that follow are left to the default
    // handling.
    if (auto* c = reinterpret_cast<UiContext*>(lParam)) OnInit(hwnd, c);
    return TRUE;
  }
  UiContext* c = DialogContext(hwnd);
  if (c == nullptr) return FALSE;
  switch (msg) {
    case WM_TIMER:
      if (wParam == kReadbackTimerId) OnTimer(hwnd, c);
      return TRUE;
    case WM_COMMAND: OnCommand(hwnd, c, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_CLOSE:
      CloseHelp();
      // FALSE lets the default dialog procedure go on, which turns WM_CLOSE into IDCANCEL, and
      // OnCommand then ends the dialog.
      return FALSE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // These two owner-drawn items serve as separators: an etched line along the top edge is all
      // that is drawn.
      if (item == nullptr || (item->CtlID != 5091 && item->CtlID != 5092)) return FALSE;
      // A copy, because DrawEdge takes a rectangle it may change and the item is const.
      RECT r = item->rcItem;
      DrawEdge(item->hDC, &r, EDGE_ETCHED, BF_TOP);
      return TRUE;
    }
    default: return FALSE;
  }
}
