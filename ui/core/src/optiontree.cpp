// The option tree of a sheet: the common property-sheet header over the
// context's option lists and, for the document sheet, its six items. The
// sheet never shows the tree; the paper correction reads its paper item.
#include <cstring>

#include "compstui/compstui.h"
#include "core/module.h"
#include "core/uicontext.h"
#include "win32/memory.h"

namespace {

constexpr WORD kCallerNameId = 64717;
constexpr ULONG_PTR kSheetIconId = 64062;
constexpr WORD kCallerVersion = 0x103;
constexpr DWORD kPrinterSelector = 3;
constexpr int kOptionItems = 6;

template <class T>
T* HeapZeroed(HANDLE heap, DWORD count) {
  return static_cast<T*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, (count != 0 ? count : 1) * sizeof(T)));
}

// The record the page callback receives: its last field is the context.
struct OptionTreeInit {
  WORD cbSize;
  WORD Reason;
  COMPROPSHEETUI* pHeader;
  UiContext* pContext;
};

// Item 0, the paper size: one choice per paper of the context's list (its
// name; the DMPAPER code in dwReserved[0]), the working paper selected (-1
// when it is not in the list). The paper correction marks the choices the
// description refuses (OPTPF_OVERLAY_WARNING_ICON | OPTPF_HIDE, the conflict
// code in lParam).
bool BuildPaperItem(UiContext* c, OPTITEM* item) {
  HANDLE heap = c->hHeap;
  auto* type = HeapZeroed<OPTTYPE>(heap, 1);
  auto* params = HeapZeroed<OPTPARAM>(heap, c->cPapers);
  if (type == nullptr || params == nullptr) return false;
  for (DWORD i = 0; i < c->cPapers; ++i) {
    params[i].cbSize = OPTPARAM_SIZE;
    params[i].pData = c->pPaperNames + i * kPaperNameChars;
    params[i].dwReserved[0] = c->pPaperNumbers[i];
  }
  type->cbSize = OPTTYPE_SIZE;
  type->Type = TVOT_LISTBOX;
  type->Count = static_cast<WORD>(c->cPapers);
  type->pOptParam = params;
  item->pOptType = type;
  item->Sel = -1;
  for (DWORD i = 0; i < c->cPapers; ++i)
    if (c->pPaperNumbers[i] == static_cast<WORD>(c->DevMode.dm.dmPaperSize)) {
      item->Sel = static_cast<LONG>(i);
      break;
    }
  return true;
}

}  // namespace

COMPROPSHEETUI* BuildOptionTree(UiContext* pContext, DWORD dwSelector, CPSUICALLBACK pfnCallback) {
  if (pContext == nullptr || !BuildOptionLists(pContext)) return nullptr;
  UiContext* c = pContext;
  auto* header = HeapZeroed<COMPROPSHEETUI>(c->hHeap, 1);
  if (header == nullptr) return nullptr;
  header->cbSize = COMPROPSHEETUI_SIZE;
  header->Flags = c->bPermission ? CPSUIF_UPDATE_PERMISSION : 0;
  header->hInstCaller = c->hResStrings != nullptr ? c->hResStrings : g_hResourceModule;
  header->pCallerName = reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(kCallerNameId));
  header->UserData = reinterpret_cast<ULONG_PTR>(c);
  header->pHelpFile = c->pHelpFile;
  header->pDlgPage = reinterpret_cast<PDLGPAGE>(static_cast<ULONG_PTR>(dwSelector));
  header->IconID = kSheetIconId;
  header->pOptItemName = c->pDriverName;
  header->CallerVersion = kCallerVersion;
  header->OptItemVersion = 0;
  if (dwSelector == kPrinterSelector) return header;

  OptionTreeInit init{sizeof(OptionTreeInit), 0, header, c};
  if (pfnCallback == nullptr || pfnCallback(&init) == 0) return nullptr;

  // Six items on the pages 0-5. Item 0 is the paper size (above); items 1-5
  // carry only their size and page: nothing reads them, since the pages edit
  // the working DEVMODE themselves.
  auto* items = HeapZeroed<OPTITEM>(c->hHeap, kOptionItems);
  if (items == nullptr) return nullptr;
  for (int i = 0; i < kOptionItems; ++i) {
    items[i].cbSize = OPTITEM_SIZE;
    items[i].DlgPageIdx = static_cast<BYTE>(i);
    items[i].UserData = reinterpret_cast<ULONG_PTR>(c);
  }
  if (!BuildPaperItem(c, &items[0])) return nullptr;
  header->pOptItem = items;
  header->cOptItem = kOptionItems;
  return header;
}
