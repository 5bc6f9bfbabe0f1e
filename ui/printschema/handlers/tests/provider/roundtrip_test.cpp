// The handlers of this folder through the whole provider: a DEVMODE into a
// ticket and back, and outside tickets into DEVMODEs.
#include <cstring>
#include <functional>
#include <sstream>

#include "provider_fixture.h"

namespace {

using namespace providertest;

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
    << " FirstPaperDuplex=" << (p.DeviceFunctionFlags & 1) << "\ndmCopies=" << d.dm.dmCopies
    << " dmCollate=" << d.dm.dmCollate << " JobCollate=" << int(p.JobBlock.JobCollate)
    << " CollateMode=" << p.CollateMode << "\nColorModeSetting=" << p.ColorModeSetting << " ColorSelection=" << std::hex
    << p.ColorSelection << std::dec << "\nColorMode=" << int(p.ColorMode) << " OutputLutLog=" << int(p.OutputLutLog)
    << " MaskWcs=" << int(p.MaskWcs) << "/" << int(p.MaskWcsAux) << " RenderingIntent=" << p.RenderingIntent
    << " UseCalibData=" << p.UseCalibData << "\nColorAdjustRows=";
  for (const auto& row : p.ColorAdjustRows)
    for (SHORT v : row) o << v << ",";
  o << "\nCalibration=";
  const BYTE* calibration = reinterpret_cast<const BYTE*>(&p) + offsetof(PRIVDEVMODE, CalibDataSC);
  for (size_t i = 0; i < 16 * 11; ++i) o << int(calibration[i]) << ",";
  o << "\nImproveGray=" << int(p.ImproveGray) << " EnhanceBlack=" << int(p.EnhanceBlack) << " Economy=" << p.Economy
    << " SleepMode=" << std::hex << p.SleepMode << std::dec << " SleepTime=" << p.SleepTime
    << " SpecialOutputMode=" << int(p.SpecialOutputMode);
  return o.str();
}

