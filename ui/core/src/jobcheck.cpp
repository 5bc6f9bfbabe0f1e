// DevQueryPrintEx: whether a job's DEVMODE can print on the printer as it is
// set up, with a message for the user when it cannot.
#include <cstdarg>
#include <cstring>
#include <string>

#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "core/entrypoints.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/printerdata.h"
#include "core/textconv.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

// Decides whether a job can print on the printer as it is set up, and writes the reason into the
// caller's buffer when it cannot. DevQueryPrintEx builds a default DEVMODE, merges a copy of the
// job into it and runs the checks for paper and tray, feature conflicts and resolution, stopping
// at the first that fails. The paper check writes its own message, while the conflict check leaves
// that to its caller. Conflicts are tested on option positions, which DevModeToFeatureSelections
// derives from the public fields. Every message is put together by FormatQueryError.
enum : UINT {
  kMsgResolution = 22300,
  kMsgManualPaper = 22301,
  kMsgConflict = 22302,
  kMsgNoDescription = 22303,
  kMsgNoMemory = 22304,
  kMsgPaperNotInTray = 22305,
  kMsgCustomPaper = 22306,
  kMsgMergeFailed = 1047,
  kMsgPaperNotListed = 1049,
};

constexpr short kBinFormSource = 15;
constexpr short kBinManual = 4;
constexpr short kBinEnvManual = 6;

// The format has one directive, which loads the string by its number. The loaded text is added as
// it stands, so a percent sign in it is not taken for a directive.
void Message(DEVQUERYPRINT_INFO* info, UINT id) {
  FormatQueryError(g_hResourceModule, info->pszErrorStr, info->cchErrorStr, &info->cchNeeded, u"%!", id);
}

// The job's DEVMODE as the checks see it: a zero-filled DRVDEVMODE with the
// job's public part (at most 220 bytes) and, only when it is valid, its
// private part. The checks write into this copy, never into the job's. The
// copy keeps the job's size words, so that the merge takes its private part
// only when the job has the current form.
DRVDEVMODE* CopyJobDevMode(const DEVMODEW* job) {
  auto* copy = static_cast<DRVDEVMODE*>(GlobalAlloc(GPTR, kDrvDevModeSize));
  if (copy == nullptr) return nullptr;
  const DWORD claimed = DWORD(job->dmSize) + job->dmDriverExtra;
  const DWORD publicSize = job->dmSize < kPublicDevModeSize ? job->dmSize : kPublicDevModeSize;
  std::memcpy(copy, job, publicSize);
  auto* dm = reinterpret_cast<DEVMODEW*>(copy);
  // The size is the clamped one: a job with 240 public bytes leaves a copy with dmSize 220 and no
  // private part.
  dm->dmSize = static_cast<WORD>(publicSize);
  dm->dmDriverExtra = 0;
  // The private part keeps its offset, directly after the public one. The size test keeps that
  // offset within the public area of the copy, and a fixed number of bytes is taken whatever
  // dmDriverExtra says.
  if (job->dmSize <= kPublicDevModeSize && IsValidPrivateDevMode(job, claimed)) {
    std::memcpy(reinterpret_cast<BYTE*>(copy) + job->dmSize, reinterpret_cast<const BYTE*>(job) + job->dmSize,
                kPrivDevModeSize);
    dm->dmDriverExtra = job->dmDriverExtra;
  }
  return copy;
}

// The bytes of the copy that its size words describe.
DWORD HeldSize(const DRVDEVMODE* copy) {
  const DWORD claimed = DWORD(copy->dm.dmSize) + copy->dm.dmDriverExtra;
  // dmDriverExtra comes from the job and may claim more than was copied, so the sum is held to the
  // size of the allocation.
  return claimed < kDrvDevModeSize ? claimed : kDrvDevModeSize;
}

}  // namespace

