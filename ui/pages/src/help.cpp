// Context help: the control-to-help table, the help topics, the one-item
// popup menu and the HTML Help calls of the pages.
#include "com/objbase.h"
#include "pages/toolkit.h"
#include "user/htmlhelp.h"
#include "user/winuser.h"
#include "win32/strings.h"

// Turns a dialog control, or the spot under the cursor, into a help context number and opens the
// matching HTML Help topic. The first table maps control IDs to contexts and the second maps
// contexts to topic paths. ShowContextHelpMenu goes through both, with a one-item popup menu when
// it starts from the cursor, while ShowPageHelp starts from a known context and needs just the
// second. CallHtmlHelp is the general way into HTML Help and also takes commands that have no
// topic. The tables are constant, and COM is initialised around the help calls and released on
// return.
const HelpPair g_ControlHelpTable[kControlHelpPairs + 1] = {
    {1008, 0x1200}, {1009, 0x1200}, {1039, 0x1200}, {1040, 0x1200}, {1010, 0x1200}, {1011, 0x1200},
    {1012, 0x1300}, {1013, 0x1300}, {1014, 0x1300},
    {1015, 0x1400}, {1016, 0x1400}, {1017, 0x1400}, {1018, 0x1400},
    {1019, 0x1500}, {1020, 0x1500},
    {1023, 0x1600}, {1024, 0x1600}, {1025, 0x1600}, {1026, 0x1600}, {1027, 0x1600},
    {1021, 0x1700}, {1022, 0x1700},
    {1037, 0x1701}, {1038, 0x1701},
    {1006, 0x9100}, {1007, 0x9100},
    {1041, 0xA700},
    {2091, 0x2110}, {2092, 0x2110}, {2096, 0x2110}, {2093, 0x2110}, {2094, 0x2110}, {2095, 0x2110},
    {2097, 0x2110}, {2098, 0x2110}, {2099, 0x2110}, {2100, 0x2110}, {2101, 0x2110},
    {2102, 0x2120}, {2103, 0x2120},
    {2014, 0x2210}, {2015, 0x2210}, {2016, 0x2210}, {2017, 0x2210},
    {2018, 0x2221}, {2019, 0x2221}, {2020, 0x2221}, {2021, 0x2221}, {2022, 0x2221}, {2023, 0x2221},
    {2024, 0x2221}, {2025, 0x2221}, {2026, 0x2221}, {2027, 0x2221}, {2033, 0x2221}, {2034, 0x2221},
    {2029, 0x2240}, {2030, 0x2240},
    {2028, 0x2250}, {22000, 0x2250},
    {2037, 0x2300}, {2038, 0x2300}, {2039, 0x2300}, {2040, 0x2300}, {2041, 0x2300}, {2042, 0x2300},
    {2043, 0x2300}, {2044, 0x2300}, {2045, 0x2300}, {2046, 0x2300}, {2047, 0x2300}, {2047, 0x2300},
    {2050, 0x2300}, {2051, 0x2300}, {2052, 0x2300}, {2049, 0x2300}, {2053, 0x2300}, {2054, 0x2300},
    {2055, 0x2300}, {2059, 0x2300},
    {2119, 0x2510}, {2120, 0x2510},
    {2114, 0x2512}, {2115, 0x2512}, {2116, 0x2512}, {2117, 0x2512}, {2118, 0x2512},
    {2137, 0x2530}, {2138, 0x2530}, {2139, 0x2530}, {2140, 0x2530}, {2141, 0x2530}, {2142, 0x2530},
    {2143, 0x2530}, {2144, 0x2530},
    {2160, 0x2560}, {2161, 0x2560}, {2162, 0x2560}, {2163, 0x2560}, {2164, 0x2560}, {2165, 0x2560},
    {2166, 0x2560}, {2167, 0x2560}, {2168, 0x2560},
    {2169, 0x2570}, {2170, 0x2570}, {2171, 0x2570},
    {2194, 0x2580}, {2195, 0x2580}, {2196, 0x2580},
    {2198, 0x2590}, {2199, 0x2590}, {2200, 0x2590},
    {2123, 0x2600}, {2124, 0x2600}, {2125, 0x2600},
    {2174, 0x2611}, {2175, 0x2611},
    {2176, 0x2612}, {2177, 0x2612},
    {2178, 0x2613}, {2179, 0x2613},
    {2180, 0x2614},
    {2181, 0x2615},
    {2173, 0x2616}, {2182, 0x2616}, {2183, 0x2616},
    {2187, 0x2621}, {2188, 0x2621},
    {2189, 0x2622}, {2190, 0x2622}, {2191, 0x2622},
    {2192, 0x2623},
    {2186, 0x2624},
    {2202, 0x2640}, {2203, 0x2640}, {2204, 0x2640},
    {2003, 0xA100},
    {2000, 0xA200},
    {2001, 0xA300},
    {2002, 0xA400},
    {2064, 0xA401}, {2065, 0xA401}, {2066, 0xA401}, {2067, 0xA401}, {2068, 0xA401}, {2069, 0xA401},
    {2070, 0xA401}, {2071, 0xA401},
    {2082, 0xA402}, {2083, 0xA402}, {2084, 0xA402},
    {2072, 0xA403}, {2073, 0xA403}, {2074, 0xA403}, {2075, 0xA403}, {2076, 0xA403}, {2077, 0xA403},
    {2077, 0xA403}, {2078, 0xA403}, {2079, 0xA403}, {2080, 0xA403}, {2081, 0xA403},
    {2004, 0xA500}, {2106, 0xA500}, {2107, 0xA500},
    {2108, 0xA510}, {2109, 0xA510}, {2110, 0xA510}, {2112, 0xA510}, {2111, 0xA510}, {2113, 0xA510},
    {2127, 0xA520}, {2128, 0xA520}, {2129, 0xA520}, {2130, 0xA520}, {2131, 0xA520}, {2132, 0xA520},
    {2133, 0xA520}, {2134, 0xA520}, {2135, 0xA520},
    {2146, 0xA540}, {2147, 0xA540}, {2148, 0xA540},
    {2150, 0xA550}, {2151, 0xA550}, {2152, 0xA550}, {2153, 0xA550}, {2154, 0xA550}, {2155, 0xA550},
    {2156, 0xA550}, {2157, 0xA550}, {2158, 0xA550},
    {3002, 0x3100}, {3003, 0x3100}, {3004, 0x3100}, {3005, 0x3100}, {3006, 0x3100}, {3007, 0x3100},
    {3008, 0x3100}, {3022, 0x3100}, {3023, 0x3100}, {3010, 0x3100}, {3012, 0x3100}, {3017, 0x3100},
    {3018, 0x3100}, {3025, 0x3100}, {3026, 0x3100},
    {3013, 0xB201}, {3014, 0xB201}, {3015, 0xB201}, {3016, 0xB201},
    {4013, 0xC000}, {4014, 0xC000}, {4015, 0xC000}, {4016, 0xC000}, {4017, 0xC000},
    {0, 0},
};

