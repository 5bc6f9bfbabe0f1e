// Printer data: typed values kept with their exact sizes under the printer's
// key. Reading needs a handle; writing and deleting need administer access.
#include "internal.h"

namespace qvspl {
namespace {

// Sets the last error and returns the same code, so one return statement serves callers that read
// either. ERROR_SUCCESS passes through with the last error untouched, which lets SetValue and
// DeleteValue hand in their final result unchecked.
DWORD Fail(DWORD err) {
  if (err != ERROR_SUCCESS) SetLastError(err);
  return err;
}

// A printer-data key name: non-empty components separated by backslashes.
bool ValidKeyName(std::u16string_view key) {
  // The empty test must stay first, because front() and back() on an empty view are undefined.
  // "A\B" passes; "\A", "A\" and "A\\B" each hold an empty component and fail.
  if (key.empty() || key.front() == u'\\' || key.back() == u'\\') return false;
  return key.find(u"\\\\") == std::u16string_view::npos;
}

// Resolves the handle and the data key; *err tells why when the key is empty.
Key DataKey(HANDLE h, LPCWSTR keyName, bool write, bool create, DWORD* err, PrinterHandle** handle = nullptr) {
  PrinterHandle* p = LookupLive(h);
  if (!p) {
    *err = GetLastError();
    return Key();
  }
  if (handle) *handle = p;
  if (!keyName || !ValidKeyName(keyName)) {
    *err = ERROR_INVALID_PARAMETER;
    return Key();
  }
  // Access is checked before the key is opened or created, so a refused caller leaves no new key
  // behind.
  if (write && !HasAdminAccess(*p)) {
    *err = ERROR_ACCESS_DENIED;
    return Key();
  }
  std::u16string path = Join(Join(kPrintersKey, p->name), keyName);
  LONG rc = 0;
  Key k = create ? Key::Create(HKEY_LOCAL_MACHINE, path, &rc) : Key::Open(HKEY_LOCAL_MACHINE, path, write, &rc);
  // An empty key with rc still ERROR_SUCCESS is reported as not found, so a failure never carries
  // a success code. On success *err is not written: callers must test the key, not err.
  if (!k) *err = rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(rc);
  return k;
}

// Answers from the kept result if there is one, otherwise reads the registry and keeps what it
// found. Both ways then share the size and buffer checks at the end.
DWORD GetValue(HANDLE h, LPCWSTR keyName, LPCWSTR valueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
               LPDWORD pcbNeeded) {
  if (!pcbNeeded || !valueName) return Fail(ERROR_INVALID_PARAMETER);
  *pcbNeeded = 0;
  // A value read is answered again while the registry is unchanged (a
  // missing one too).
  PrinterHandle* p = Lookup(h);
  if (!p) return Fail(GetLastError());
  // Taken before the registry is read: if a change lands during the read, the answer is filed
  // under the earlier number and does not pass for the newer state.
  uint64_t generation = QvRegistryGeneration();
  // A null name becomes empty only for the lookup. DataKey still gets the original pointer and
  // rejects null and empty names, and that error returns before anything is kept.
  const std::u16string key = keyName ? keyName : u"";
  PrinterDataAnswer answer;
  std::optional<PrinterDataAnswer> kept = Kept().Data(p->name, key, valueName, generation);
  bool known = kept.has_value();
  if (known) answer = std::move(*kept);
  if (!known) {
    DWORD err = 0;
    Key k = DataKey(h, keyName, false, false, &err);
    if (!k) {
      // Only a missing key counts as an answer to keep; a bad name or another error returns at
      // once.
      if (err != ERROR_FILE_NOT_FOUND) return Fail(err);
      answer.result = ERROR_FILE_NOT_FOUND;
    } else {
      DWORD size = 0;
      // The first query gets the size, the second the bytes. The data is then cut to the size
      // really read, as the value may have shrunk in between; if it grew, the second query fails
      // and nothing is kept.
      LONG rc = RegQueryValueExW(k.get(), valueName, nullptr, &answer.type, nullptr, &size);
      if (rc == ERROR_SUCCESS) {
        answer.data.resize(size);
        DWORD got = size;
        rc = RegQueryValueExW(k.get(), valueName, nullptr, &answer.type, answer.data.data(), &got);
        answer.data.resize(got);
      }
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail(static_cast<DWORD>(rc));
      answer.result = static_cast<DWORD>(rc);
    }
    Kept().KeepData(p->name, key, valueName, generation, answer);
  }
  if (answer.result != ERROR_SUCCESS) return Fail(answer.result);
  DWORD size = static_cast<DWORD>(answer.data.size());
  *pcbNeeded = size;
  if (pType) *pType = answer.type;
  // The size and type are already set here, so a caller can ask with nSize 0 and retry. A 12-byte
  // value with nSize 8 gives ERROR_MORE_DATA, 12 in *pcbNeeded and no copied bytes.
  if (size > nSize) return Fail(ERROR_MORE_DATA);
  // Comes before the pData check, so an empty value succeeds with a null buffer.
  if (size == 0) return ERROR_SUCCESS;
  if (!pData) return Fail(ERROR_INVALID_PARAMETER);
  std::memcpy(pData, answer.data.data(), size);
  return ERROR_SUCCESS;
}

DWORD SetValue(HANDLE h, LPCWSTR keyName, LPCWSTR valueName, DWORD type, const BYTE* pData, DWORD cbData) {
  if (!valueName || (!pData && cbData)) {
    // A bad handle is reported ahead of bad arguments.
    if (!Lookup(h)) return Fail(ERROR_INVALID_HANDLE);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  DWORD err = 0;
  Key k = DataKey(h, keyName, true, true, &err);
  if (!k) return Fail(err);
  return Fail(static_cast<DWORD>(k.SetValue(valueName, type, pData, cbData)));
}

DWORD DeleteValue(HANDLE h, LPCWSTR keyName, LPCWSTR valueName) {
  if (!valueName) return Fail(Lookup(h) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
  DWORD err = 0;
  // Opened for writing without creating, so deleting from a missing key does not make one.
  Key k = DataKey(h, keyName, true, false, &err);
  if (!k) return Fail(err);
  return Fail(static_cast<DWORD>(k.Delete(valueName)));
}

}  // namespace
}  // namespace qvspl

using namespace qvspl;

extern "C" {

DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded) {
  return GetValue(hPrinter, SPLDS_DRIVER_KEY_NAME, pValueName, pType, pData, nSize, pcbNeeded);
}

DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                               DWORD nSize, LPDWORD pcbNeeded) {
  return GetValue(hPrinter, pKeyName, pValueName, pType, pData, nSize, pcbNeeded);
}

DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD Type, const BYTE* pData, DWORD cbData) {
  return SetValue(hPrinter, SPLDS_DRIVER_KEY_NAME, pValueName, Type, pData, cbData);
}

DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                               const BYTE* pData, DWORD cbData) {
  return SetValue(hPrinter, pKeyName, pValueName, Type, pData, cbData);
}

DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPCWSTR pValueName) {
  return DeleteValue(hPrinter, SPLDS_DRIVER_KEY_NAME, pValueName);
}

DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
  return DeleteValue(hPrinter, pKeyName, pValueName);
}

// The names are listed afresh on each call, so an index keeps its meaning only while the set of
// values is unchanged.
DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                              LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData, LPDWORD pcbData) {
  if (!pcbValueName || !pcbData) return Fail(ERROR_INVALID_PARAMETER);
  DWORD err = 0;
  Key k = DataKey(hPrinter, SPLDS_DRIVER_KEY_NAME, false, false, &err);
  // A printer without the key simply has no values, so the enumeration ends instead of failing.
  if (!k) return Fail(err == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_ITEMS : err);
  std::vector<std::u16string> names = k.ValueNames();
  auto sizeOf = [&](const std::u16string& n, DWORD* type) {
    DWORD cb = 0, t = 0;
    RegQueryValueExW(k.get(), n.c_str(), nullptr, &t, nullptr, &cb);
    if (type) *type = t;
    return cb;
  };
  // dwIndex is ignored here, and the two maxima may come from different values.
  if (cbValueName == 0 && cbData == 0) {  // the largest name and data
    if (names.empty()) return Fail(ERROR_NO_MORE_ITEMS);
    DWORD maxName = 0, maxData = 0;
    for (auto& n : names) {
      maxName = std::max<DWORD>(maxName, static_cast<DWORD>((n.size() + 1) * 2));
      maxData = std::max<DWORD>(maxData, sizeOf(n, nullptr));
    }
    *pcbValueName = maxName;
    *pcbData = maxData;
    return ERROR_SUCCESS;
  }
  if (dwIndex >= names.size()) return Fail(ERROR_NO_MORE_ITEMS);
  const std::u16string& name = names[dwIndex];
  DWORD type = 0;
  DWORD size = sizeOf(name, &type);
  // Sizes are in bytes with the terminator: a four-letter name needs (4 + 1) * 2 = 10.
  DWORD nameBytes = static_cast<DWORD>((name.size() + 1) * 2);
  *pcbValueName = nameBytes;
  *pcbData = size;
  if (pType) *pType = type;
  if (cbValueName < nameBytes || cbData < size) return Fail(ERROR_MORE_DATA);
  if (!pValueName || (size && !pData)) return Fail(ERROR_INVALID_PARAMETER);
  std::memcpy(pValueName, name.c_str(), nameBytes);
  // Starts from the whole buffer rather than the size found above, so a value that has grown since
  // still fits if there is room; *pcbData then gets the size really read.
  DWORD got = cbData;
  LONG rc = RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, pData, &got);
  if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
  *pcbData = got;
  return ERROR_SUCCESS;
}

}  // extern "C"