class ProviderRoundTripTest : public ProviderTest {};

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
      // Copies and collation.
      {"5 copies collated, collation by the back end",
       [](DRVDEVMODE& d) { d.dm.dmCopies = 5, d.dm.dmCollate = 1, d.priv.JobBlock.JobCollate = 1, d.priv.CollateMode = 0; }},
      {"999 copies, indeterminate collation", [](DRVDEVMODE& d) { d.dm.dmCopies = 999, d.priv.CollateMode = 2; }},
      {"0 copies", [](DRVDEVMODE& d) { d.dm.dmCopies = 0; }, [](DRVDEVMODE& d) { d.dm.dmCopies = 1; }},
      {"1000 copies", [](DRVDEVMODE& d) { d.dm.dmCopies = 1000; }, [](DRVDEVMODE& d) { d.dm.dmCopies = 1; }},
      {"collate 2", [](DRVDEVMODE& d) { d.dm.dmCollate = 2, d.priv.JobBlock.JobCollate = 1; },
       [](DRVDEVMODE& d) { d.dm.dmCollate = 0, d.priv.JobBlock.JobCollate = 0; }},
      // Output colour: the ticket clears the selection word's high byte; its
      // low byte is the base's.
      {"monochrome", [](DRVDEVMODE& d) { d.priv.ColorModeSetting = 1, d.priv.ColorSelection = 0x0003; },
       [](DRVDEVMODE& d) { d.priv.ColorSelection = 0; }},
      {"colour without automatic", [](DRVDEVMODE& d) { d.priv.ColorSelection = 0x4005; },
       [](DRVDEVMODE& d) { d.priv.ColorSelection = 0; }},
      // Colour management.
      {"vivid text, absolute colorimetric, logged",
       [](DRVDEVMODE& d) { d.priv.ColorMode = 5, d.priv.RenderingIntent = 3, d.priv.OutputLutLog = 1; }},
      {"WCS, masked", [](DRVDEVMODE& d) { d.priv.ColorMode = 7, d.priv.MaskWcs = 1; }},
      {"no colour management", [](DRVDEVMODE& d) { d.priv.ColorMode = 255, d.priv.RenderingIntent = 0; }},
      {"a rendering intent outside 0-3", [](DRVDEVMODE& d) { d.priv.RenderingIntent = 4; },
       [](DRVDEVMODE& d) { d.priv.RenderingIntent = 256; }},
      {"+541 set", [](DRVDEVMODE& d) { d.priv.MaskWcsAux = 3; }, [](DRVDEVMODE& d) { d.priv.MaskWcsAux = 0; }},
      // The quality tab's graphics, photo and automatic modes are Normal in
      // the ticket: over a base without them they are lost.
      {"colour mode 1", [](DRVDEVMODE& d) { d.priv.ColorMode = 1; }, [](DRVDEVMODE& d) { d.priv.ColorMode = 0; }},
      {"colour mode 2", [](DRVDEVMODE& d) { d.priv.ColorMode = 2; }, [](DRVDEVMODE& d) { d.priv.ColorMode = 0; }},
      {"colour mode 6", [](DRVDEVMODE& d) { d.priv.ColorMode = 6; }, [](DRVDEVMODE& d) { d.priv.ColorMode = 0; }},
      {"colour adjustments and calibration", [](DRVDEVMODE& d) {
         for (int row = 0; row < 12; ++row)
           for (int i = 0; i < 6; ++i) d.priv.ColorAdjustRows[row][i] = static_cast<SHORT>(row * 10 - i - 40);
         d.priv.UseCalibData = 1, d.priv.CalibDataSC[3] = 17, d.priv.CalibDataK[10] = 255,
         d.priv.CalibDataDevice[7][0] = 9; },
       [](DRVDEVMODE& d) {  // rows 1, 2, 4, 7, 8 and 10 are no colour-mode record
         for (int row : {1, 2, 4, 7, 8, 10})
           for (int i = 0; i < 6; ++i) d.priv.ColorAdjustRows[row][i] = 0; }},
      // Toner save, sleep time, special output mode.
      {"improve gray, enhance black, toner save",
       [](DRVDEVMODE& d) { d.priv.ImproveGray = 1, d.priv.EnhanceBlack = 1, d.priv.Economy = 1; }},
      {"improve gray 2", [](DRVDEVMODE& d) { d.priv.ImproveGray = 2; }, [](DRVDEVMODE& d) { d.priv.ImproveGray = 0; }},
      {"sleep manually after 30 minutes", [](DRVDEVMODE& d) { d.priv.SleepMode = 3, d.priv.SleepTime = 30; }},
      {"sleep off", [](DRVDEVMODE& d) { d.priv.SleepMode = 2; }},
      {"sleep mode 5, 300 minutes", [](DRVDEVMODE& d) { d.priv.SleepMode = 5, d.priv.SleepTime = 300; },
       [](DRVDEVMODE& d) { d.priv.SleepMode = 1, d.priv.SleepTime = 5; }},
      {"print the settings", [](DRVDEVMODE& d) { d.priv.SpecialOutputMode = 1; }},
      {"query the calibration", [](DRVDEVMODE& d) { d.priv.SpecialOutputMode = 4; }},
      {"special output mode 5", [](DRVDEVMODE& d) { d.priv.SpecialOutputMode = 5; },
       [](DRVDEVMODE& d) { d.priv.SpecialOutputMode = 0; }},
      // Rows the cross-feature pass changes.
      {"A3 without scaling", [](DRVDEVMODE& d) { d.dm.dmPaperSize = DMPAPER_A3; },
       [](DRVDEVMODE& d) { d.priv.Scaling = 1; }},
      {"a 4-up booklet",
       [](DRVDEVMODE& d) { Booklet(d), d.priv.Booklet = 1, d.priv.MDuplex = 0x0300, d.priv.MultiPage = 4,
                           d.priv.NupCopy = 4, d.priv.JobBlock.MultiLine = 1; },
       [](DRVDEVMODE& d) { d.priv.MultiPage = 2, d.priv.NupCopy = 2, d.priv.JobBlock.MultiLine = 0; }},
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

// The quality tab's colour modes (graphics, photo, automatic) read as
// Normal and stay where the DEVMODE the ticket goes over has them.
TEST_F(ProviderRoundTripTest, QualityTabColourModesStayOverTheirOwnDevMode) {
  for (BYTE mode : {1, 2, 6}) {
    DRVDEVMODE set = Base();
    set.priv.ColorMode = mode;
    EXPECT_EQ(ToDevMode(ToTicket(set), set).priv.ColorMode, mode);
    EXPECT_EQ(ToDevMode(ToTicket(set), Base()).priv.ColorMode, 0);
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
