// The document event, in the application's process around each print job:
// only DEVMODEs with a valid private part are passed on, and small hand-over
// records are left for the maker's programs that watch the job (the output
// name, the status window's pop-up atom, the job-interval record and the
// macro list); after a spooled document the manual-duplex aid starts.
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "core/devmode.h"
#include "core/events.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/printerdata.h"
#include "core/textconv.h"
#include "core/usersettings.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/mapping.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// "JIT": a u32 count, then the entries.
constexpr DWORD kJitHeader = 4;
constexpr DWORD kJitEntry = 136;
constexpr DWORD kJitPortChars = 32;
constexpr DWORD kJitPending = 32;
constexpr DWORD kJitEnd = 36;
constexpr DWORD kJitCount = 52;
constexpr DWORD kJitHistory = 56;
constexpr DWORD kJitSlots = 20;

DWORD Get32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }

// Whole seconds from `from` to `to`: 0 when either does not convert or
// `from` lies after `to`, at most 0xFFFFFFFF.
DWORD SecondsBetween(const SYSTEMTIME& from, const SYSTEMTIME& to) {
  FILETIME a, b;
  if (!SystemTimeToFileTime(&from, &a) || !SystemTimeToFileTime(&to, &b)) return 0;
  const ULONGLONG start = (ULONGLONG(a.dwHighDateTime) << 32) | a.dwLowDateTime;
  const ULONGLONG end = (ULONGLONG(b.dwHighDateTime) << 32) | b.dwLowDateTime;
  if (start > end) return 0;
  const ULONGLONG seconds = (end - start) / 10000000ull;
  return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(seconds);
}

void NewEntry(BYTE* entry, LPCSTR port, const SYSTEMTIME& now) {
  std::memset(entry, 0, kJitEntry);
  std::strncpy(reinterpret_cast<char*>(entry), port, kJitPortChars - 1);
  std::memcpy(entry + kJitEnd, &now, sizeof now);
}

// The low 32 bits of a handle, which names, the variable and stored values take.
DWORD Low32(const void* handle) { return DWORD(reinterpret_cast<uintptr_t>(handle)); }

constexpr WCHAR kPopupAtomPrefix[] = u"QNSTSWIN-POPUPONPRINT ";

// ---- Output-name blocks ---------------------------------------------------------------
// One block per printer handle, the last document's; closed at that handle's
// next STARTDOC or when the module leaves the process.
struct OutputBlock {
  HANDLE printer;
  HANDLE mapping;
};
std::mutex g_blocksLock;
std::vector<OutputBlock>& OutputBlocks() {
  static std::vector<OutputBlock> blocks;
  return blocks;
}

void CloseOutputNameBlock(HANDLE printer) {
  std::lock_guard<std::mutex> guard(g_blocksLock);
  auto& blocks = OutputBlocks();
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->printer != printer) continue;
    CloseHandle(it->mapping);
    blocks.erase(it);
    return;
  }
}

void CreateOutputNameBlock(HANDLE printer, LPCWSTR output) {
  const size_t length = std::char_traits<char16_t>::length(output);
  if (length > 0x10000) return;
  const DWORD size = DWORD(4 + (length + 1) * sizeof(WCHAR));
  const std::u16string name = QvFormatStringW(u"%xPORT", Low32(printer));
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
  if (mapping == nullptr) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {  // another creator's block: left as it is
    CloseHandle(mapping);
    return;
  }
  if (BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof region) == sizeof region && region.RegionSize >= size) {
      Put32(view, Low32(mapping));
      std::memcpy(view + 4, output, (length + 1) * sizeof(WCHAR));
    }
    UnmapViewOfFile(view);
  }
  std::lock_guard<std::mutex> guard(g_blocksLock);
  OutputBlocks().push_back({printer, mapping});
}

