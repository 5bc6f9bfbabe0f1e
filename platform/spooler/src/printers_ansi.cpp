// The spooler's ANSI calls: OpenPrinterA, GetPrinterA level 2 with its
// DEVMODE converted, and the user's default printer, which the built-in
// "winspool.drv" also gives by name.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "spooler/winspool_ansi.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

using qvspl::Bytes;

// Gives ANSI callers the wide printer calls and keeps the user's default printer. Text and
// DEVMODEs are converted on the way in for OpenPrinterA and on the way out for GetPrinterA, which
// fetches the wide level 2 record and repacks it. The default printer is the text
// "name,winspool,port" in the user's registry: SetDefaultPrinterW writes it and GetDefaultPrinterA
// reads the part before the first comma. A static object registers the built-in module at
// start-up.
constexpr size_t kLargestDevMode = 0x20000;
constexpr char16_t kWindowsKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// A name (not necessarily terminated) from one form into the other.
template <size_t N>
void Name(const WCHAR (&wide)[N], BYTE (&out)[N]) {
  // The search ends at N, so a name that fills its array without a terminator is not read past.
  std::u16string w(wide, std::find(wide, wide + N, u'\0'));
  std::string a = QvUtf16ToAnsi(w);
  // Clearing first and copying at most N - 1 bytes keeps the result terminated: of 32 characters
  // in a 32-byte field, 31 remain.
  std::memset(out, 0, N);
  std::memcpy(out, a.data(), std::min(a.size(), N - 1));
}
template <size_t N>
void Name(const BYTE (&ansi)[N], WCHAR (&out)[N]) {
  std::string a(reinterpret_cast<const char*>(ansi), strnlen(reinterpret_cast<const char*>(ansi), N));
  std::u16string w = QvAnsiToUtf16(a);
  std::memset(out, 0, N * sizeof(WCHAR));
  std::memcpy(out, w.data(), std::min(w.size(), N - 1) * sizeof(WCHAR));
}

// A DEVMODE in the other form: the names converted, the fields between and
// after them and the driver's bytes copied.
template <class To, class From>
std::vector<BYTE> ConvertDevMode(const From* dm) {
  constexpr size_t fromFormEnd = offsetof(From, dmFormName) + sizeof(From::dmFormName);
  constexpr size_t toFormEnd = offsetof(To, dmFormName) + sizeof(To::dmFormName);
  // The size must reach dmFields, so that the device name and both size fields are present and the
  // subtractions below cannot wrap. Null, too short and too large all give an empty result.
  if (!dm || dm->dmSize < offsetof(From, dmFields) || size_t(dm->dmSize) + dm->dmDriverExtra > kLargestDevMode)
    return {};
  size_t from = dm->dmSize, withForm = from >= fromFormEnd;
  // Only the two names change size. A DEVMODEW of 220 bytes gives 220 - 64 + 32 + 32 - 64 = 156
  // for the ANSI form; one of 72 bytes, without a form name, gives 40.
  size_t to = from - offsetof(From, dmSpecVersion) + offsetof(To, dmSpecVersion) +
              (withForm ? sizeof(To::dmFormName) : 0) - (withForm ? sizeof(From::dmFormName) : 0);
  std::vector<BYTE> out(to + dm->dmDriverExtra, 0);
  auto* t = reinterpret_cast<To*>(out.data());
  const auto* f = reinterpret_cast<const BYTE*>(dm);
  Name(dm->dmDeviceName, t->dmDeviceName);
  // Stops at the form name or at the end of a shorter structure. One that ends inside the form
  // name counts as having none, and that part stays zero.
  size_t middle = std::min(from, offsetof(From, dmFormName)) - offsetof(From, dmSpecVersion);
  std::memcpy(out.data() + offsetof(To, dmSpecVersion), f + offsetof(From, dmSpecVersion), middle);
  if (withForm) {
    Name(dm->dmFormName, t->dmFormName);
    std::memcpy(out.data() + toFormEnd, f + fromFormEnd, from - fromFormEnd);
  }
  // The driver's bytes start right after dmSize bytes, so they move with it: from offset 220 to
  // 156 in the full wide case.
  std::memcpy(out.data() + to, f + from, dm->dmDriverExtra);
  // Has to follow the copy of the middle fields, which brought the source's dmSize along.
  // dmDriverExtra is the same in both forms.
  t->dmSize = static_cast<WORD>(to);
  return out;
}

// Null stays null, while an empty string becomes a single zero byte.
LPSTR PackAnsi(qvspl::Packer& pk, LPCWSTR s) {
  if (!s) return nullptr;
  std::string a = QvUtf16ToAnsi(s);
  Bytes b(a.begin(), a.end());
  b.push_back(0);
  return static_cast<LPSTR>(pk.Blob(b));
}

}  // namespace

std::vector<BYTE> QvDevModeWToA(const DEVMODEW* dm) { return ConvertDevMode<DEVMODEA>(dm); }
std::vector<BYTE> QvDevModeAToW(const DEVMODEA* dm) { return ConvertDevMode<DEVMODEW>(dm); }

