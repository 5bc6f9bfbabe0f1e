// The handlers of this folder through the whole provider: a DEVMODE into a
// ticket and back, and outside tickets into DEVMODEs.
#include <cstring>
#include <functional>
#include <sstream>

#include "handler_test.h"
#include "provider/class_object.h"
#include "prntvpt/ptprovider.h"

namespace {

using namespace handlertest;

// The start of every row: the defaults, as a round trip leaves them.
DRVDEVMODE Base() {
  DRVDEVMODE d = NewDevMode();
  d.priv.DeviceFunctionFlags = 0x1;  // not suspended: duplex on the first paper
  d.priv.ScalingOffsetX = d.priv.ScalingOffsetY = 3000;  // only a free scale carries offsets
  return d;
}

// The fields the handlers of this folder convert, as one text per field.
std::string Fields(const DRVDEVMODE& d) {
  const PRIVDEVMODE& p = d.priv;
  std::ostringstream o;
  o << "MultiPage=" << p.MultiPage << " NupCopy=" << p.NupCopy << " PageOrder=" << int(p.JobBlock.PageOrder)
    << " MultiLine=" << int(p.JobBlock.MultiLine) << "\nMDuplex=" << std::hex << p.MDuplex << std::dec
    << " dmDuplex=" << d.dm.dmDuplex << " MBind=" << int(p.MBind) << " MEdge=" << p.MEdge
    << " Booklet=" << int(p.Booklet) << " JobBookletMode=" << p.JobBlock.JobBookletMode
    << "\nScaling=" << int(p.Scaling) << "/" << int(p.ScalingFitType) << " ScalingSize=" << p.ScalingSize
    << " Alignment=" << int(p.ScalingAlignment) << " Offsets=" << p.ScalingOffsetX << "," << p.ScalingOffsetY
    << " Fit=" << p.FitPaperSize_NT << ":" << p.FitCustomWidth << "x" << p.FitCustomLength
    << "\nImageProcess=" << int(p.bImageProcess) << " dmPrintQuality=" << d.dm.dmPrintQuality
    << " Fine=" << ((p.CAPT & 0x80) ? 1 : 0) << "\ndmMediaType=" << d.dm.dmMediaType << " MediaType=" << p.MediaType
    << "/" << p.MediaTypeEnv << "/" << p.MediaTypePost << "\ndmDefaultSource=" << d.dm.dmDefaultSource
    << " tray=" << p.tray << " AnotherTray=" << p.AnotherTray << " TraySeparateMode=" << int(p.TraySeparateMode)
    << " FirstPaperDuplex=" << (p.DeviceFunctionFlags & 1);
  return o.str();
}

// 2-up without border lines, duplex along the short edge.
void Booklet(DRVDEVMODE& d) {
  d.priv.MultiPage = 2;
  d.priv.NupCopy = 2;
  d.priv.JobBlock.MultiLine = 0;
  d.dm.dmDuplex = DMDUP_HORIZONTAL;
}

class ProviderRoundTripTest : public HandlerTest {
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

// Each row sets one setting on the base DEVMODE; it comes back unchanged
// unless the row gives the loss that the conversion makes.
TEST_F(ProviderRoundTripTest, DevModeToTicketToDevMode) {
  using Edit = std::function<void(DRVDEVMODE&)>;
  struct Row {
    const char* name;
    Edit set;
    Edit lost;  // applied to the set DEVMODE: what comes back
  };
  const Row rows[] = {
      {"4-up, bottom right, broken border",
       [](DRVDEVMODE& d) { d.priv.MultiPage = 4, d.priv.NupCopy = 4, d.priv.JobBlock.PageOrder = 1,
                           d.priv.JobBlock.MultiLine = 2; }},
      {"3 pages per sheet is no N-up", [](DRVDEVMODE& d) { d.priv.MultiPage = 3, d.priv.NupCopy = 3; },
       [](DRVDEVMODE& d) { d.priv.MultiPage = 1, d.priv.NupCopy = 1; }},
      // A ticket without N-up also clears the border line.
      {"poster 3 x 3", [](DRVDEVMODE& d) { d.priv.MultiPage = -9, d.priv.NupCopy = 0xFFF7; },
       [](DRVDEVMODE& d) { d.priv.JobBlock.MultiLine = 0; }},
      {"short-edge duplex bound at the top with a gutter",
       [](DRVDEVMODE& d) { d.priv.MDuplex = 0x0301, d.dm.dmDuplex = DMDUP_HORIZONTAL, d.priv.MEdge = 100,
                           d.priv.MBind = 3; }},
      {"long-edge duplex bound at the left", [](DRVDEVMODE& d) { d.priv.MDuplex = 0x0300, d.dm.dmDuplex = 2; }},
      {"long-edge duplex bound at the top",
       [](DRVDEVMODE& d) { d.priv.MDuplex = 0x0302, d.dm.dmDuplex = DMDUP_VERTICAL; }},
      {"landscape, bound at the left", [](DRVDEVMODE& d) {
         d.dm.dmOrientation = DMORIENT_LANDSCAPE, d.priv.MDuplex = 0x0304, d.dm.dmDuplex = DMDUP_HORIZONTAL; }},
      {"manual duplex", [](DRVDEVMODE& d) { d.priv.MDuplex = 0x0100; }},
      // Booklets are printed 2-up without border lines, as the cross-feature
      // pass would make them.
      {"booklet", [](DRVDEVMODE& d) { Booklet(d), d.priv.Booklet = 1, d.priv.MDuplex = 0x0300; }},
      {"reverse-flip booklet", [](DRVDEVMODE& d) { Booklet(d), d.priv.Booklet = 1, d.priv.MDuplex = 0x0303; }},
      // The job block's booklet mode reads as a booklet; the ticket carries
      // the booklet, not the mode.
      {"the job block's booklet mode",
       [](DRVDEVMODE& d) { Booklet(d), d.priv.JobBlock.JobBookletMode = 1, d.priv.MDuplex = 0x0300; },
       [](DRVDEVMODE& d) { d.priv.Booklet = 1, d.priv.JobBlock.JobBookletMode = 0; }},
      {"free scale with offsets", [](DRVDEVMODE& d) {
         d.priv.Scaling = 2, d.priv.ScalingSize = 150, d.priv.ScalingOffsetX = -2000, d.priv.ScalingOffsetY = 7000,
         d.priv.ScalingAlignment = 7; }},
      {"fit to A4", [](DRVDEVMODE& d) { d.priv.Scaling = 1, d.priv.FitPaperSize_NT = 9; }},
      {"fit to a custom size", [](DRVDEVMODE& d) {
         d.priv.Scaling = 1, d.priv.FitPaperSize_NT = 256, d.priv.FitCustomWidth = 1500,
         d.priv.FitCustomLength = 2500; }},
      {"fit the media size to the imageable size",
       [](DRVDEVMODE& d) { d.priv.Scaling = 3, d.priv.ScalingFitType = 2; }},
      {"mirror and reverse", [](DRVDEVMODE& d) { d.priv.bImageProcess = 0x03; }},
      {"fine mode", [](DRVDEVMODE& d) { d.priv.CAPT |= 0x80; }},
      {"300 dpi", [](DRVDEVMODE& d) { d.dm.dmPrintQuality = 300; },
       [](DRVDEVMODE& d) { d.dm.dmPrintQuality = 600; }},
      {"thick paper", [](DRVDEVMODE& d) { d.priv.MediaType = 1, d.dm.dmMediaType = 1; }},
      {"a plain envelope", [](DRVDEVMODE& d) {
         d.dm.dmPaperSize = 20, d.priv.MediaTypeEnv = 6, d.dm.dmMediaType = 6; }},
      {"manual feed", [](DRVDEVMODE& d) { d.dm.dmDefaultSource = 4, d.priv.tray = 4; }},
      {"tray 1, other pages from the MP tray", [](DRVDEVMODE& d) {
         d.priv.TraySeparateMode = 1, d.priv.tray = 1, d.dm.dmDefaultSource = 1, d.priv.AnotherTray = 258; }},
      {"separated trays, separation suspended on the first paper", [](DRVDEVMODE& d) {
         d.priv.TraySeparateMode = 1, d.priv.tray = 1, d.dm.dmDefaultSource = 1, d.priv.AnotherTray = 2,
         d.priv.DeviceFunctionFlags = 0; }},
      {"both bins the same", [](DRVDEVMODE& d) {
         d.priv.TraySeparateMode = 1, d.priv.tray = 2, d.dm.dmDefaultSource = 2, d.priv.AnotherTray = 2; },
       [](DRVDEVMODE& d) { d.priv.TraySeparateMode = 0; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DRVDEVMODE set = Base();
    r.set(set);
    DRVDEVMODE expected = set;
    if (r.lost) r.lost(expected);
    // Converted back over the base DEVMODE: whatever the ticket carries counts.
    DRVDEVMODE back = ToDevMode(ToTicket(set), Base());
    EXPECT_EQ(Fields(back), Fields(expected));
  }
}

// Without the duplex unit the ticket carries no binding, so the binding
// comes back without its gutter and its unit.
TEST_F(ProviderRoundTripTest, NoBindingWithoutTheDuplexUnit) {
  SetPrinterDword(u"UnitDuplex", 0);
  DRVDEVMODE set = Base();
  set.priv.MDuplex = 0x0301;
  set.dm.dmDuplex = DMDUP_HORIZONTAL;
  set.priv.MEdge = 100;
  set.priv.MBind = 3;
  DRVDEVMODE expected = set;  // the side follows the short edge: the top again
  expected.priv.MEdge = 0;
  expected.priv.MBind = 0;
  EXPECT_EQ(Fields(ToDevMode(ToTicket(set), Base())), Fields(expected));
}

// An outside ticket that names two bins and says nothing about tray
// separation keeps both bins.
TEST_F(ProviderRoundTripTest, OutsideTicketWithTwoBins) {
  auto ticket = Ticket(
      u"<{f}:Feature name=\"{k}:PageInputBin\"><{f}:Option name=\"{m}:Tray1\"/></{f}:Feature>"
      u"<{f}:Feature name=\"{m}:JobInput2ndBin\"><{f}:Option name=\"{m}:MPTray\"/></{f}:Feature>");
  DRVDEVMODE d = ToDevMode(ticket, Base());
  EXPECT_EQ(d.priv.tray, 1);
  EXPECT_EQ(d.priv.AnotherTray, 258);
  EXPECT_EQ(d.priv.TraySeparateMode, 1);
  EXPECT_EQ(d.priv.DeviceFunctionFlags & 1, 1u);
}

// An outside ticket that asks for two-sided printing without a binding keeps
// its edge.
TEST_F(ProviderRoundTripTest, OutsideTicketWithDuplexOnly) {
  for (const char16_t* edge : {u"TwoSidedShortEdge", u"TwoSidedLongEdge"}) {
    auto ticket = Ticket(u"<{f}:Feature name=\"{k}:JobDuplexAllDocumentsContiguously\"><{f}:Option name=\"{k}:" +
                         std::u16string(edge) + u"\"/></{f}:Feature>");
    auto back = ToTicket(ToDevMode(ticket, Base()));
    EXPECT_EQ(One(back, u"//psf:Feature[@name='psk:JobDuplexAllDocumentsContiguously']/psf:Option"),
              u"psk:" + std::u16string(edge));
  }
}

// A booklet is turned off by a ticket that binds at the left.
TEST_F(ProviderRoundTripTest, BookletTurnedOffByATicket) {
  DRVDEVMODE booklet = Base();
  booklet.priv.Booklet = 1;
  booklet.priv.JobBlock.JobBookletMode = 1;
  booklet.priv.MDuplex = 0x0300;
  auto ticket = Ticket(
      u"<{f}:Feature name=\"{k}:JobBindAllDocuments\"><{f}:Option name=\"{k}:BindLeft\"/></{f}:Feature>"
      u"<{f}:Feature name=\"{k}:JobDuplexAllDocumentsContiguously\"><{f}:Option name=\"{k}:TwoSidedLongEdge\"/>"
      u"</{f}:Feature>");
  DRVDEVMODE d = ToDevMode(ticket, booklet);
  EXPECT_EQ(d.priv.Booklet, 0);
  EXPECT_EQ(d.priv.JobBlock.JobBookletMode, 0u);
  EXPECT_EQ(d.dm.dmDuplex, DMDUP_VERTICAL);
}

// The capabilities carry each feature of this folder.
TEST_F(ProviderRoundTripTest, CapabilitiesCarryEachFeature) {
  CComPtr<IXMLDOMDocument2> caps;
  ASSERT_EQ(provider->GetPrintCapabilities(nullptr, &caps), S_OK);
  for (const char16_t* feature :
       {u"psk:JobNUpAllDocumentsContiguously", u"psk:PagePoster", u"psk:JobBindAllDocuments",
        u"psk:JobDuplexAllDocumentsContiguously", u"psk:PageScaling", u"psk:PageMirrorImage",
        u"qnpsk:PageReverseImage", u"psk:PageResolution", u"psk:PageOutputQuality", u"psk:PageMediaType",
        u"psk:PageInputBin", u"qnpsk:JobInput2ndBin"})
    EXPECT_EQ(Count(caps, u"/psf:PrintCapabilities/psf:Feature[@name='" + std::u16string(feature) + u"']"), 1u)
        << std::string(feature, feature + std::char_traits<char16_t>::length(feature));
}

}  // namespace