// ---- Events -----------------------------------------------------------------------------
// The private part of a DEVMODE whose private part is valid, else none.
const PRIVDEVMODE* ValidPrivatePart(const DEVMODEW* dm) {
  if (dm == nullptr || !IsValidPrivateDevMode(dm, DWORD(dm->dmSize) + dm->dmDriverExtra)) return nullptr;
  return reinterpret_cast<const PRIVDEVMODE*>(reinterpret_cast<const BYTE*>(dm) + dm->dmSize);
}

void CreateDcPre(HANDLE printer, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  if (pvIn == nullptr || cbIn < sizeof(DOCEVENT_CREATEDCPRE)) return;
  DEVMODEW* dm = static_cast<DOCEVENT_CREATEDCPRE*>(pvIn)->pdm;
  auto** out = pvOut != nullptr && cbOut >= sizeof(DEVMODEW*) ? static_cast<DEVMODEW**>(pvOut) : nullptr;
  if (out != nullptr) *out = nullptr;
  if (const PRIVDEVMODE* priv = ValidPrivatePart(dm)) {
    if (out != nullptr) *out = dm;
    WriteMacroConfig(printer, priv);
  }
}

void ResetDcPre(ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  if (pvIn == nullptr || cbIn < sizeof(DEVMODEW*) || pvOut == nullptr || cbOut < sizeof(DEVMODEW*)) return;
  DEVMODEW* dm = *static_cast<DEVMODEW**>(pvIn);
  auto** out = static_cast<DEVMODEW**>(pvOut);
  *out = nullptr;
  if (ValidPrivatePart(dm) != nullptr) *out = dm;
}

void AddPopupAtom(HANDLE printer) {
  DWORD type = 0, value = 0, needed = 0;
  if (GetPrinterDataW(printer, u"DeviceType", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed) !=
          ERROR_SUCCESS ||
      needed != 4 || value != 1)
    return;
  needed = 0;
  GetPrinterW(printer, 1, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_1W)) return;
  std::vector<BYTE> info(needed);
  if (!GetPrinterW(printer, 1, info.data(), needed, &needed)) return;
  const auto* p1 = reinterpret_cast<const PRINTER_INFO_1W*>(info.data());
  if (p1->pName == nullptr) return;
  const std::u16string atom = std::u16string(kPopupAtomPrefix) + p1->pName;
  if (GlobalFindAtomW(atom.c_str()) == 0) GlobalAddAtomW(atom.c_str());
}

void StartDoc(HANDLE printer, ULONG cbIn, PVOID pvIn) {
  if (pvIn == nullptr || cbIn < sizeof(DOCINFOW*)) return;
  const DOCINFOW* doc = *static_cast<DOCINFOW**>(pvIn);
  if (doc == nullptr) return;
  CloseOutputNameBlock(printer);
  if (doc->lpszOutput != nullptr && doc->lpszOutput[0] != 0) CreateOutputNameBlock(printer, doc->lpszOutput);
  AddPopupAtom(printer);
  UpdateJobInterval(printer, FALSE);
}

// The variable named by the printer handle, holding the device context; a
// null value deletes it.
void SetDcVariable(HANDLE printer, LPCWSTR value) {
  SetEnvironmentVariableW(QvFormatStringW(u"%d", int(Low32(printer))).c_str(), value);
}

// The events the driver wants: all 13 when the record holds them, else the
// number needed.
void AnswerFilter(ULONG cbOut, PVOID pvOut, bool withDc) {
  constexpr UINT kWanted = 13;
  constexpr ULONG kHeader = offsetof(DOCEVENT_FILTER, aDocEventCall);
  constexpr ULONG kWhole = kHeader + kWanted * sizeof(DWORD);
  if (pvOut == nullptr || cbOut < kHeader) return;
  auto* filter = static_cast<DOCEVENT_FILTER*>(pvOut);
  if (withDc) filter->cElementsReturned = 0;
  if (filter->cElementsAllocated < kWanted || cbOut < kWhole || filter->cbSize < kWhole) {
    filter->cElementsNeeded = kWanted;
    return;
  }
  static constexpr DWORD kWithDc[kWanted] = {1, 2, 10, 3, 4, 5, 13, 8, 12, 6, 7, 9, 11};
  for (UINT i = 0; i < kWanted; ++i) filter->aDocEventCall[i] = withDc ? kWithDc[i] : i + 1;
  filter->cElementsReturned = kWanted;
}