int CheckPaperAndTray(DEVQUERYPRINT_INFO* info, const DEVICEDESC* desc, const DRVDEVMODE* merged) {
  if (info == nullptr || info->pDevMode == nullptr || desc == nullptr || merged == nullptr) return 0;
  // The lookup writes the paper's keyword into the DEVMODE it is given: a
  // copy of the job's.
  DRVDEVMODE* copy = CopyJobDevMode(info->pDevMode);
  if (copy == nullptr) return Message(info, kMsgNoMemory), 0;
  PAPERFORM form{};
  int kind = GetPaperSizeInfo(info->hPrinter, &copy->dm, &form, desc);
  // Read before the copy is freed. The paper's name needs no such care, as it lies in the form
  // record.
  const short jobPaper = copy->dm.dmPaperSize;
  GlobalFree(copy);
  if (kind == kPaperNotFound) return Message(info, kMsgPaperNotListed), 0;
  // User-defined paper ends the check here, whatever the tray.
  if (kind == kPaperUserDefined) return Message(info, kMsgCustomPaper), 0;
  const WCHAR* paper = form.szName;
  // The message is itself a format: the paper's name, then the tray's name
  // (left empty).
  auto notInTray = [&] {
    WCHAR format[257] = {};
    LoadStringW(g_hResourceModule, kMsgPaperNotInTray, format, 257);
    FormatQueryError(g_hResourceModule, info->pszErrorStr, info->cchErrorStr, &info->cchNeeded, format, paper, u"");
    return 0;
  };

  const DEVMODEW& m = merged->dm;
  // There are three routes. A manual tray needs only a page size with the paper's name, any other
  // chosen tray compares the job's paper with the printer's default, and the form source or no
  // source at all looks in the tray table.
  if ((m.dmFields & DM_DEFAULTSOURCE) && m.dmDefaultSource != kBinFormSource) {
    if (m.dmDefaultSource == kBinManual || m.dmDefaultSource == kBinEnvManual) {
      // A made-up form lets MatchFormToPaper do the name test. It must not carry FORM_USER, which
      // that function refuses.
      FORM_INFO_1W f{};
      f.Flags = FORM_BUILTIN;
      f.pName = form.szName;
      if (!MatchFormToPaper(desc, &f)) return Message(info, kMsgManualPaper), 0;
      return 1;
    }
    LPBYTE p2 = FetchPrinterInfo(info->hPrinter, 2);
    // Without printer information there is nothing to compare with, and the job passes.
    if (p2 == nullptr) return 1;
    const DEVMODEW* printerDefault = reinterpret_cast<const PRINTER_INFO_2W*>(p2)->pDevMode;
    // The default DEVMODE lies inside the fetched block, so the comparison is made before the
    // block is freed.
    const bool differs = printerDefault != nullptr && jobPaper != printerDefault->dmPaperSize;
    GlobalFree(p2);
    return differs ? notInTray() : 1;
  }

  LPBYTE end = nullptr;
  LPBYTE entry = ReadTrayFormTable(info->hPrinter, &end);
  if (entry == nullptr) return 1;
  LPBYTE first = entry;
  bool found = false;
  for (;;) {
    LPCWSTR tray = nullptr, formName = nullptr, printerForm = nullptr;
    WORD flag = 0;
    LPBYTE next = NextTrayFormEntry(entry, end, &tray, &formName, &printerForm, &flag);
    // An entry pointer that does not move marks the end of the table.
    if (next == entry) break;
    if (formName != nullptr && std::u16string_view(formName) == std::u16string_view(paper)) {
      found = true;
      break;
    }
    entry = next;
  }
  // The loop has moved on, so the table is freed by the pointer kept from the start.
  FreeTrayFormTable(first);
  return found ? 1 : notInTray();
}

int CheckFeatureConflicts(DEVQUERYPRINT_INFO* info, const DEVICEDESC* desc, DRVDEVMODE* merged) {
  if (info == nullptr || desc == nullptr || merged == nullptr) return 0;
  const HANDLE printer = info->hPrinter;
  PPRINTERDATA record = ReadPrinterDataRecord(printer, desc);
  // Without the printer's record the conflicts cannot be tested, and the job passes.
  if (record == nullptr) return 1;
  // The loop reads the document selections, so they must first be brought in line with the merged
  // public fields.
  DevModeToFeatureSelections(&merged->dm, merged->dm.dmFields, desc);
  int ok = 1;
  for (int i = 0; i < desc->documentFeatureCount && i < int(DESC_MAX_GROUP_FEATURES); ++i) {
    if (DescFindConflict(desc, record->Selections, merged->priv.DocSelections, i, merged->priv.DocSelections[i])) {
      ok = 0;
      break;
    }
  }
  GlobalFree(record);
  return ok;
}

