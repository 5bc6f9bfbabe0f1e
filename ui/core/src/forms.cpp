// Spooler forms, the paper lookup in the device description and the
// watermark INI's path.
#include "core/forms.h"

#include <cstring>

#include "core/desc.h"
#include "core/devmode.h"
#include "core/printerdata.h"
#include "core/textconv.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/strings.h"

namespace {

// The option's invocation read as a decimal number (leading blanks, an
// optional sign, digits), cut to 16 bits; false for an option without one.
bool OptionNumber(const DEVICEDESC* desc, const DESCOPTION* option, SHORT* value) {
  const char* text = DescText(desc, option->invocation);
  // Only missing or empty text is refused. Text without digits passes as the number zero.
  if (text == nullptr || text[0] == 0) return false;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  unsigned long long n = 0;
  // The mask makes long digit strings wrap at 32 bits. The cut below then keeps the low 16, so
  // "65537" becomes 1 and "-1" becomes -1.
  for (; *text >= '0' && *text <= '9'; ++text) n = (n * 10 + static_cast<unsigned>(*text - '0')) & 0xFFFFFFFFull;
  const auto v = static_cast<uint32_t>(negative ? 0 - n : n);
  *value = static_cast<SHORT>(v & 0xFFFF);
  return true;
}

// The first Paper option whose value is the paper number.
const DESCOPTION* FindPaperOption(const DEVICEDESC* desc, SHORT paper) {
  const DESCFEATURE* feature = DescPredefinedFeature(desc, DESC_PAPER);
  for (const DESCOPTION* o = DescFirstOption(desc, feature); o != nullptr; o = DescNextOption(desc, o)) {
    SHORT value = 0;
    if (OptionNumber(desc, o, &value) && value == paper) return o;
  }
  return nullptr;
}

// The option's keyword into the record's name and the DEVMODE's form name.
void TakeKeyword(const DEVICEDESC* desc, const DESCOPTION* option, DEVMODEW* dm, PAPERFORM* form) {
  const char* keyword = DescText(desc, option->keyword);
  AnsiToWide(form->szName, keyword, 32);
  // The record's name must be filled first, as it is the source of this copy.
  CopyWideZeroFill(dm->dmFormName, form->szName, CCHFORMNAME);
}

}  // namespace

// Asks for the size, allocates, then asks again for the forms. The caller frees the block with
// GlobalFree. The count is cleared first, so it reads zero after any failure.
LPBYTE FetchForms(HANDLE hPrinter, LPDWORD pcForms) {
  DWORD needed = 0, count = 0;
  if (pcForms != nullptr) *pcForms = 0;
  // With no buffer the call is expected to fail and report a size. Success here means there is
  // nothing to list, which also gives null.
  if (EnumFormsW(hPrinter, 1, nullptr, 0, &needed, &count) || needed == 0) return nullptr;
  auto* block = static_cast<LPBYTE>(GlobalAlloc(GPTR, needed));
  if (block == nullptr) return nullptr;
  if (!EnumFormsW(hPrinter, 1, block, needed, &needed, &count)) {
    GlobalFree(block);
    return nullptr;
  }
  if (pcForms != nullptr) *pcForms = count;
  return block;
}

LPBYTE FetchPrinterInfo2(HANDLE hPrinter) { return FetchPrinterInfo(hPrinter, 2); }

int GetPaperSizeInfo(HANDLE hPrinter, DEVMODEW* pDevMode, PPAPERFORM pForm, const DEVICEDESC* pDesc) {
  if (pForm == nullptr) return kPaperNotFound;
  // The pointer leads into the record itself, so a plain copy of the record would still point at
  // the old one. It is set before the checks and thus holds for a not-found result too.
  pForm->pName = pForm->szName;
  if (pDevMode == nullptr || !(pDevMode->dmFields & DM_PAPERSIZE)) return kPaperNotFound;

  if (pDevMode->dmPaperSize == DMPAPER_USER) {
    const auto* priv = reinterpret_cast<const PRIVDEVMODE*>(reinterpret_cast<const BYTE*>(pDevMode) +
                                                            pDevMode->dmSize);
    // The private part holds tenths of a millimetre, and the conversion takes microns: 2100
    // becomes 210000, which is 210 mm.
    const DWORD width = static_cast<DWORD>(MicronsToFixedPoint(priv->UserPaperWidth * 100));
    const DWORD length = static_cast<DWORD>(MicronsToFixedPoint(priv->UserPaperLength * 100));
    pForm->dwWidth = width;
    pForm->dwLength = length;
    pForm->dwKind = kPaperFormUser;
    // The imageable area is the full sheet, without margins.
    pForm->dwImageable[0] = 0;
    pForm->dwImageable[1] = length;
    pForm->dwImageable[2] = width;
    pForm->dwImageable[3] = 0;
    if (pDesc != nullptr) {
      // A description without an option for user paper changes only the names; the size above
      // still counts.
      if (const DESCOPTION* o = FindPaperOption(pDesc, DMPAPER_USER)) TakeKeyword(pDesc, o, pDevMode, pForm);
    }
    return kPaperUserDefined;
  }

  if (pDesc == nullptr) return kPaperNotFound;
  const DESCOPTION* paper = FindPaperOption(pDesc, pDevMode->dmPaperSize);
  if (paper == nullptr) return kPaperNotFound;
  // From here on the form name in the DEVMODE is changed, even when no size is found below and the
  // result is kPaperNotFound. Callers that must keep their DEVMODE pass a copy.
  TakeKeyword(pDesc, paper, pDevMode, pForm);
  const DESCFEATURE* pageSize = DescPredefinedFeature(pDesc, DESC_PAGESIZE);
  int position = -1;
  // The keyword links the two features: the paper number picks the Paper option, and that option's
  // keyword picks the PageSize option that carries the dimensions.
  const DESCOPTION* size = DescFindOption(pDesc, DescFirstOption(pDesc, pageSize), DescText(pDesc, paper->keyword),
                                          &position);
  // Options vary in size by feature, so the record must be large enough before it is read as a
  // page size.
  if (size == nullptr || pageSize->optionSize < sizeof(DESCPAGESIZE)) return kPaperNotFound;
  const auto* dims = DescAt<DESCPAGESIZE>(
      pDesc, static_cast<uint32_t>(reinterpret_cast<const BYTE*>(size) - reinterpret_cast<const BYTE*>(pDesc)));
  if (dims == nullptr) return kPaperNotFound;
  pForm->dwWidth = dims->width;
  pForm->dwLength = dims->height;
  pForm->dwKind = kPaperFormDescription;
  return kPaperOfDescription;
}

BOOL MatchFormToPaper(const DEVICEDESC* pDesc, const FORM_INFO_1W* pForm) {
  if (pDesc == nullptr || pForm == nullptr) return FALSE;
  const DESCFEATURE* pageSize = DescPredefinedFeature(pDesc, DESC_PAGESIZE);
  // A user form is refused even when its name equals a page size.
  if (pageSize == nullptr || pForm->Flags == FORM_USER) return FALSE;
  char name[32];
  WideToAnsi(name, pForm->pName, sizeof name);
  int position = -1;
  return DescFindOption(pDesc, DescFirstOption(pDesc, pageSize), name, &position) != nullptr ? TRUE : FALSE;
}

void GetWatermarkIniPath(LPWSTR pPath) {
  if (pPath == nullptr) return;
  WCHAR windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // The caller's buffer must hold MAX_PATH characters. With the folder C:\Windows the result is
  // C:\Windows\qvwmark.INI.
  StringCchPrintfW(pPath, MAX_PATH, u"%s\\%s", windows, u"qvwmark.INI");
}