extern "C" {

BOOL WINAPI OpenPrinterA(LPCSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
  std::u16string name = pPrinterName ? QvAnsiToUtf16(pPrinterName) : std::u16string();
  if (!pDefault) return OpenPrinterW(pPrinterName ? name.c_str() : nullptr, phPrinter, nullptr);
  std::u16string datatype = pDefault->pDatatype ? QvAnsiToUtf16(pDefault->pDatatype) : std::u16string();
  std::vector<BYTE> devMode = QvDevModeAToW(pDefault->pDevMode);
  // A null DEVMODE and a refused one both convert to nothing, so the source pointer tells them
  // apart.
  if (pDefault->pDevMode && devMode.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // These pointers lead into the local strings and vector, which must live until OpenPrinterW
  // returns.
  PRINTER_DEFAULTSW wide{pDefault->pDatatype ? datatype.data() : nullptr,
                         devMode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(devMode.data()),
                         pDefault->DesiredAccess};
  return OpenPrinterW(pPrinterName ? name.c_str() : nullptr, phPrinter, &wide);
}

BOOL WINAPI GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  DWORD need = 0;
  // Elements of 64 bits give the record the alignment its pointers need. The first call passes a
  // size of zero and learns the space required.
  std::vector<uint64_t> buffer;
  // The information can grow between the two calls: ask until it fits.
  for (;;) {
    if (GetPrinterW(hPrinter, 2, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8),
                    &need))
      break;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
    // Rounds up to whole elements: 500 bytes take 63 of them, or 504 bytes.
    buffer.assign((need + 7) / 8, 0);
  }
  // The strings and the DEVMODE it points to lie in the same buffer, which must stay unchanged
  // until packing is done.
  const auto* w = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  std::vector<BYTE> devMode = QvDevModeWToA(w->pDevMode);
  return qvspl::PackAnswer(pPrinter, cbBuf, pcbNeeded, sizeof(PRINTER_INFO_2A), [&](qvspl::Packer& pk, LPBYTE out) {
    PRINTER_INFO_2A a{};
    a.pServerName = PackAnsi(pk, w->pServerName);
    a.pPrinterName = PackAnsi(pk, w->pPrinterName);
    a.pShareName = PackAnsi(pk, w->pShareName);
    a.pPortName = PackAnsi(pk, w->pPortName);
    a.pDriverName = PackAnsi(pk, w->pDriverName);
    a.pComment = PackAnsi(pk, w->pComment);
    a.pLocation = PackAnsi(pk, w->pLocation);
    a.pDevMode = devMode.empty() ? nullptr : static_cast<DEVMODEA*>(pk.Blob(devMode));
    a.pSepFile = PackAnsi(pk, w->pSepFile);
    a.pPrintProcessor = PackAnsi(pk, w->pPrintProcessor);
    a.pDatatype = PackAnsi(pk, w->pDatatype);
    a.pParameters = PackAnsi(pk, w->pParameters);
    a.Attributes = w->Attributes;
    a.Priority = w->Priority;
    a.DefaultPriority = w->DefaultPriority;
    a.StartTime = w->StartTime;
    a.UntilTime = w->UntilTime;
    a.Status = w->Status;
    a.cJobs = w->cJobs;
    a.AveragePPM = w->AveragePPM;
    if (out) std::memcpy(out, &a, sizeof a);
  });
}

BOOL WINAPI GetDefaultPrinterA(LPSTR pszBuffer, LPDWORD pcchBuffer) {
  if (!pcchBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qvspl::Key k = qvspl::Key::Open(HKEY_CURRENT_USER, kWindowsKey, false);
  std::u16string device = k ? k.String(u"Device").value_or(u"") : u"";
  // "Office,winspool,LPT1:" gives "Office"; a value without a comma is taken whole.
  std::string name = QvUtf16ToAnsi(device.substr(0, device.find(u',')));
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Saved before the count is overwritten with the size needed, terminator included. "Office"
  // needs 7, so room for 6 fails and reports 7.
  DWORD room = *pcchBuffer;
  *pcchBuffer = static_cast<DWORD>(name.size() + 1);
  if (!pszBuffer || room < name.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pszBuffer, name.c_str(), name.size() + 1);
  return TRUE;
}

BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter) {
  HANDLE h = nullptr;
  // Opening the printer is the test that it exists; the handle then serves to read its name and
  // port.
  if (!pszPrinter || !*pszPrinter || !OpenPrinterW(pszPrinter, &h, nullptr)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  DWORD need = 0;
  std::vector<uint64_t> buffer;
  while (!GetPrinterW(h, 2, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8), &need) &&
         GetLastError() == ERROR_INSUFFICIENT_BUFFER)
    buffer.assign((need + 7) / 8, 0);
  ClosePrinter(h);
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  if (buffer.empty()) return FALSE;
  // Uses the name as the spooler gives it, not the caller's spelling. Printer names cannot hold a
  // comma, so the first one always ends the name.
  std::u16string value = std::u16string(info->pPrinterName) + u",winspool," + (info->pPortName ? info->pPortName : u"");
  LONG rc = 0;
  qvspl::Key k = qvspl::Key::Create(HKEY_CURRENT_USER, kWindowsKey, &rc);
  if (k) rc = k.SetString(u"Device", value);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

namespace {

// The constructor of the one global object does the registration, before main runs in an ordinary
// program. The table is static, so it outlives the constructor, and a null entry marks its end.
struct RegisterWinspool {
  RegisterWinspool() {
    static const QvBuiltinExport exports[] = {
        {"GetDefaultPrinterA", reinterpret_cast<FARPROC>(&GetDefaultPrinterA)},
        {"OpenPrinterA", reinterpret_cast<FARPROC>(&OpenPrinterA)},
        {"GetPrinterA", reinterpret_cast<FARPROC>(&GetPrinterA)},
        {"ClosePrinter", reinterpret_cast<FARPROC>(&ClosePrinter)},
        {nullptr, nullptr}};
    QvRegisterBuiltinModule("winspool.drv", exports);
  }
} g_registerWinspool;

}  // namespace
