// The fixture of the tests through the whole provider: a provider bound to
// a printer with the duplex unit whose default DEVMODE is the base one, and
// its two conversions.
#pragma once

#include <cstring>

#include "handler_test.h"
#include "provider/class_object.h"
#include "prntvpt/ptprovider.h"

namespace providertest {

using namespace handlertest;

// The start of every row: the defaults, as a round trip leaves them.
inline DRVDEVMODE Base() {
  DRVDEVMODE d = NewDevMode();
  d.dm.dmPaperWidth = 2159;  // Letter, in 0.1 mm
  d.dm.dmPaperLength = 2794;
  d.priv.DeviceFunctionFlags = 0x1;  // not suspended: duplex on the first paper
  d.priv.ScalingOffsetX = d.priv.ScalingOffsetY = 3000;  // only a free scale carries offsets
  d.dm.dmCopies = 1;
  d.priv.CollateMode = 1;
  d.priv.ColorModeSetting = 2;  // colour, chosen automatically
  d.priv.ColorSelection = 0x4000;
  d.priv.RenderingIntent = 256;
  d.priv.SleepMode = 1;
  d.priv.SleepTime = 5;
  d.priv.JobBlock.WatermarkRop = kWatermarkRopOpaque;
  d.priv.DtWmarkFlag = 0x40;  // the resource module's formats
  d.priv.DtWmarkFont_NT.lfWeight = 400;
  d.priv.MopyPin = -1;
  d.priv.MopyCodePage = 1252;
  return d;
}

// 2-up without border lines, duplex along the short edge.
inline void Booklet(DRVDEVMODE& d) {
  d.priv.MultiPage = 2;
  d.priv.NupCopy = 2;
  d.priv.JobBlock.MultiLine = 0;
  d.dm.dmDuplex = DMDUP_HORIZONTAL;
}

class ProviderTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    ASSERT_EQ(GetProviderClassObject(CLSID_PrintTicketProvider, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintTicketProvider, reinterpret_cast<void**>(&provider)), S_OK);
    DRVDEVMODE printerDefault = Base();
    AddPrinter(&printerDefault);
    SetPrinterDword(u"UnitDuplex", 1);
    SHIMOPTS options{};
    DWORD flags = 0;
    INT count = 0;
    BSTR* names = nullptr;
    ASSERT_EQ(provider->BindPrinter(printer, 1, &options, &flags, &count, &names), S_OK);
  }

  // The ticket of a DEVMODE.
  CComPtr<IXMLDOMDocument2> ToTicket(DRVDEVMODE d) {
    auto ticket = Ticket();
    EXPECT_EQ(provider->ConvertDevModeToPrintTicket(kDrvDevModeSize, &d.dm, ticket), S_OK);
    return ticket;
  }
  // A ticket over a DEVMODE.
  DRVDEVMODE ToDevMode(IXMLDOMDocument2* ticket, DRVDEVMODE d) {
    ULONG size = 0;
    DEVMODEW* out = nullptr;
    EXPECT_EQ(provider->ConvertPrintTicketToDevMode(ticket, kDrvDevModeSize, &d.dm, &size, &out), S_OK);
    EXPECT_EQ(size, kDrvDevModeSize);
    if (out != nullptr) {
      std::memcpy(&d, out, kDrvDevModeSize);
      CoTaskMemFree(out);
    }
    return d;
  }

  CComPtr<IClassFactory> factory;
  CComPtr<IPrintTicketProvider> provider;
};

}  // namespace providertest