// HelpTopicFromId searches from the front, so the rows need no order. Text after # is an anchor,
// which lets several contexts share one page: 0x2240, 0x2570 and 0x2611 open
// ac_paper_source_warning.htm at different places.
const HelpTopic g_HelpTopics[kHelpTopics] = {
    {0x1000, u"html/idx_basic_setup.htm"},
    {0x1100, u"html/bs_paper_size.htm"},
    {0x1101, u"html/bs_custom.htm"},
    {0x1200, u"html/bs_multipage.htm"},
    {0x1300, u"html/bs_orientation.htm"},
    {0x1400, u"html/bs_copies.htm"},
    {0x1500, u"html/bs_media_type.htm"},
    {0x1600, u"html/bs_paper_source.htm"},
    {0x1700, u"html/bs_color_mono.htm"},
    {0xA700, u"html/bs_booklet_turn_off_small.htm"},
    {0x2000, u"html/idx_advanced_setup.htm"},
    {0x2100, u"html/as_page.htm"},
    {0x2110, u"html/as_page_document.htm"},
    {0x2120, u"html/as_page_mirror.htm"},
    {0x2200, u"html/as_print_quality.htm"},
    {0x2210, u"html/as_quality_resolution.htm"},
    {0x2220, u"html/as_quality_cm.htm"},
    {0x2221, u"html/as_quality_cm_small.htm"},
    {0x2230, u"html/as_quality_cm_setting.htm"},
    {0x2240, u"html/ac_paper_source_warning.htm#as_quality_cal"},
    {0x2250, u"html/as_quality_improve.htm"},
    {0x2300, u"html/as_duplex_duplex.htm"},
    {0x2400, u"html/as_overlay.htm"},
    {0x2410, u"html/as_overlay_wmark.htm"},
    {0x2500, u"html/as_device_option.htm"},
    {0x2510, u"html/as_device_sequre_warning.htm"},
    {0x2511, u"html/as_device_sequre.htm"},
    {0x2512, u"html/as_device_sequre_private.htm"},
    {0x2520, u"html/as_device_qps.htm"},
    {0x2530, u"html/as_device_sleep.htm"},
    {0x2560, u"html/as_device_admin.htm"},
    {0x2570, u"html/ac_paper_source_warning.htm#as_device_inscom"},
    {0x2590, u"html/as_device_datetime.htm"},
    {0x2600, u"html/as_device_tonersave.htm"},
    {0x2610, u"html/as_device_prsetting.htm"},
    {0x2611, u"html/ac_paper_source_warning.htm#as_device_prsetting_gmode"},
    {0x2616, u"html/as_device_prsetting_small.htm"},
    {0x2622, u"html/ac_paper_source_warning.htm#as_device_prsetting_mono_ht"},
    {0x2623, u"html/ac_paper_source_warning.htm#as_device_prsetting_mono_gray"},
    {0x2640, u"html/as_device_calib.htm"},
    {0x3000, u"html/idx_accessories.htm"},
    {0x3100, u"html/ac_auto.htm"},
    {0x4000, u"html/idx_web_support.htm"},
    {0x9100, u"html/bs_paper_size_small.htm"},
    {0xA100, u"html/as_page_small.htm"},
    {0xA200, u"html/as_print_quality_small.htm"},
    {0xA300, u"html/as_duplex_duplex_small.htm"},
    {0xA400, u"html/as_overlay_small.htm"},
    {0xA401, u"html/as_overlay_small2.htm"},
    {0xA402, u"html/as_overlay_small3.htm"},
    {0xA403, u"html/as_overlay_small4.htm"},
    {0xA500, u"html/as_device_option_small.htm"},
    {0xA510, u"html/as_device_sequre_small.htm"},
    {0xA520, u"html/as_device_qps_small.htm"},
    {0xB201, u"html/ac_auto.htm#ac_advanced_paper_source_small2"},
    {0xC000, u"html/idx_web_support_small.htm"},
    {0x1701, u"html/bs_duplex.htm"},
};

