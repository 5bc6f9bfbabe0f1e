// The printer-data store: blobs, the PRINTERDATA record, the tray-to-form
// table and the spooler's variable-size information.
#include "core/printerdata.h"

#include <cstring>
#include <string>

#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "core/textconv.h"
#include "spooler/winspool.h"
#include "win32/memory.h"
#include "win32/registry.h"

namespace {

// A blob is stored as two printer-data values, one for its size and one for its bytes; the reader
// accepts it only when they agree.
struct BlobNames {
  LPCWSTR size;
  LPCWSTR data;
};
// The position in this table is the index callers pass, so the order must match the kBlob
// constants.
constexpr BlobNames kBlobNames[] = {
    {u"TTFontSubTableSize", u"TTFontSubTable"},
    {u"TrayFormSize", u"TrayFormTable"},
    {u"PrinterDataSize", u"PrinterData"},
};

// An index outside the table gives null, which both blob methods turn into a failure.
const BlobNames* NamesOf(int index) {
  if (index < 0 || index >= static_cast<int>(sizeof kBlobNames / sizeof kBlobNames[0])) return nullptr;
  return &kBlobNames[index];
}

// Copies the bytes instead of casting, so p may have any alignment. The caller makes sure two
// bytes are there.
WORD ReadU16(const BYTE* p) {
  WORD w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// True when the record's selections were not taken from this description.
bool SelectionsStale(const PRINTERDATA* r, const DEVICEDESC* desc) {
  // The checksum catches a changed description. The count is also held against the array's size,
  // because it comes from stored data.
  return r->wDescriptionCrc != desc->textCrc || r->wSelectionCount > sizeof r->Selections ||
         r->wSelectionCount != desc->printerFeatureCount;
}

void StoreSelections(PRINTERDATA* r, const DEVICEDESC* desc) {
  r->wDescriptionCrc = desc->textCrc;
  // Entries without a selection read 0xFF. The fill comes before the size test so that nothing old
  // survives the early return.
  std::memset(r->Selections, 0xFF, sizeof r->Selections);
  if (desc->printerFeatureCount > sizeof r->Selections) {
    // A description with more features than the record holds keeps none.
    r->wSelectionCount = 0;
    return;
  }
  r->wSelectionCount = static_cast<WORD>(DescStorePrinterSelections(desc, r->Selections));
}

}  // namespace

// ---- Printer-data values -------------------------------------------------------

BOOL ReadPrinterDataDword(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pValue, BOOL bDwordType) {
  // Reads into a local, so *pValue changes only on success and a caller's default survives a
  // failure. With bDwordType FALSE any four-byte value will do, which PrinterHT needs:
  // WritePrinterDataRecord stores it as REG_BINARY.
  DWORD type = 0, needed = 0, value = 0;
  if (GetPrinterDataW(hPrinter, pValueName, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) !=
          ERROR_SUCCESS ||
      needed != sizeof value) {
    return FALSE;
  }
  if (bDwordType && type != REG_DWORD) return FALSE;
  if (pValue != nullptr) *pValue = value;
  return TRUE;
}

BOOL ReadPrinterDataString(HANDLE hPrinter, LPCWSTR pValueName, LPWSTR pBuffer, DWORD cch) {
  if (pBuffer == nullptr || cch == 0) return FALSE;
  // A scratch copy keeps pBuffer untouched on failure, which lets the caller fall back to a
  // default of its own.
  std::u16string value(cch, u'\0');
  DWORD type = 0, needed = 0;
  if (GetPrinterDataW(hPrinter, pValueName, &type, reinterpret_cast<LPBYTE>(value.data()),
                      cch * sizeof(WCHAR), &needed) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return FALSE;
  }
  // The stored bytes may or may not include the terminator.
  size_t n = 0;
  // Counts whole characters from the bytes returned, and the loop stops there even when no
  // terminator was stored.
  const size_t units = needed / sizeof(WCHAR);
  while (n < units && value[n] != 0) ++n;
  // An empty string counts as missing. With cch 64 the longest accepted string is 63 characters,
  // leaving room for the terminator written below.
  if (n == 0 || n >= cch) return FALSE;
  value.copy(pBuffer, n);
  pBuffer[n] = 0;
  return TRUE;
}

// ---- Blobs -------------------------------------------------------------------

LPBYTE ReadPrinterDataBlob(HANDLE hPrinter, LPDWORD pcbSize, int index) {
  // Returns a block from GlobalAlloc that the caller frees with GlobalFree. Null stands for a bad
  // index, a missing value, sizes that disagree and a failed allocation alike.
  const BlobNames* names = NamesOf(index);
  if (names == nullptr) return nullptr;
  DWORD size = 0;
  if (!ReadPrinterDataDword(hPrinter, names->size, &size, FALSE) || size == 0) return nullptr;
  // The stored data must be exactly as large as its size value says; asking
  // first keeps a wrong size value from sizing the allocation.
  DWORD type = 0, needed = 0;
  const DWORD rc = GetPrinterDataW(hPrinter, names->data, &type, nullptr, 0, &needed);
  if ((rc != ERROR_MORE_DATA && rc != ERROR_SUCCESS) || needed != size) return nullptr;
  auto* block = static_cast<LPBYTE>(GlobalAlloc(GPTR, size));
  if (block == nullptr) return nullptr;
  // The size is checked again because the value may have been rewritten between the two calls.
  if (GetPrinterDataW(hPrinter, names->data, &type, block, size, &needed) != ERROR_SUCCESS || needed != size) {
    GlobalFree(block);
    return nullptr;
  }
  if (pcbSize != nullptr) *pcbSize = size;
  return block;
}

BOOL WritePrinterDataBlob(HANDLE hPrinter, const void* pData, DWORD cbSize, int index) {
  const BlobNames* names = NamesOf(index);
  if (names == nullptr || pData == nullptr) return FALSE;
  // The size goes first. If the data write then fails, the new size no longer fits old data of
  // another length, and ReadPrinterDataBlob reports the blob as missing.
  if (SetPrinterDataW(hPrinter, names->size, REG_DWORD, reinterpret_cast<const BYTE*>(&cbSize), sizeof cbSize) !=
      ERROR_SUCCESS) {
    return FALSE;
  }
  return SetPrinterDataW(hPrinter, names->data, REG_BINARY, static_cast<const BYTE*>(pData), cbSize) ==
                 ERROR_SUCCESS
             ? TRUE
             : FALSE;
}

// ---- PRINTERDATA ---------------------------------------------------------------

PPRINTERDATA BuildPrinterDataRecord(HANDLE hPrinter, const DEVICEDESC* pDesc) {
  // GPTR zeroes the block, so whatever is not set below, such as the selections without a
  // description, is 0. The caller frees the record with GlobalFree.
  auto* r = static_cast<PPRINTERDATA>(GlobalAlloc(GPTR, sizeof(PRINTERDATA)));
  if (r == nullptr) return nullptr;
  r->wVersion = kPrinterDataVersion;
  r->wSize = kPrinterDataSize;

  if (pDesc != nullptr) {
    const DESCFEATURE* vm = DescPredefinedFeature(pDesc, DESC_VMOPTION);
    const DESCOPTION* first = DescFirstOption(pDesc, vm);
    // Ensures that an option record is long enough to contain the vm field before it is read as a
    // DESCVMOPTION.
    if (first != nullptr && vm->optionSize >= sizeof(DESCVMOPTION)) {
      // DescAt takes an offset from the start of the description, so the option's pointer is
      // turned back into one.
      const auto* option = DescAt<DESCVMOPTION>(pDesc, static_cast<uint32_t>(
                                                            reinterpret_cast<const BYTE*>(first) -
                                                            reinterpret_cast<const BYTE*>(pDesc)));
      if (option != nullptr) r->dwFreeMem = option->vm;
    }
  }
  DWORD freeMemKb = 0;
  if (ReadPrinterDataDword(hPrinter, u"FreeMem", &freeMemKb, FALSE)) {
    // The product is formed in 64 bits because it can exceed a DWORD: 4194304 KB is 4294967296
    // bytes, one more than fits, and is held at 0xFFFFFFFF.
    const unsigned long long bytes = static_cast<unsigned long long>(freeMemKb) * 1024;
    r->dwFreeMem = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(bytes);
    // The lower limit applies to the printer's stored value, which replaces the description's
    // figure; the latter is taken as it is.
    if (r->dwFreeMem < kMinFreeMemory) r->dwFreeMem = kMinFreeMemory;
  }

  if (pDesc != nullptr) {
    r->dwJobTimeout = pDesc->suggestedJobTimeout;
    r->dwWaitTimeout = pDesc->suggestedWaitTimeout;
    StoreSelections(r, pDesc);
  }
  r->wOptionIndex = 0;

  DWORD halftone = 0;
  // The type is not checked here, since the value is written as REG_BINARY.
  if (ReadPrinterDataDword(hPrinter, u"PrinterHT", &halftone, FALSE) && halftone != 0) {
    r->dwFlags |= kPrinterDataHalftone;
  }
  if (IsMetricLocale()) r->dwFlags |= kPrinterDataMetric;
  r->dwFlags |= kPrinterDataAlways;
  return r;
}

// Gives the stored record, or a newly built one when none can be read. Either way the caller owns
// the result and frees it with GlobalFree.
PPRINTERDATA ReadPrinterDataRecord(HANDLE hPrinter, const DEVICEDESC* pDesc) {
  DWORD size = 0;
  LPBYTE stored = ReadPrinterDataBlob(hPrinter, &size, kBlobPrinterData);
  if (stored == nullptr) return BuildPrinterDataRecord(hPrinter, pDesc);

  auto* r = static_cast<PPRINTERDATA>(GlobalAlloc(GPTR, sizeof(PRINTERDATA)));
  if (r == nullptr) {
    GlobalFree(stored);
    return nullptr;
  }
  // Copies the shorter of the two lengths: a short record leaves the zeroed tail, a long one loses
  // its excess.
  std::memcpy(r, stored, size < sizeof(PRINTERDATA) ? size : sizeof(PRINTERDATA));
  GlobalFree(stored);
  if (size < sizeof(PRINTERDATA)) {
    // A record completed with zeros now has the present layout, so its version and size are made
    // to say so.
    r->wVersion = kPrinterDataVersion;
    r->wSize = kPrinterDataSize;
  }
  // Only the copy in memory is refreshed; the stored record keeps its old selections until
  // WritePrinterDataRecord is called.
  if (pDesc != nullptr && SelectionsStale(r, pDesc)) StoreSelections(r, pDesc);
  return r;
}

// Stores the record and repeats free memory and halftone as separate values, which
// BuildPrinterDataRecord reads when the blob is missing. The result is that of the blob alone.
BOOL WritePrinterDataRecord(HANDLE hPrinter, const PRINTERDATA* pRecord, DWORD cbSize) {
  if (pRecord == nullptr || cbSize < sizeof(PRINTERDATA)) return FALSE;
  // The value is stored in whole KB, so the remainder is lost: 1000000 bytes become 976 KB and
  // would read back as 999424.
  const DWORD freeMemKb = pRecord->dwFreeMem >> 10;
  SetPrinterDataW(hPrinter, u"FreeMem", REG_DWORD, reinterpret_cast<const BYTE*>(&freeMemKb), sizeof freeMemKb);
  const DWORD halftone = (pRecord->dwFlags & kPrinterDataHalftone) ? 1 : 0;
  SetPrinterDataW(hPrinter, u"PrinterHT", REG_BINARY, reinterpret_cast<const BYTE*>(&halftone), sizeof halftone);
  return WritePrinterDataBlob(hPrinter, pRecord, cbSize, kBlobPrinterData);
}

// ---- Tray-to-form table --------------------------------------------------------

LPBYTE ReadTrayFormTable(HANDLE hPrinter, LPBYTE* ppEnd) {
  // Returns the address of the first entry, two bytes into the block, so it has to be released
  // with FreeTrayFormTable and not with GlobalFree.
  DWORD size = 0;
  LPBYTE block = ReadPrinterDataBlob(hPrinter, &size, kBlobTrayForm);
  if (block == nullptr) return nullptr;
  // The leading word holds the size of the whole blob, itself included. A table in the older form
  // normally fails this test until UpgradeTrayFormTable has converted it.
  if (size < sizeof(WORD) || ReadU16(block) != size) {
    GlobalFree(block);
    return nullptr;
  }
  if (ppEnd != nullptr) *ppEnd = block + size;
  return block + sizeof(WORD);
}

// Steps back over the size word to the address GlobalAlloc returned; pass the first entry, not one
// reached while walking the table.
void FreeTrayFormTable(LPBYTE pFirstEntry) {
  if (pFirstEntry != nullptr) GlobalFree(pFirstEntry - sizeof(WORD));
}

namespace {

// The zero-terminated wide string at p, when its terminator lies before end;
// the address after the terminator, or none.
const BYTE* SkipString(const BYTE* p, const BYTE* end) {
  while (end - p >= static_cast<ptrdiff_t>(sizeof(WCHAR))) {
    const WORD c = ReadU16(p);
    p += sizeof(WCHAR);
    if (c == 0) return p;
  }
  return nullptr;
}

}  // namespace

// An entry is three zero-terminated strings and a flag word: with one character in each string it
// takes 3 * 4 + 2 = 14 bytes. At the end, or at a damaged entry, pEntry itself comes back, so a
// walk stops when the address does not move.
LPBYTE NextTrayFormEntry(LPBYTE pEntry, const BYTE* pEnd, LPCWSTR* ppTray, LPCWSTR* ppForm,
                         LPCWSTR* ppPrinterForm, LPWORD pFlag) {
  if (pEntry == nullptr || pEnd == nullptr || pEnd - pEntry < static_cast<ptrdiff_t>(sizeof(WCHAR)) ||
      ReadU16(pEntry) == 0) {
    return pEntry;
  }
  const BYTE* tray = pEntry;
  const BYTE* form = SkipString(tray, pEnd);
  const BYTE* printerForm = form ? SkipString(form, pEnd) : nullptr;
  const BYTE* flag = printerForm ? SkipString(printerForm, pEnd) : nullptr;
  // The whole entry is checked before any output is set, so a damaged one leaves them all as they
  // were. The strings point into the table and last only until it is freed.
  if (flag == nullptr || pEnd - flag < static_cast<ptrdiff_t>(sizeof(WORD))) return pEntry;
  if (ppTray) *ppTray = reinterpret_cast<LPCWSTR>(tray);
  if (ppForm) *ppForm = reinterpret_cast<LPCWSTR>(form);
  if (ppPrinterForm) *ppPrinterForm = reinterpret_cast<LPCWSTR>(printerForm);
  if (pFlag) *pFlag = ReadU16(flag);
  return const_cast<LPBYTE>(flag + sizeof(WORD));
}

BOOL WriteTrayFormTable(HANDLE hPrinter, const void* pTable, DWORD cbSize) {
  return WritePrinterDataBlob(hPrinter, pTable, cbSize, kBlobTrayForm);
}

// Rewrites a table of the older form with a size word in front and an extra zero character after
// each string. TRUE also covers no table and one already converted, so repeated calls do no harm.
BOOL UpgradeTrayFormTable(HANDLE hPrinter) {
  DWORD size = 0;
  LPBYTE old = ReadPrinterDataBlob(hPrinter, &size, kBlobTrayForm);
  if (old == nullptr) return TRUE;
  if (size >= sizeof(WORD) && ReadU16(old) == size) {
    GlobalFree(old);
    return TRUE;
  }
  // The older form: zero-terminated strings, the last one empty and ending
  // exactly at the blob's end.
  BOOL ok = FALSE;
  DWORD strings = 0;
  const BYTE* end = old + size;
  const BYTE* p = old;
  bool closed = false;
  if (size % sizeof(WCHAR) == 0) {
    while (p < end) {
      if (ReadU16(p) == 0) {
        // The empty string must be the very last character; data after it means the blob is not of
        // the older form.
        closed = p + sizeof(WCHAR) == end;
        break;
      }
      p = SkipString(p, end);
      if (p == nullptr) break;
      ++strings;
    }
  }
  // Two bytes for the size word and two for each string: "A", "B" and the empty string take 10
  // bytes and become 10 + 2 + 4 = 16.
  const unsigned long long newSize = static_cast<unsigned long long>(size) + 2 + 2ull * strings;
  // The size has to fit the leading WORD, so a larger table is left as it is and the method
  // returns FALSE.
  if (closed && newSize <= 0xFFFF) {
    auto* table = static_cast<LPBYTE>(GlobalAlloc(GPTR, static_cast<SIZE_T>(newSize)));
    if (table != nullptr) {
      const WORD word = static_cast<WORD>(newSize);
      std::memcpy(table, &word, sizeof word);
      BYTE* out = table + sizeof(WORD);
      const BYTE* in = old;
      for (DWORD i = 0; i < strings; ++i) {
        // Can't return null: the first pass has already walked these same strings up to the
        // closing one.
        const BYTE* next = SkipString(in, end);
        std::memcpy(out, in, static_cast<size_t>(next - in));
        out += next - in;
        // NextTrayFormEntry reads an old pair "A", "B" as tray "A", an empty form, printer form
        // "B" and flag 0.
        out += sizeof(WCHAR);  // the extra zero character (already zero)
        in = next;
      }
      // The final zero character is the block's last, already zero.
      ok = WriteTrayFormTable(hPrinter, table, static_cast<DWORD>(newSize));
      GlobalFree(table);
    }
  }
  GlobalFree(old);
  return ok;
}

BOOL WriteCurrentHalftoneInfo(HANDLE hPrinter, const BYTE* pInfo) {
  // pInfo has to point to at least kHalftoneInfoSize bytes, as no length is passed.
  if (pInfo == nullptr) return FALSE;
  return SetPrinterDataW(hPrinter, u"CurDevHTInfo", REG_BINARY, pInfo, kHalftoneInfoSize) == ERROR_SUCCESS ? TRUE
                                                                                                            : FALSE;
}

// ---- Spooler information -------------------------------------------------------

LPBYTE FetchPrinterInfo(HANDLE hPrinter, DWORD level) {
  DWORD needed = 0;
  // The first call only asks for the size and is expected to fail with ERROR_INSUFFICIENT_BUFFER;
  // any other outcome leaves nothing to allocate for.
  if (GetPrinterW(hPrinter, level, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed == 0) {
    return nullptr;
  }
  auto* block = static_cast<LPBYTE>(GlobalAlloc(GPTR, needed));
  if (block == nullptr) return nullptr;
  if (!GetPrinterW(hPrinter, level, block, needed, &needed)) {
    GlobalFree(block);
    return nullptr;
  }
  // The caller frees the block with GlobalFree. The strings of the information structure lie
  // inside it, so they must be used or copied before that.
  return block;
}

// Works as FetchPrinterInfo does, with the same ownership; the null environment asks for the
// driver of the current one.
LPBYTE FetchDriverInfo(HANDLE hPrinter, DWORD level) {
  DWORD needed = 0;
  if (GetPrinterDriverW(hPrinter, nullptr, level, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return nullptr;
  }
  auto* block = static_cast<LPBYTE>(GlobalAlloc(GPTR, needed));
  if (block == nullptr) return nullptr;
  if (!GetPrinterDriverW(hPrinter, nullptr, level, block, needed, &needed)) {
    GlobalFree(block);
    return nullptr;
  }
  return block;
}

void GetPrinterNameOrDefault(HANDLE hPrinter, LPWSTR pOut, DWORD cchOut, LPCWSTR pDefault) {
  if (pOut == nullptr || cchOut == 0) return;
  // Terminated at once, so the caller gets an empty string when there is neither a printer name
  // nor a default.
  pOut[0] = 0;
  LPBYTE block = FetchPrinterInfo(hPrinter, 2);
  LPCWSTR name = nullptr;
  if (block != nullptr) name = reinterpret_cast<PRINTER_INFO_2W*>(block)->pPrinterName;
  if (name == nullptr) name = pDefault;
  if (name != nullptr) {
    DWORD i = 0;
    // A longer name is cut to cchOut - 1 characters. The copy is made before the block holding the
    // name is freed.
    for (; i + 1 < cchOut && name[i] != 0; ++i) pOut[i] = name[i];
    pOut[i] = 0;
  }
  if (block != nullptr) GlobalFree(block);
}

// No length is passed, so pPath must have room for MAX_PATH characters. It is written only on
// success.
BOOL GetDriverDataFile(HANDLE hPrinter, LPWSTR pPath) {
  if (pPath == nullptr) return FALSE;
  LPBYTE block = FetchDriverInfo(hPrinter, 2);
  if (block == nullptr) return FALSE;
  LPCWSTR file = reinterpret_cast<DRIVER_INFO_2W*>(block)->pDataFile;
  BOOL ok = FALSE;
  if (file != nullptr && file[0] != 0) {
    const std::u16string path(file);
    // A path of MAX_PATH characters or more fails instead of being cut, since a shortened path
    // would name another file.
    if (path.size() < MAX_PATH) {
      path.copy(pPath, path.size());
      pPath[path.size()] = 0;
      ok = TRUE;
    }
  }
  GlobalFree(block);
  return ok;
}

BOOL SetDatExtension(LPWSTR pPath, DWORD cchPath) {
  if (pPath == nullptr) return FALSE;
  LPWSTR name = FileNamePart(pPath);
  LPWSTR dot = nullptr;
  // Keeps the last dot, so "a.b.ppd" becomes "a.b.DAT". The search starts at the file name, so a
  // dot in a folder name is not taken for an extension.
  for (LPWSTR p = name; *p != 0; ++p) {
    if (*p == u'.') dot = p;
  }
  // A name without a dot is left alone and counts as success.
  if (dot == nullptr) return TRUE;
  const size_t base = static_cast<size_t>(dot - pPath) + 1;
  // Four characters are needed after the dot, "DAT" and its terminator: for "x.ppd" base is 2, so
  // cchPath must be at least 6.
  if (base + 4 > cchPath) return FALSE;
  std::memcpy(pPath + base, u"DAT", 4 * sizeof(WCHAR));
  return TRUE;
}
