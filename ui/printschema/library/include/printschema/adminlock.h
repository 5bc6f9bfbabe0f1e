// CAdminLock: the provider's read-only view of the administrator's four lock
// bits for the bound printer, and the operating-system test of the colour
// handler.
//
// A printer shared over the network (attributes shared and network) carries
// its lock in its own printer data "Administrator"; any other printer reads
// the machine-wide registry key named by printer data "Admin", else the
// common file of that name beside the driver's data file. A missing or bad
// record, or one whose password is the sentinel (no password set), means no
// lock. Nothing is cached: each Load reads afresh.
#pragma once

#include "win32/base.h"

class CAdminLock {
 public:
  explicit CAdminLock(HANDLE hPrinter) : m_hPrinter(hPrinter), m_bFlags(0) {}

  // Reads and unscrambles the record; TRUE with the lock flags taken from
  // it, FALSE with no lock.
  BOOL Load();

  BOOL IsCopiesLocked() const;
  BOOL IsLayoutLocked() const;
  BOOL IsColorLocked() const;
  BOOL IsWatermarkLocked() const;

  // The stored record of the first store that holds a valid one, by the
  // printer's kind (see above), into a 50-byte buffer.
  BOOL ReadRecord(LPBYTE pRecord);
  BOOL ReadFromPrinterData(LPBYTE pRecord);
  BOOL ReadFromRegistry(LPBYTE pRecord);
  BOOL ReadFromFile(LPBYTE pRecord);
  // "<folder of the driver's data file>\<Admin>" into 260 characters.
  BOOL GetFilePath(LPWSTR pPath);

 private:
  BOOL IsLocked(BYTE bit) const;

  HANDLE m_hPrinter;  // not owned
  BYTE m_bFlags;
};

// GetVersionExW answers and the major version is above 5.
BOOL IsWindows6OrLater();