namespace {

constexpr UINT kHelpTextId = 20013;  // "&Help"
// Serves twice in ModifyMenuW: as the ID by which the item is found in the menu resource, and as
// the ID it keeps afterwards.
constexpr UINT kHelpItemId = 20014;
// HTML Help reads file>name as a help file plus the window type to show it in, so a.chm becomes
// a.chm>sub.
constexpr char16_t kHelpWindowType[] = u">sub";

// A group box has the window class Button, so the class alone can't tell it from a push button;
// the low style byte decides. A style of 0x50000007 gives 7, which is BS_GROUPBOX. If
// GetClassNameW fails, the name stays empty and the answer is false.
bool IsGroupBox(HWND hWnd) {
  WCHAR name[16] = {};
  GetClassNameW(hWnd, name, 16);
  return lstrcmpiW(name, u"button") == 0 && (GetWindowLongW(hWnd, GWL_STYLE) & 0xFF) == BS_GROUPBOX;
}

// COM around a help call; FALSE when it cannot be had.
struct ComScope {
  // CoInitialize also succeeds, with S_FALSE, when the thread already has COM, and that call too
  // must be paired with CoUninitialize. A failed call must not be paired, hence the flag.
  bool ok = SUCCEEDED(CoInitialize(nullptr));
  ~ComScope() {
    if (ok) CoUninitialize();
  }
};

// A window a third of the screen in size at the cursor, 5 pixels inside the
// screen.
void PlaceHelpWindow(HH_WINTYPE* type, POINT cursor) {
  // On a 1920 x 1080 screen the window is 640 x 360. With the cursor at (1800, 900), left starts
  // at 1480, would end at 2120 and is pulled back to 1275; top goes from 900 to 715.
  const LONG sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  const LONG w = sx / 3, h = sy / 3;
  LONG left = cursor.x - w / 2;
  if (left + w > sx - 5) left = sx - 5 - w;
  // Comes after the right-hand limit, so the left margin has the last word: a cursor at x = 100
  // gives -220 and then 5.
  if (left < 5) left = 5;
  LONG top = cursor.y;
  if (top + h > sy - 5) top = sy - 5 - h;
  type->rcWindowPos = RECT{left, top, left + w, top + h};
  // This bit tells HTML Help that rcWindowPos holds a valid value; the other bits stay as they
  // were.
  type->fsValidMembers |= HHWIN_PARAM_RECT;
}

}  // namespace

