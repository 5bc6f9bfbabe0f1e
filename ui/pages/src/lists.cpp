// The list buffers and combo fillers of the pages (papers, output papers,
// media types, paper sources) with their built-in tables, and the paper
// labels.
#include <cstdlib>
#include <cstring>

#include "core/desc.h"
#include "core/entrypoints.h"
#include "core/outputblock.h"
#include "core/textconv.h"
#include "pages/toolkit.h"
#include "user/winuser.h"
#include "win32/memory.h"
#include "win32/strings.h"

namespace {

// Pairs a string resource ID with a number whose meaning depends on the table: a paper code, a
// media value or a bin.
struct IdValue {
  WORD id;
  LONG value;
};

// The built-in tables, used when the description gives no list.
constexpr IdValue kBuiltinPapers[] = {
    {10153, 9},   {10150, 1},   {10151, 5},   {10152, 7},   {10154, 11},  {10180, 13},  {10158, 28},
    {10156, 20},  {10157, 27},  {10159, 37},  {10160, 257}, {10155, 34},  {10449, 43},  {10451, 91},
    {10453, 73},  {10166, 256}, {10393, 70},  {10188, 264}, {10161, 258}, {10162, 259}, {10163, 260},
    {10164, 261}, {10165, 262}, {10167, 14},  {20021, 263},
};
static_assert(std::size(kBuiltinPapers) == 25);
constexpr IdValue kBuiltinMedia[] = {
    {10104, 0}, {10298, 4}, {10101, 1}, {10103, 2}, {10299, 5},  {10105, 3},
    {10438, 6}, {10107, 7}, {10108, 8}, {10106, 9}, {10449, 10}, {10109, 11},
};
static_assert(std::size(kBuiltinMedia) == 12);
// Used for more than the fallback: SourceIdToBin takes its bin numbers from here even when the
// description supplies the list. A source missing from this table is therefore left out of the
// combos.
constexpr IdValue kBuiltinSources[] = {{1116, 7}, {10372, 1}, {10373, 2}, {10376, 258}, {10006, 4}};
// DMPAPER code -> label string ("A4\n210 x 297 mm").
constexpr IdValue kPaperLabels[] = {
    {10013, 9},   {10010, 1},   {10175, 8},   {10176, 3},   {10179, 12},  {10011, 5},   {10012, 7},
    {10015, 11},  {10181, 13},  {10019, 28},  {10017, 20},  {10018, 27},  {10016, 37},  {10020, 257},
    {10014, 34},  {10450, 43},  {10452, 91},  {10454, 73},  {10025, 256}, {10394, 70},  {10174, 264},
    {10021, 258}, {10022, 259}, {10023, 260}, {10024, 261}, {10026, 262}, {10027, 14},  {20020, 263},
};
// Three rows more than kBuiltinPapers: codes 3, 8 and 12 have a label here although the built-in
// combo list lacks them.
static_assert(std::size(kPaperLabels) == 28);

constexpr WORD kUserPaperId = 10166;
constexpr UINT kUserPaperText = 29025;   // "User Defined..."
constexpr WORD kUserPaperLabel = 10025;  // "User Defined"
constexpr WORD kAutoSelectId = 1116;
constexpr UINT kSameAsFirstText = 10390;  // "Same as First page"
constexpr WORD kLowerTrayId = 10373;
// Ends a pair list in place of a count, so no string ID in a list may have this value.
constexpr WORD kPairsEnd = 0xFFFF;

// The item data, not the position, identifies an entry later, so it is attached at the index
// CB_ADDSTRING reports, which in a sorted combo need not be the last. A negative index means the
// add failed, and there is nothing to attach to.
void AddComboItem(HWND combo, LPCWSTR text, LPARAM data) {
  const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (index >= 0) SendMessageW(combo, CB_SETITEMDATA, WPARAM(index), data);
}

// The pairs {string id, value} of a feature's options: its keyword through
// `lookup`, the option's value. Kept in the context's slot, ending with id
// 0xFFFF; false (nothing kept) without the feature's list or memory.
bool OptionPairs(UiContext* c, unsigned feature, int (*lookup)(const char*), ListBufferSlot slot) {
  // Dropping the old list first means a refill does not leak it, and a failure further down leaves
  // the slot empty, which is what PairsOr takes as the sign to use the built-in table.
  FreeLockedGlobal(&c->ListBuffers[slot]);
  const DESCFEATURE* f = DescPredefinedFeature(c->pDesc, feature);
  // A first pass without a buffer just counts; the second, after the allocation, fills the items.
  const int n = FillItemsFromOptionList(c->pDesc, nullptr, f);
  if (n <= 0) return false;
  HGLOBAL hItems = nullptr;
  LISTITEM* items = nullptr;
  LISTPAIR* pairs = nullptr;
  // One entry beyond n is needed in both buffers: the items end with an empty text and the pairs
  // with kPairsEnd.
  if (!AllocListItems(DWORD(n + 1), &hItems, &items, &c->ListBuffers[slot], &pairs)) return false;
  FillItemsFromOptionList(c->pDesc, items, f);
  for (int i = 0; i < n; ++i) {
    char keyword[256];
    WideToAnsi(keyword, items[i].Text, sizeof keyword);
    pairs[i].StringId = WORD(lookup(keyword));
    pairs[i].Value = items[i].Value;
  }
  pairs[n].StringId = kPairsEnd;
  // The items were just a stepping stone to the pairs. The pairs stay allocated in the context's
  // slot until the next call for that slot frees them.
  FreeLockedGlobal(&hItems);
  return true;
}

// The kept pairs of a slot (the table when nothing is kept), and their count.
template <size_t N>
const LISTPAIR* PairsOr(UiContext* c, ListBufferSlot slot, const IdValue (&table)[N], LISTPAIR (&fallback)[N + 1]) {
  // The result points either into the slot's memory or into the caller's fallback array. The array
  // must outlive the walk, and the slot must not be refilled during it.
  if (c->ListBuffers[slot] != nullptr) return static_cast<const LISTPAIR*>(GlobalLock(c->ListBuffers[slot]));
  for (size_t i = 0; i < N; ++i) fallback[i] = LISTPAIR{table[i].id, 0, DWORD(table[i].value)};
  fallback[N] = LISTPAIR{kPairsEnd, 0, 0};
  return fallback;
}

// The user paper name (a field of 32 characters, terminated or not).
void UserPaperName(const PRIVDEVMODE& priv, WCHAR (&name)[33]) {
  std::memcpy(name, priv.UserPaperName, sizeof priv.UserPaperName);
  // Ends a name that fills all 32 characters of the field.
  name[32] = 0;
}

// Leaves a valid string in text whatever happens, so callers can use the buffer unchecked; an ID
// of 0 gives an empty text without a load.
void LoadOrEmpty(UINT id, LPWSTR text, int cch) {
  if (id == 0 || LoadResString(id, text, cch) == 0) text[0] = 0;
}

// Papers from the description's Paper feature, or the built-in table.
template <class Add>
void ForEachPaper(UiContext* c, Add add) {
  // The result can be ignored because PairsOr looks at the slot itself. The list is rebuilt on
  // each call, so it follows the current description.
  OptionPairs(c, DESC_PAPER, PaperKeywordToStringId, kListPapers);
  LISTPAIR fallback[std::size(kBuiltinPapers) + 1];
  for (const LISTPAIR* p = PairsOr(c, kListPapers, kBuiltinPapers, fallback); p->StringId != kPairsEnd; ++p)
    add(p->StringId, LONG(p->Value));
}

// Passes on the bin from SourceIdToBin and not the pair's own Value, so combo data has the same
// numbers whichever list is used.
template <class Add>
void ForEachSource(UiContext* c, Add add) {
  OptionPairs(c, DESC_INPUTSLOT, OptionKeywordToStringId, kListSources);
  LISTPAIR fallback[std::size(kBuiltinSources) + 1];
  const bool lowerTray = (c->DevMode.priv.Accessories & 1) != 0;
  for (const LISTPAIR* p = PairsOr(c, kListSources, kBuiltinSources, fallback); p->StringId != kPairsEnd; ++p) {
    const int bin = SourceIdToBin(p->StringId);
    // Drops sources without a known bin, and the lower tray while bit 0 of Accessories is clear.
    // With that bit clear the built-in list yields bins 7, 1, 258 and 4 but not 2.
    if (bin == -1 || (p->StringId == kLowerTrayId && !lowerTray)) continue;
    add(p->StringId, bin);
  }
}

// Serves both source combos. Redrawing is off during the fill to avoid flicker, and the repaint at
// the end is needed because changes made meanwhile were not painted.
void FillSourceCombo(HWND hDlg, int ctrlId, UiContext* c, bool otherPages, LONG selected) {
  HWND combo = GetDlgItem(hDlg, ctrlId);
  if (combo == nullptr || c == nullptr) return;
  SendMessageW(combo, WM_SETREDRAW, FALSE, 0);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  ForEachSource(c, [&](WORD id, LONG bin) {
    WCHAR text[256];
    // For the other pages just the wording of the automatic entry changes to "Same as First page";
    // its data remains bin 7.
    LoadOrEmpty(otherPages && id == kAutoSelectId ? kSameAsFirstText : id, text, 256);
    AddComboItem(combo, text, bin);
  });
  // Must follow the fill, since it finds the entry by its item data.
  SelectComboByData(combo, selected, FALSE, 0);
  SendMessageW(combo, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(combo, nullptr, TRUE);
}

}  // namespace

// Gives both buffers or neither. On success they are zero-filled and locked, and the caller owns
// the two handles and releases them with FreeLockedGlobal; on failure the four outputs are null.
BOOL AllocListItems(DWORD count, HGLOBAL* phItems, LISTITEM** ppItems, HGLOBAL* phPairs, LISTPAIR** ppPairs) {
  *phItems = *phPairs = nullptr;
  *ppItems = nullptr;
  *ppPairs = nullptr;
  HGLOBAL items = GlobalAlloc(GHND, SIZE_T(count) * sizeof(LISTITEM));
  HGLOBAL pairs = GlobalAlloc(GHND, SIZE_T(count) * sizeof(LISTPAIR));
  LISTITEM* pItems = items != nullptr ? static_cast<LISTITEM*>(GlobalLock(items)) : nullptr;
  LISTPAIR* pPairs = pairs != nullptr ? static_cast<LISTPAIR*>(GlobalLock(pairs)) : nullptr;
  // One allocation may have worked while the other failed; FreeLockedGlobal ignores a null handle,
  // so both can be passed.
  if (pItems == nullptr || pPairs == nullptr) {
    FreeLockedGlobal(&items);
    FreeLockedGlobal(&pairs);
    return FALSE;
  }
  *phItems = items;
  *ppItems = pItems;
  *phPairs = pairs;
  *ppPairs = pPairs;
  return TRUE;
}

// Clears the caller's handle after freeing, so a second call on the same variable does nothing.
void FreeLockedGlobal(HGLOBAL* phGlobal) {
  if (phGlobal == nullptr || *phGlobal == nullptr) return;
  GlobalUnlock(*phGlobal);
  GlobalFree(*phGlobal);
  *phGlobal = nullptr;
}

// With a null pItems it just counts; otherwise it fills the same number of items and marks the end
// with an empty text, so the buffer needs room for one more than the count. Options without a
// keyword are skipped in both modes, which keeps the two results equal.
int FillItemsFromOptionList(const DEVICEDESC* pDesc, LISTITEM* pItems, const DESCFEATURE* pFeature) {
  int n = 0;
  for (const DESCOPTION* o = DescFirstOption(pDesc, pFeature); o != nullptr; o = DescNextOption(pDesc, o)) {
    const char* keyword = DescText(pDesc, o->keyword);
    if (keyword == nullptr || *keyword == 0) continue;
    if (pItems != nullptr) {
      AnsiToWide(pItems[n].Text, keyword, 256);
      const char* value = DescText(pDesc, o->invocation);
      // Reads the leading decimal number of the option's value: "9" gives 9, and a missing value
      // or one without leading digits gives 0. The cast keeps the low 16 bits.
      pItems[n].Value = WORD(value != nullptr ? std::strtol(value, nullptr, 10) : 0);
    }
    ++n;
  }
  if (pItems != nullptr) pItems[n].Text[0] = 0;
  return n;
}

// Maps 10376 to 258, for instance. The bins in the table are positive, which leaves -1 free for an
// unknown ID.
int SourceIdToBin(int stringId) {
  for (const IdValue& s : kBuiltinSources)
    if (s.id == stringId) return int(s.value);
  return -1;
}

// Lists the papers but sets no selection. With Booklet at 1, papers that IsPaperAllowedForDuplex
// refuses are left out.
void FillPaperSizeCombo(HWND hDlg, UiContext* c) {
  HWND combo = hDlg != nullptr ? GetDlgItem(hDlg, 1007) : nullptr;
  if (combo == nullptr || c == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  const PRIVDEVMODE& priv = c->DevMode.priv;
  const bool booklet = priv.Booklet == 1;
  ForEachPaper(c, [&](WORD id, LONG paper) {
    if (booklet && !IsPaperAllowedForDuplex(int(paper), &priv)) return;
    WCHAR text[256];
    if (id == kUserPaperId) {
      LoadOrEmpty(kUserPaperText, text, 256);
      WCHAR name[33];
      UserPaperName(priv, name);
      if (name[0] != 0) {
        WCHAR named[256];
        // A user paper named Card reads "Card (User Defined...)". The text goes through a second
        // buffer because text is itself one of the inputs.
        StringCchPrintfW(named, 256, u"%s (%s)", name, text);
        lstrcpyW(text, named);
      }
    } else {
      LoadOrEmpty(id, text, 256);
    }
    AddComboItem(combo, text, paper);
  });
}

void FillOutputPaperSizeCombo(HWND hDlg, int ctrlId, UiContext* c) {
  HWND combo = hDlg != nullptr ? GetDlgItem(hDlg, ctrlId) : nullptr;
  if (combo == nullptr || c == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  ForEachPaper(c, [&](WORD id, LONG paper) {
    // DMPAPER codes 3, 8 and 12 are Tabloid, A3 and B4. The built-in table has none of them, so
    // this test matters for lists from the description.
    if (paper == 3 || paper == 8 || paper == 12) return;
    WCHAR text[256];
    LoadOrEmpty(id == kUserPaperId ? kUserPaperText : id, text, 256);
    AddComboItem(combo, text, paper);
  });
}

void FillMediaTypeCombo(HWND hDlg, UiContext* c, int selected) {
  HWND combo = hDlg != nullptr ? GetDlgItem(hDlg, 1020) : nullptr;
  if (combo == nullptr || c == nullptr) return;
  SendMessageW(combo, WM_SETREDRAW, FALSE, 0);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  // Unlike the sources, the media entries use the pair's Value directly, so selected must be a
  // value of the list in use.
  OptionPairs(c, DESC_MEDIATYPE, OptionKeywordToStringId, kListMedia);
  LISTPAIR fallback[std::size(kBuiltinMedia) + 1];
  for (const LISTPAIR* p = PairsOr(c, kListMedia, kBuiltinMedia, fallback); p->StringId != kPairsEnd; ++p) {
    WCHAR text[256];
    LoadOrEmpty(p->StringId, text, 256);
    AddComboItem(combo, text, LPARAM(p->Value));
  }
  SelectComboByData(combo, selected, FALSE, 0);
  SendMessageW(combo, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(combo, nullptr, TRUE);
}

void FillFirstPageSourceCombo(HWND hDlg, UiContext* c) {
  if (c != nullptr) FillSourceCombo(hDlg, 1025, c, false, c->DevMode.dm.dmDefaultSource);
}

void FillOtherPagesSourceCombo(HWND hDlg, UiContext* c) {
  if (c != nullptr) FillSourceCombo(hDlg, 1027, c, true, c->DevMode.priv.AnotherTray);
}

// Paper 9 finds label 10013 and shows the A4 text. A code without a row leaves the control's
// present text as it is.
void SetPaperSizeLabel(HWND hDlg, int paper, const PRIVDEVMODE* pPriv, int ctrlId) {
  if (hDlg == nullptr || GetDlgItem(hDlg, ctrlId) == nullptr) return;
  for (const IdValue& label : kPaperLabels) {
    if (label.value != paper) continue;
    WCHAR text[256];
    LoadOrEmpty(label.id, text, 256);
    // For the user paper a stored name replaces the whole label; without one the general text
    // stays.
    if (label.id == kUserPaperLabel && pPriv != nullptr && pPriv->UserPaperName[0] != 0) {
      WCHAR name[33];
      UserPaperName(*pPriv, name);
      lstrcpyW(text, name);
    }
    SetDlgItemTextW(hDlg, ctrlId, text);
    return;
  }
}