namespace {

// The position of the option among those whose keyword is a positive
// number, or 255.
BYTE ResolutionSelection(const DEVICEDESC* desc, const DESCFEATURE* feature, int dpi) {
  int n = 0;
  for (const DESCOPTION* o = DescFirstOption(desc, feature); o != nullptr; o = DescNextOption(desc, o)) {
    const char* k = DescText(desc, o->keyword);
    long v = k != nullptr ? std::strtol(k, nullptr, 10) : 0;
    if (v <= 0) continue;
    // With the keywords "Draft", "300" and "600", a value of 600 gives 1: "Draft" has no number
    // and takes no position.
    if (v == dpi) return n < 255 ? BYTE(n) : DESC_NO_OPTION;
    ++n;
  }
  return DESC_NO_OPTION;
}

BYTE NamedSelection(const DEVICEDESC* desc, const DESCFEATURE* feature, const char* name) {
  int position = -1;
  // 255 stands for no option, so a position must stay below it to fit the byte.
  if (name == nullptr || DescFindOption(desc, DescFirstOption(desc, feature), name, &position) == nullptr ||
      position < 0 || position >= 255)
    return DESC_NO_OPTION;
  return BYTE(position);
}

}  // namespace

int DevModeToFeatureSelections(DEVMODEW* pDevMode, DWORD dwFields, const DEVICEDESC* pDesc) {
  if (pDevMode == nullptr || pDesc == nullptr) return 0xFFFF;
  // The private part is found through dmSize, so the caller must pass a DEVMODE with a PRIVDEVMODE
  // directly behind it.
  auto* priv = reinterpret_cast<PRIVDEVMODE*>(reinterpret_cast<BYTE*>(pDevMode) + pDevMode->dmSize);
  // The result is the class index of the last feature stored, or 0xFFFF when none was.
  int last = 0xFFFF;
  auto store = [&](unsigned index, BYTE value) {
    const DESCFEATURE* f = DescPredefinedFeature(pDesc, index);
    // Selections kept with the printer are not written into the document's, and the bound keeps
    // the index inside the array. A value of DESC_NO_OPTION is stored like any other and replaces
    // the earlier selection.
    if (f == nullptr || f->printerSticky || f->classIndex >= DESC_MAX_GROUP_FEATURES) return;
    priv->DocSelections[f->classIndex] = value;
    last = f->classIndex;
  };
  auto feature = [&](unsigned index) { return DescPredefinedFeature(pDesc, index); };
  if ((dwFields & DM_COLLATE) && feature(DESC_COLLATE))
    store(DESC_COLLATE, NamedSelection(pDesc, feature(DESC_COLLATE), pDevMode->dmCollate == 1 ? "True" : "False"));
  if ((dwFields & DM_DUPLEX) && feature(DESC_DUPLEX))
    store(DESC_DUPLEX, NamedSelection(pDesc, feature(DESC_DUPLEX), DescDuplexOptionName(pDevMode->dmDuplex)));
  if ((dwFields & DM_PRINTQUALITY) && feature(DESC_RESOLUTION))
    store(DESC_RESOLUTION, ResolutionSelection(pDesc, feature(DESC_RESOLUTION), pDevMode->dmPrintQuality));
  if ((dwFields & DM_FORMNAME) && feature(DESC_PAGESIZE)) {
    char name[32];
    // The form name may fill its field without a terminator; the extra zero element ends it.
    WCHAR wide[33] = {};
    std::memcpy(wide, pDevMode->dmFormName, sizeof pDevMode->dmFormName);
    WideToAnsi(name, wide, sizeof name);
    store(DESC_PAGESIZE, NamedSelection(pDesc, feature(DESC_PAGESIZE), name));
  }
  if ((dwFields & DM_DEFAULTSOURCE) && feature(DESC_INPUTSLOT)) {
    const int bin = static_cast<unsigned short>(pDevMode->dmDefaultSource);
    // Bins from 256 up carry the option's position: 258 gives 2, while a bin such as 4 gives no
    // option.
    store(DESC_INPUTSLOT, bin >= 256 ? BYTE(bin - 256) : DESC_NO_OPTION);
  }
  return last;
}

