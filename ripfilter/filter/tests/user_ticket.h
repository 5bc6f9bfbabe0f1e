// The user's ticket as the spooler gives it to the pipeline: the printer's
// DEVMODE as a job ticket through its provider, with a delta merged over it
// at job scope.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prntvpt/prntvpt.h"
#include "spooler/winspool.h"
#include "testsupport/streams.h"

inline std::string PrinterUserTicket(HANDLE printer, LPCWSTR name, const std::string& delta = "") {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<uint64_t> info(needed / 8 + 1);
  EXPECT_TRUE(GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info.data()), needed, &needed));
  DEVMODEW* devmode = reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode;
  HPTPROVIDER provider = nullptr;
  EXPECT_EQ(PTOpenProvider(name, 1, &provider), S_OK);
  CComPtr<IStream> ticket = StreamOf("");
  EXPECT_EQ(PTConvertDevModeToPrintTicket(provider, devmode->dmSize + devmode->dmDriverExtra, devmode, kPTJobScope,
                                          ticket),
            S_OK);
  if (!delta.empty()) {
    CComPtr<IStream> merged = StreamOf("");
    EXPECT_TRUE(SUCCEEDED(PTMergeAndValidatePrintTicket(provider, StreamOf(TextOf(ticket)), StreamOf(delta),
                                                        kPTJobScope, merged, nullptr)));
    ticket = merged;
  }
  PTCloseProvider(provider);
  return TextOf(ticket);
}