// The session a program started for the duplex aid runs in: the console
// user's, when the spooler's identity was taken in session 0.
HANDLE ConsoleUserToken() {
  DWORD session = 1;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session != 0) return nullptr;
  DWORD console = 0xFFFFFFFF;
  if (HMODULE kernel = LoadLibraryW(u"Kernel32.dll")) {
    if (auto fn = reinterpret_cast<DWORD(WINAPI*)()>(GetProcAddress(kernel, "WTSGetActiveConsoleSessionId")))
      console = fn();
    FreeLibrary(kernel);
  }
  if (console == 0xFFFFFFFF) return nullptr;
  HANDLE token = nullptr;
  if (HMODULE wts = LoadLibraryW(u"Wtsapi32.dll")) {
    if (auto fn = reinterpret_cast<BOOL(WINAPI*)(ULONG, PHANDLE)>(GetProcAddress(wts, "WTSQueryUserToken")))
      if (!fn(console, &token)) token = nullptr;
    FreeLibrary(wts);
  }
  return token;
}

// The duplex aid program: "qvduplexaid.EXE" beside this module.
bool DuplexAidProgram(std::u16string* program) {
  WCHAR module[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(g_hModule, module, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return false;
  *FileNamePart(module) = 0;
  *program = std::u16string(module) + u"qvduplexaid.EXE";
  return program->size() < MAX_PATH;
}

// Whether the hand-over block was made by the caller's user or the local system.
bool TrustedCreator(HANDLE mapping) {
  std::u16string creator;
  if (!QvFileMappingCreator(mapping, &creator)) return false;
  return lstrcmpiW(creator.c_str(), u"SYSTEM") == 0 || lstrcmpiW(creator.c_str(), QvUserName().c_str()) == 0;
}

}  // namespace

bool SpoolerIdentity::Load() {
  library = LoadLibraryW(u"spoolss.dll");
  if (library != nullptr) {
    revert = reinterpret_cast<HANDLE(WINAPI*)()>(GetProcAddress(library, "RevertToPrinterSelf"));
    impersonate = reinterpret_cast<BOOL(WINAPI*)(HANDLE)>(GetProcAddress(library, "ImpersonatePrinterClient"));
  }
  if (revert != nullptr && impersonate != nullptr) return true;
  Free();
  return false;
}

void SpoolerIdentity::Free() {
  if (library != nullptr) FreeLibrary(library);
  library = nullptr;
  revert = nullptr;
  impersonate = nullptr;
}

bool NextJobIntervalRecord(const BYTE* pRecord, DWORD cbRecord, LPCSTR pPort, BOOL bEnd, const SYSTEMTIME& now,
                           std::vector<BYTE>* pOut) {
  if (pOut == nullptr || pPort == nullptr) return false;
  if (pRecord == nullptr || cbRecord < kJitHeader) cbRecord = 0;  // none
  const DWORD count = cbRecord != 0 ? Get32(pRecord) : 0;
  DWORD found = kJitHeader - 1;  // offset of the port's entry, when found
  bool wellFormed = cbRecord != 0;
  for (DWORD i = 0; wellFormed && i < count; ++i) {
    const DWORD at = kJitHeader + i * kJitEntry;
    if (cbRecord - at < kJitEntry) {
      wellFormed = false;
      break;
    }
    char name[kJitPortChars + 1] = {};
    std::memcpy(name, pRecord + at, kJitPortChars);
    if (lstrcmpiA(name, pPort) == 0) {
      found = at;
      break;
    }
  }

  if (found != kJitHeader - 1) {
    pOut->assign(pRecord, pRecord + cbRecord);
    BYTE* entry = pOut->data() + found;
    SYSTEMTIME end;
    std::memcpy(&end, entry + kJitEnd, sizeof end);
    if (!bEnd) {
      Put32(entry + kJitPending, SecondsBetween(end, now));
      return true;
    }
    std::memcpy(entry + kJitEnd, &now, sizeof now);
    const DWORD pending = Get32(entry + kJitPending);
    if (pending == 0) return false;
    DWORD held = Get32(entry + kJitCount);
    if (held > kJitSlots) held = kJitSlots;
    if (held == kJitSlots) {
      std::memmove(entry + kJitHistory, entry + kJitHistory + 4, (kJitSlots - 1) * 4);
      --held;
    }
    Put32(entry + kJitHistory + held * 4, pending);
    Put32(entry + kJitCount, held + 1);
    Put32(entry + kJitPending, 0);
    return true;
  }
  if (!bEnd) return false;
  if (wellFormed && count < (0xFFFFFFFFu - kJitHeader) / kJitEntry) {
    const DWORD kept = kJitHeader + count * kJitEntry;
    pOut->assign(pRecord, pRecord + kept);
    pOut->resize(kept + kJitEntry);
    Put32(pOut->data(), count + 1);
    NewEntry(pOut->data() + kept, pPort, now);
    return true;
  }
  pOut->assign(kJitHeader + kJitEntry, 0);
  Put32(pOut->data(), 1);
  NewEntry(pOut->data() + kJitHeader, pPort, now);
  return true;
}

BOOL ReadDuplexAidFileName(const BYTE* pView, SIZE_T cbView, LPWSTR pName) {
  if (pName == nullptr) return FALSE;
  pName[0] = 0;
  if (pView == nullptr || cbView < 4) return FALSE;
  const SIZE_T chars = (cbView - 4) / sizeof(WCHAR);
  const BYTE* text = pView + 4;
  SIZE_T length = 0;
  for (;; ++length) {
    if (length >= chars || length >= MAX_PATH) return FALSE;  // no terminator within the view
    WCHAR c;
    std::memcpy(&c, text + length * sizeof(WCHAR), sizeof c);
    if (c == 0) break;
    if (c < 0x20 || c == 0x7F || c == u'"') return FALSE;
  }
  if (length == 0) return FALSE;
  WCHAR last;
  std::memcpy(&last, text + (length - 1) * sizeof(WCHAR), sizeof last);
  if (last == u'\\') return FALSE;
  std::memcpy(pName, text, (length + 1) * sizeof(WCHAR));
  return TRUE;
}

namespace {

// Takes the printer's job-interval record through the steps in turn (FALSE a
// job's start, TRUE its end) and writes it once, when a step changed it.
void ApplyJobIntervalSteps(HANDLE hPrinter, std::initializer_list<BOOL> steps) {
  LPBYTE block = FetchPrinterInfo2(hPrinter);
  if (block == nullptr) return;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block);
  char port[kJitPortChars] = {};
  const bool connection = info->pServerName != nullptr && info->pServerName[0] != 0;
  if (info->pPortName != nullptr) WideToAnsi(port, info->pPortName, kJitPortChars);
  GlobalFree(block);
  if (connection) return;  // a printer on a server keeps no record here

  std::vector<BYTE> record;
  DWORD type = 0, needed = 0;
  if (GetPrinterDataW(hPrinter, u"JIT", &type, nullptr, 0, &needed) == ERROR_MORE_DATA && needed != 0) {
    record.resize(needed);
    if (GetPrinterDataW(hPrinter, u"JIT", &type, record.data(), needed, &needed) != ERROR_SUCCESS) record.clear();
  }
  bool changed = false;
  for (BOOL bEnd : steps) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::vector<BYTE> next;
    if (!NextJobIntervalRecord(record.data(), DWORD(record.size()), port, bEnd, now, &next)) continue;
    record = std::move(next);
    changed = true;
  }
  if (changed) SetPrinterDataAsAdmin(hPrinter, u"JIT", REG_BINARY, record.data(), DWORD(record.size()));
}

}  // namespace