int FormatQueryError(HMODULE hLibrary, LPWSTR pBuffer, DWORD cchBuffer, LPDWORD pcchNeeded, LPCWSTR pFormat, ...) {
  std::u16string out;
  va_list args;
  va_start(args, pFormat);
  for (LPCWSTR p = pFormat; p != nullptr && *p != 0; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    WCHAR d = *++p;
    // A lone percent sign at the end is dropped. A doubled one reaches the default case below and
    // yields a single sign.
    if (d == 0) break;
    switch (d) {
      case u'!': {
        UINT id = va_arg(args, UINT);
        WCHAR text[257] = {};
        LoadStringW(hLibrary, id, text, 257);
        out += text;
        break;
      }
      case u's': {
        LPCWSTR s = va_arg(args, LPCWSTR);
        // Null prints one blank and an empty string prints nothing, which is how the tray's name
        // is left out of the message.
        if (s == nullptr || *s == 0) {
          if (s == nullptr) out.push_back(u' ');
        } else {
          out += s;
        }
        break;
      }
      case u'c': out.push_back(WCHAR(va_arg(args, int) & 0xFFFF)); break;
      case u'd': out += QvFormatStringW(u"%ld", va_arg(args, LONG)); break;
      case u'u': out += QvFormatStringW(u"%lu", va_arg(args, DWORD)); break;
      case u'x': out += QvFormatStringW(u"%lx", va_arg(args, DWORD)); break;
      case u'X': out += QvFormatStringW(u"%lX", va_arg(args, DWORD)); break;
      default: out.push_back(d); break;
    }
  }
  va_end(args);
  // The full length with terminator is reported even when the text is cut or no buffer is given.
  // For 10 characters and a buffer of 8 this is 11, and the return value is 7.
  if (pcchNeeded != nullptr) *pcchNeeded = DWORD(out.size() + 1);
  if (pBuffer == nullptr || cchBuffer == 0) return 0;
  size_t n = out.size() < cchBuffer - 1 ? out.size() : cchBuffer - 1;
  std::memcpy(pBuffer, out.data(), n * sizeof(WCHAR));
  pBuffer[n] = 0;
  return int(n);
}

extern "C" BOOL WINAPI DevQueryPrintEx(DEVQUERYPRINT_INFO* pInfo) {
  if (pInfo == nullptr) return FALSE;
  if (pInfo->pDevMode == nullptr) return TRUE;
  DEVICEDESC* desc = GetDeviceDescription(pInfo->hPrinter, TRUE);
  if (desc == nullptr) return Message(pInfo, kMsgNoDescription), FALSE;
  auto* merged = static_cast<DRVDEVMODE*>(GlobalAlloc(GPTR, kDrvDevModeSize));
  // The job is copied only when the first allocation succeeded, so either pointer may be null at
  // the frees below.
  DRVDEVMODE* job = merged != nullptr ? CopyJobDevMode(pInfo->pDevMode) : nullptr;
  BOOL result = FALSE;
  PROCESSORINFO info{};
  if (merged == nullptr || job == nullptr) {
    Message(pInfo, kMsgNoMemory);
  } else if (!BuildDefaultDevMode(merged, nullptr, desc, IsMetricLocale(), pInfo->hPrinter, &info) ||
             !MergeAndValidateDevMode(merged, &job->dm, HeldSize(job), desc,
                                      pInfo->hPrinter, &info)) {
    Message(pInfo, kMsgMergeFailed);
  } else if (!CheckPaperAndTray(pInfo, desc, merged)) {
    // its message is written
  } else if (!CheckFeatureConflicts(pInfo, desc, merged)) {
    Message(pInfo, kMsgConflict);
  } else if (DescFindResolution(desc, merged->dm.dmPrintQuality) == nullptr &&
             merged->dm.dmPrintQuality != DescDefaultResolution(desc)) {
    // A resolution missing from the description still passes when it equals the default, so this
    // is reached only when both tests fail.
    Message(pInfo, kMsgResolution);
  } else {
    result = TRUE;
  }
  if (job != nullptr) GlobalFree(job);
  if (merged != nullptr) GlobalFree(merged);
  ReleaseDeviceDescription(desc);
  return result;
}