// Returns 0 for no help, both for a null table and for an unlisted control. The walk has no length
// to go by, so a table must end with a row whose ControlId is 0. Where an ID is listed twice, the
// first row counts.
DWORD LookupHelpId(DWORD ctrlId, const HelpPair* pTable) {
  if (pTable == nullptr) return 0;
  for (const HelpPair* p = pTable; p->ControlId != 0; ++p)
    if (p->ControlId == ctrlId) return p->HelpContext;
  return 0;
}

// Compares the cursor with the rectangles of the table's controls, so a disabled control is found
// as well as an enabled one. Table order matters: the first visible hit that is not a group box
// wins.
DWORD HelpIdFromPoint(HWND hDlg, const HelpPair* pTable) {
  if (hDlg == nullptr || pTable == nullptr) return 0;
  POINT pt;
  GetCursorPos(&pt);
  // A group box surrounds other controls, so its hit is just remembered while the walk looks for a
  // control inside it. If none is hit, the last matching group box in table order supplies the
  // context.
  DWORD groupContext = 0;
  for (const HelpPair* p = pTable; p->ControlId != 0; ++p) {
    HWND control = GetDlgItem(hDlg, int(p->ControlId));
    // The table spans several pages, so rows whose control does not exist in this dialog are
    // passed over, as are hidden controls.
    if (control == nullptr || !IsWindowVisible(control)) continue;
    RECT rc;
    GetWindowRect(control, &rc);
    // The rectangle and the cursor are both in screen coordinates, so no conversion is needed.
    if (!PtInRect(&rc, pt)) continue;
    if (!IsGroupBox(control)) return p->HelpContext;
    groupContext = p->HelpContext;
  }
  return groupContext;
}

// The returned path is a literal from the table and must not be freed. Null means that no topic is
// listed for the context.
LPCWSTR HelpTopicFromId(DWORD helpContext) {
  for (const HelpTopic& t : g_HelpTopics)
    if (t.HelpContext == helpContext) return t.Topic;
  return nullptr;
}

// Edits the text in place and returns its new length. The bracket is cut first, so a mnemonic
// written behind the word goes with it: "Help(&H)" becomes "Help". Otherwise the first & is taken
// out: "&Help" also becomes "Help", length 4.
int StripMenuMnemonic(LPWSTR pText) {
  if (pText == nullptr) return 0;
  for (WCHAR* p = pText; *p != 0; ++p)
    if (*p == u'(') {
      *p = 0;
      break;
    }
  for (WCHAR* p = pText; *p != 0; ++p)
    if (*p == u'&') {
      // Moves the rest of the text one place left, terminator included, so the result stays
      // terminated.
      for (WCHAR* q = p; *q != 0; ++q) q[0] = q[1];
      break;
    }
  return lstrlenW(pText);
}