void UpdateJobInterval(HANDLE hPrinter, BOOL bEnd) { ApplyJobIntervalSteps(hPrinter, {bEnd}); }

void LaunchDuplexAid(HANDLE hPrinter) {
  const std::u16string name = QvFormatStringW(u"%xFILE_NAME", Low32(hPrinter));
  HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (block == nullptr) return;
  // Any process may make a block of that name: only the caller's own user's
  // or the local system's counts, and its text is checked before it is used.
  const BYTE* view = TrustedCreator(block) ? static_cast<const BYTE*>(MapViewOfFile(block, FILE_MAP_READ, 0, 0, 0))
                                           : nullptr;
  WCHAR file[MAX_PATH] = {};
  MEMORY_BASIC_INFORMATION region{};
  bool named = view != nullptr && VirtualQuery(view, &region, sizeof region) == sizeof region &&
               ReadDuplexAidFileName(view, region.RegionSize, file);
  if (named) {
    const DWORD attributes = GetFileAttributesW(file);
    named = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::u16string program;
  if (named && DuplexAidProgram(&program)) {
    WCHAR language[16] = {};
    LoadStringW(g_hResourceModule, 10650, language, 16);
    std::u16string line = QvFormatStringW(u"%s \"%s\"", language, file);

    SpoolerIdentity spooler;
    HANDLE client = spooler.Load() ? spooler.revert() : nullptr;
    HANDLE user = client != nullptr ? ConsoleUserToken() : nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started{};
    const BOOL ok = user != nullptr ? CreateProcessAsUserW(user, program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                                           0, nullptr, nullptr, &startup, &started)
                                    : CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                                     nullptr, &startup, &started);
    if (ok) {
      CloseHandle(started.hProcess);
      CloseHandle(started.hThread);
    }
    if (user != nullptr) CloseHandle(user);
    if (client != nullptr) spooler.impersonate(client);
    spooler.Free();
  }
  if (view != nullptr) UnmapViewOfFile(view);
  CloseHandle(block);
}

