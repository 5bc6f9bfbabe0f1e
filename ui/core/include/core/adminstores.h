// The administrator record's stores as the driver core keeps them: reading
// the lock into a UiContext and its DEVMODE, writing each store, installing
// the common file and reconciling the three stores.
//
// Who may write: the registry key and the common file are machine-wide and
// change only for administrators (the platform refuses the writes of others);
// printer data needs a handle with the right to administer the printer.
#pragma once

#include "core/adminrecord.h"
#include "win32/base.h"

struct UiContext;
struct PRINTER_INFO_2W;

// Bits of the mode byte of SyncAdminRecord and StoreAdminRecordInRegistry.
enum : BYTE {
  kAdminStoreRegistry = 1,
  kAdminStorePrinterData = 2,
  kAdminStoreFile = 4,
  kAdminReplaceFlags = 8,
};

// 1 when the attributes carry both shared and network, or a server is named.
BOOL IsRemotePrinter(const PRINTER_INFO_2W* pInfo);

// The lock of the printer as LoadAdminLock chooses its store (printer data
// for a remote printer, else the registry): *pFlags the lock flags, the
// result the record-applies flag. No printer, no valid record or a record
// whose password is the sentinel: no lock (flags 0, result 0). With a record
// buffer, its plain bytes 0 to 47 go there (the sentinel and no flags
// without a record). bRemote -1 asks the spooler whether the printer is
// remote.
BOOL ReadAdminLock(HANDLE hPrinter, int bRemote, LPBYTE pFlags, LPBYTE pPlainRecord);

// Loads the lock into the context's record area, its flags and the working
// DEVMODE (AdminLockFlags, AdminRecordLoaded; copies 1 and monochrome while
// the copies and colour locks hold). 1 when a record applies.
BOOL LoadAdminLock(UiContext* pContext);

// "<folder of the driver's data file>\<Admin>" into 260 characters; 0 with
// the output untouched when "Admin" or the data file cannot be read.
BOOL GetAdminFilePath(HANDLE hPrinter, LPWSTR pPath);

// The writers. Each takes a stored record; a password field still in plain
// text is hashed on the way (the stores never receive the password itself).
BOOL StoreAdminRecordInRegistry(HANDLE hPrinter, LPBYTE pRecord, LPBYTE pMode);
BOOL StoreAdminRecordInPrinterData(HANDLE hPrinter, const BYTE* pRecord);
BOOL WriteAdminRecordFile(LPCWSTR pPath, const BYTE* pRecord);

// Copies the model's administrator file (a bare file name in the system
// folder) over the common file. 0 for a remote printer or one whose
// information cannot be read, a missing source, or no common-file path.
BOOL InstallAdminFile(HANDLE hPrinter, LPCWSTR pFileName);
// Reconciles the three stores of a local printer.
void SyncAdminRecord(HANDLE hPrinter);