// The meaning of data depends on the command: for the two display commands it is a help context,
// which is turned into a topic path here, and for the others it goes through untouched.
// HH_HELP_CONTEXT is refused, since contexts are resolved by the table and not by the help file.
HWND CallHtmlHelp(HWND hWnd, LPCWSTR pHelpFile, UINT command, DWORD_PTR data) {
  if (command == HH_HELP_CONTEXT) return nullptr;
  ComScope com;
  if (!com.ok) return nullptr;
  if (command == HH_DISPLAY_TOPIC || command == HH_DISPLAY_TOC) {
    LPCWSTR topic = HelpTopicFromId(DWORD(data));
    return HtmlHelpW(GetFocus(), pHelpFile, command, reinterpret_cast<DWORD_PTR>(topic));
  }
  return HtmlHelpW(hWnd, pHelpFile, command, data);
}

HWND ShowPageHelp(HWND hDlg, const UiContext* pContext, DWORD helpContext) {
  if (pContext == nullptr || pContext->pHelpFile == nullptr) return nullptr;
  return CallHtmlHelp(hDlg, pContext->pHelpFile, HH_DISPLAY_TOPIC, helpContext);
}

// A nonzero ctrlId is looked up directly and its help opens at once; 0 means take the control
// under the cursor and ask through the menu first. Null comes back when COM, the context or the
// help file is missing, or the menu is dismissed.
HWND ShowContextHelpMenu(HWND hDlg, HWND, UiContext*, const HelpPair* pTable, LPCWSTR pHelpFile, int ctrlId) {
  ComScope com;
  if (!com.ok) return nullptr;
  POINT cursor;
  // Read before the menu appears, so the help window is placed by the original spot and not by
  // where the menu item was clicked.
  GetCursorPos(&cursor);
  const DWORD context = ctrlId != 0 ? LookupHelpId(DWORD(ctrlId), pTable) : HelpIdFromPoint(hDlg, pTable);
  if (context == 0 || pHelpFile == nullptr) return nullptr;
  if (ctrlId == 0) {
    WCHAR text[64] = {};
    LoadResString(kHelpTextId, text, 64);
    StripMenuMnemonic(text);
    HMENU menu = LoadMenuW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hDlg, GWLP_HINSTANCE)), u"MYPOPUP");
    if (menu == nullptr) return nullptr;
    HMENU popup = GetSubMenu(menu, 0);
    if (popup != nullptr) ModifyMenuW(popup, kHelpItemId, MF_BYCOMMAND | MF_STRING, kHelpItemId, text);
    // TPM_RETURNCMD makes the call return the chosen item's ID, or 0 if the menu was dismissed,
    // instead of posting WM_COMMAND to the dialog.
    const UINT chosen =
        popup != nullptr ? UINT(TrackPopupMenu(popup, TPM_RETURNCMD, cursor.x, cursor.y, 0, hDlg, nullptr)) : 0;
    // Destroys the submenu along with it, and comes before the test so that a dismissed menu is
    // released too.
    DestroyMenu(menu);
    if (chosen == 0) return nullptr;
  }
  // The help window type "sub"; a path that cannot take it opens no help.
  WCHAR path[MAX_PATH];
  const int length = lstrlenW(pHelpFile);
  // The suffix has 4 characters, so a help file path of 255 still fits: 259 plus the terminator
  // fills the 260 of MAX_PATH.
  if (length + lstrlenW(kHelpWindowType) >= MAX_PATH) return nullptr;
  lstrcpyW(path, pHelpFile);
  lstrcatW(path, kHelpWindowType);
  HH_WINTYPE* type = nullptr;
  // HTML Help answers -1 if the file does not define the window type. Placement is then skipped
  // and the topic is still requested.
  if (HtmlHelpW(hDlg, path, HH_GET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&type)) != reinterpret_cast<HWND>(-1) &&
      type != nullptr)
    PlaceHelpWindow(type, cursor);
  return HtmlHelpW(GetFocus(), path, HH_DISPLAY_TOPIC, reinterpret_cast<DWORD_PTR>(HelpTopicFromId(context)));
}