void ReleaseOutputNameBlocks() {
  std::lock_guard<std::mutex> guard(g_blocksLock);
  for (const OutputBlock& block : OutputBlocks()) CloseHandle(block.mapping);
  OutputBlocks().clear();
}

int WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  if (hdc == reinterpret_cast<HDC>(intptr_t(-1))) {
    // Printing without a device context: a whole job at once.
    if (iEsc == DOCUMENTEVENT_CREATEDCPRE) {
      // Its start and its end, written as one change.
      ApplyJobIntervalSteps(hPrinter, {FALSE, TRUE});
    } else if (iEsc == DOCUMENTEVENT_QUERYFILTER) {
      AnswerFilter(cbOut, pvOut, false);
    }
    return DOCUMENTEVENT_SUCCESS;
  }
  switch (iEsc) {
    case DOCUMENTEVENT_CREATEDCPRE: CreateDcPre(hPrinter, cbIn, pvIn, cbOut, pvOut); break;
    case DOCUMENTEVENT_CREATEDCPOST:
      if (pvIn != nullptr && cbIn >= sizeof(DEVMODEW*))
        SetDcVariable(hPrinter, QvFormatStringW(u"%d", int(Low32(hdc))).c_str());
      break;
    case DOCUMENTEVENT_RESETDCPRE: ResetDcPre(cbIn, pvIn, cbOut, pvOut); break;
    case DOCUMENTEVENT_STARTDOC: StartDoc(hPrinter, cbIn, pvIn); break;
    case DOCUMENTEVENT_ENDDOC: UpdateJobInterval(hPrinter, TRUE); break;
    case DOCUMENTEVENT_DELETEDC: SetDcVariable(hPrinter, nullptr); break;
    case DOCUMENTEVENT_ENDDOCPOST: LaunchDuplexAid(hPrinter); break;
    case DOCUMENTEVENT_QUERYFILTER: AnswerFilter(cbOut, pvOut, true); break;
    default: break;  // accepted and ignored
  }
  return DOCUMENTEVENT_SUCCESS;
}
