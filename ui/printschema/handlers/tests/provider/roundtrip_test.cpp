// The handlers of this folder through the whole provider: a DEVMODE into a
// ticket and back, and outside tickets into DEVMODEs.
#include <cstring>
#include <functional>
#include <sstream>

#include "provider_fixture.h"
#include "win32/strings.h"

namespace {

using namespace providertest;

// Turns a UTF-16 field into text a narrow stream can take. It is given no length, so the field
// must be zero-terminated, and whatever lies behind the terminator is not compared.
std::string Text(const WCHAR* text) { return QvUtf16ToUtf8(text); }
// Width, precision and quality of the font are left out, so a difference there does not fail a
// row. The BYTE members are cast to int because a stream would print them as characters. The text
// is built in a stream of its own, so a caller that has switched to hex does not change these
// numbers.
std::string Font(const LOGFONTW& f) {
  std::ostringstream o;
  o << Text(f.lfFaceName) << ":" << f.lfHeight << "," << f.lfEscapement << "," << f.lfOrientation << ","
    << f.lfWeight << "," << int(f.lfItalic) << int(f.lfUnderline) << int(f.lfStrikeOut) << "," << int(f.lfCharSet)
    << "," << int(f.lfPitchAndFamily);
  return o.str();
}

// The fields the handlers of this folder convert, as one text per field.
std::string Fields(const DRVDEVMODE& d) {
  // The round trip compares nothing but this text. A newly converted field has to be added here,
  // or its loss passes unnoticed.
  const PRIVDEVMODE& p = d.priv;
  std::ostringstream o;
  // std::hex stays in force until std::dec, so each hex field has to be followed by a switch back
  // before the next decimal one. Of CAPT only bit 0x80 is compared, and of DeviceFunctionFlags
  // only bit 0; other bits of the two may differ unseen.
  o << "dmPaperSize=" << d.dm.dmPaperSize << " " << d.dm.dmPaperWidth << "x" << d.dm.dmPaperLength
    << " dmOrientation=" << d.dm.dmOrientation << " UserPaper=" << p.UserPaperUnit << ":" << p.UserPaperWidth << "x"
    << p.UserPaperLength << "\nMultiPage=" << p.MultiPage << " NupCopy=" << p.NupCopy << " PageOrder=" << int(p.JobBlock.PageOrder)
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
  // Reads 16 * 11 = 176 bytes from the offset of CalibDataSC on, by position and not by member
  // name. A change to the struct's layout there changes what is compared.
  const BYTE* calibration = reinterpret_cast<const BYTE*>(&p) + offsetof(PRIVDEVMODE, CalibDataSC);
  for (size_t i = 0; i < 16 * 11; ++i) o << int(calibration[i]) << ",";
  o << "\nImproveGray=" << int(p.ImproveGray) << " EnhanceBlack=" << int(p.EnhanceBlack) << " Economy=" << p.Economy
    << " SleepMode=" << std::hex << p.SleepMode << std::dec << " SleepTime=" << p.SleepTime
    << " SpecialOutputMode=" << int(p.SpecialOutputMode);
  // WatermarkText is a char array, and strnlen stops at its size, so a text that fills the field
  // without a terminator is still read within bounds.
  const JOBBLOCK& j = p.JobBlock;
  o << "\nWMark=" << p.WMark << "/" << j.JobWatermark << " WatermarkName=" << Text(p.WatermarkName)
    << " WatermarkText=" << std::string(j.WatermarkText, strnlen(j.WatermarkText, sizeof j.WatermarkText))
    << " WatermarkFont=" << Font(j.WatermarkFont) << " WatermarkColor=" << std::hex << j.WatermarkColor
    << " Rop=" << j.WatermarkRop << std::dec << " XY=" << j.WatermarkX << "," << j.WatermarkY
    << " Outline=" << int(j.WatermarkOutline) << " Scale=" << j.WatermarkScale << " Pages=" << j.WatermarkPages
    << "\nDtWmarkFlag=" << std::hex << p.DtWmarkFlag << " DtWmarkFont=" << Font(p.DtWmarkFont_NT)
    << " DtWmarkColors=" << p.DtWmarkTextColor << "/" << p.DtWmarkBackColor << std::dec
    << " IDWMark=" << int(j.IDWMark) << ":" << Text(j.IDWMarkName) << "\nMopy=" << std::hex << p.Mopy << std::dec
    << " MopyPin=" << p.MopyPin << " MopyUser=" << Text(p.MopyUser) << " MopyJob=" << Text(p.MopyJob)
    << " MopyCodePage=" << p.MopyCodePage << " MopyComputer=" << Text(p.MopyComputer)
    << " DefaultUserName=" << Text(j.DefaultUserName);
  return o.str();
}

// The watermark INI: "Draft" and "Secret" listed, and the printer's page
// keys.
const char kIni[] =
    "[:qnwatermark:]\r\n0=Draft\r\n1=Secret\r\n"
    "[Draft]\r\nStrings=DRAFT\r\nFont=@Courier New\r\nSize=48\r\nStyle=3\r\nColor=40\r\nAngle=30\r\nx=10\r\n"
    "y=-20\r\nScale=150\r\nSubData=0x3122\r\n"
    "[Secret]\r\nStrings=SECRET\r\nRGB=255\r\nAutoCenter=1\r\nx=40\r\ny=40\r\n"
    "[KR Test]\r\n1=1\r\nOther=0\r\n";

// Clears the whole field first, so nothing of a longer earlier text remains, then copies at most
// count - 1 units and so keeps a terminator. A face name field of 32 takes 31 characters and drops
// the rest; an empty text just clears.
void SetText(WCHAR* field, size_t count, const std::u16string& text) {
  std::fill(field, field + count, u'\0');
  std::copy(text.begin(), text.begin() + std::min(text.size(), count - 1), field);
}
// Takes the length from the array type, so the count cannot disagree with the field. A plain
// pointer does not match this overload and needs the one above.
template <size_t N>
void SetText(WCHAR (&field)[N], const std::u16string& text) {
  SetText(field, N, text);
}

// What the watermark's INI section "Draft" writes.
void DraftSection(DRVDEVMODE& d) {
  // The values are those of the section in kIni as they arrive in the job block. The title in
  // WatermarkName is not among them, so rows that name a watermark clear it themselves.
  JOBBLOCK& j = d.priv.JobBlock;
  std::strcpy(j.WatermarkText, "DRAFT");
  SetText(j.WatermarkFont.lfFaceName, u"@Courier New");
  j.WatermarkFont.lfHeight = 48;
  // Style=3 gives both the italic flag and the bold weight of 700.
  j.WatermarkFont.lfItalic = 1;
  j.WatermarkFont.lfWeight = 700;
  // Color=40 is expected as a grey of three equal bytes: 0x99 is 153, which is 60 percent of 255.
  j.WatermarkColor = 0x999999;
  // LOGFONT counts angles in tenths of a degree, so Angle=30 becomes 300. Escapement and
  // orientation carry the same angle.
  j.WatermarkFont.lfEscapement = j.WatermarkFont.lfOrientation = 300;
  j.WatermarkX = 10, j.WatermarkY = -20;
  j.WatermarkScale = 150;
  // SubData=0x3122 is split into bytes: the low one, 0x22, is the character set and the high one,
  // 0x31, the pitch and family.
  j.WatermarkFont.lfCharSet = 0x22, j.WatermarkFont.lfPitchAndFamily = 0x31;
}

class ProviderRoundTripTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    // Written after the provider is bound to the printer. The rows still find the sections, so the
    // INI is looked up during a conversion and not at BindPrinter.
    WriteRootFile(u"C:\\Windows\\qvwmark.INI", kIni);
  }
};

// Each row sets one setting on the base DEVMODE; it comes back unchanged
// unless the row gives the loss that the conversion makes.
TEST_F(ProviderRoundTripTest, DevModeToTicketToDevMode) {
  using Edit = std::function<void(DRVDEVMODE&)>;
  // A row without a lost edit leaves an empty std::function there, which tests false in the loop
  // below and means that the DEVMODE comes back as set.
  struct Row {
    const char* name;
    Edit set;
    Edit lost;  // applied to the set DEVMODE: what comes back
  };
  // Several settings are held twice, such as MultiPage and NupCopy, MDuplex and dmDuplex, or tray
  // and dmDefaultSource. A row has to set both consistently or list the change under lost, because
  // the way back writes both and Fields compares both.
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
         // On a landscape page the left side is the short edge of the paper, so binding there goes
         // with DMDUP_HORIZONTAL. The portrait row bound at the left pairs with 2, which is
         // DMDUP_VERTICAL.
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
         // Both offsets differ from the 3000 of Base, so a fall back to the base would show, and
         // the negative one checks that the sign survives the ticket.
         d.priv.Scaling = 2, d.priv.ScalingSize = 150, d.priv.ScalingOffsetX = -2000, d.priv.ScalingOffsetY = 7000,
         d.priv.ScalingAlignment = 7; }},
      {"fit to A4", [](DRVDEVMODE& d) { d.priv.Scaling = 1, d.priv.FitPaperSize_NT = 9; }},
      {"fit to a custom size", [](DRVDEVMODE& d) {
         // 256 is DMPAPER_USER, which makes the custom width and length count; the row above fits
         // to 9, DMPAPER_A4, and needs no dimensions.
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
         // Paper 20 is DMPAPER_ENV_10, 4.125 x 9.5 inches: 104.775 mm is cut to 1047 tenths and
         // 241.3 mm is 2413. For an envelope the type sits in MediaTypeEnv, while MediaType stays
         // as in Base; dmMediaType repeats the 6.
         d.dm.dmPaperSize = 20, d.dm.dmPaperWidth = 1047, d.dm.dmPaperLength = 2413, d.priv.MediaTypeEnv = 6,
         d.dm.dmMediaType = 6; }},
      {"manual feed", [](DRVDEVMODE& d) { d.dm.dmDefaultSource = 4, d.priv.tray = 4; }},
      {"tray 1, other pages from the MP tray", [](DRVDEVMODE& d) {
         // The first bin is held in both tray and dmDefaultSource. 258 is the number that the
         // MPTray option of a ticket converts to, as the test with two bins below shows.
         d.priv.TraySeparateMode = 1, d.priv.tray = 1, d.dm.dmDefaultSource = 1, d.priv.AnotherTray = 258; }},
      {"separated trays, separation suspended on the first paper", [](DRVDEVMODE& d) {
         // Base has bit 0 set, and the ticket goes back over Base, so a 0 here can only come from
         // the ticket itself.
         d.priv.TraySeparateMode = 1, d.priv.tray = 1, d.dm.dmDefaultSource = 1, d.priv.AnotherTray = 2,
         d.priv.DeviceFunctionFlags = 0; }},
      {"both bins the same", [](DRVDEVMODE& d) {
         // With the same bin twice there is nothing to separate: the mode comes back as 0, while
         // AnotherTray keeps its 2.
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
         // No two cells are equal: they run from -45 in row 0 to 70 in row 11, and i stays below
         // the step of 10. A swapped row or column therefore shows.
         for (int row = 0; row < 12; ++row)
           for (int i = 0; i < 6; ++i) d.priv.ColorAdjustRows[row][i] = static_cast<SHORT>(row * 10 - i - 40);
         // One byte in each of three calibration tables, at different places and with different
         // values, so mixing up the tables would show. 255 is the largest value a byte holds.
         d.priv.UseCalibData = 1, d.priv.CalibDataSC[3] = 17, d.priv.CalibDataK[10] = 255,
         d.priv.CalibDataDevice[7][0] = 9; },
       [](DRVDEVMODE& d) {  // rows 1, 2, 4, 7, 8 and 10 are no colour-mode record
         // Rows 0, 3, 5, 6, 9 and 11 therefore have to come back with their values.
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
      // The watermark: its switches from the ticket; its text, font, colour
      // and position from its INI section; its title is never written.
      {"the watermark Draft on the first page, opaque, outlined", [](DRVDEVMODE& d) {
         // WMark and JobWatermark are switched on together, here and in the rows below.
         // DraftSection already gives the DEVMODE what the INI would write, so the title is the
         // one thing lost.
         d.priv.WMark = d.priv.JobBlock.JobWatermark = 1, SetText(d.priv.WatermarkName, u"Draft"), d.priv.JobBlock.WatermarkPages = 1,
         d.priv.JobBlock.WatermarkRop = kWatermarkRopTransparent, d.priv.JobBlock.WatermarkOutline = 1, DraftSection(d); },
       [](DRVDEVMODE& d) { SetText(d.priv.WatermarkName, u""); }},
      {"the watermark Draft changed in the DEVMODE", [](DRVDEVMODE& d) {
         // The title and the page choice go into the ticket, and the title selects the INI section
         // on the way back. WatermarkPages 16 has to survive, as the section holds no such key.
         d.priv.WMark = d.priv.JobBlock.JobWatermark = 1, SetText(d.priv.WatermarkName, u"Draft"), d.priv.JobBlock.WatermarkPages = 16;
         // These edits lose against the section: the text returns as DRAFT, the height as 48
         // instead of 20 and X as 10 instead of 5.
         std::strcpy(d.priv.JobBlock.WatermarkText, "OTHER"), d.priv.JobBlock.WatermarkFont.lfHeight = 20, d.priv.JobBlock.WatermarkX = 5; },
       [](DRVDEVMODE& d) { SetText(d.priv.WatermarkName, u""), DraftSection(d); }},
      {"the watermark Secret from the second page", [](DRVDEVMODE& d) {
         // Sets nothing but the switches, the title and the pages, so that the remaining watermark
         // fields have to be filled from the section or from its defaults.
         d.priv.WMark = d.priv.JobBlock.JobWatermark = 1, SetText(d.priv.WatermarkName, u"Secret"), d.priv.JobBlock.WatermarkPages = 4; },
       [](DRVDEVMODE& d) {
         JOBBLOCK& j = d.priv.JobBlock;
         // The section has no Font key, so the face falls back to Arial.
         SetText(d.priv.WatermarkName, u""), std::strcpy(j.WatermarkText, "SECRET"), SetText(j.WatermarkFont.lfFaceName, u"Arial");
         // Size and Style are missing too, which gives 72 and the normal weight of 400. The colour
         // comes from RGB=255.
         j.WatermarkFont.lfHeight = 72, j.WatermarkFont.lfWeight = 400, j.WatermarkColor = 255;
         // Without Angle the text stands at 45 degrees, 450 in tenths, and without Scale at 100.
         // The section's x and y of 40 are not expected in the result, since AutoCenter=1 is set.
         j.WatermarkFont.lfEscapement = j.WatermarkFont.lfOrientation = 450, j.WatermarkScale = 100;
         // The value expected when the section has no SubData.
         j.WatermarkFont.lfCharSet = 100; }},
      {"a watermark title the INI lacks", [](DRVDEVMODE& d) {
         d.priv.WMark = d.priv.JobBlock.JobWatermark = 1, SetText(d.priv.WatermarkName, u"Gone");
         // With no section to read, the text does not survive: the 32 bytes of the field come back
         // cleared. The switches stay on.
         std::strcpy(d.priv.JobBlock.WatermarkText, "GONE"); },
       [](DRVDEVMODE& d) { SetText(d.priv.WatermarkName, u""), std::memset(d.priv.JobBlock.WatermarkText, 0, 32); }},
      // Header and footer, written in the resource module's family.
      {"header and footer on, date and time, centred at the bottom, opaque", [](DRVDEVMODE& d) {
         PRIVDEVMODE& p = d.priv;
         // The flag word packs several settings: 0x80 switches the feature on, one code is counted
         // in steps of 0x2000, another in steps of 0x100, and the low bits hold the position. This
         // row gives 0x6000 + 0x500 + 0xCD = 0x65CD.
         p.DtWmarkFlag = 0x80 | 0x40 | 3 * 0x2000 | 5 * 0x100 | 1 | 4 | 8;
         SetText(p.DtWmarkFont_NT.lfFaceName, u"Times New Roman");
         // A negative LOGFONT height is a character height, a positive one a cell height. The
         // ticket brings back the negative form, which is why the row with 12 further down expects
         // -12.
         p.DtWmarkFont_NT.lfHeight = -12, p.DtWmarkFont_NT.lfWeight = 700, p.DtWmarkFont_NT.lfItalic = 1;
         p.DtWmarkFont_NT.lfUnderline = 1, p.DtWmarkFont_NT.lfStrikeOut = 1, p.DtWmarkFont_NT.lfCharSet = 128;
         // The three bytes differ within each colour, so an exchange of red and blue would not
         // pass.
         p.DtWmarkTextColor = 0x123456, p.DtWmarkBackColor = 0xABCDEF;
         // Value 2 goes with a name given in IDWMarkName; the next row uses 1 for the login name
         // and sets none.
         p.JobBlock.IDWMark = 2, SetText(p.JobBlock.IDWMarkName, u"Accounts"); }},
      {"header and footer with the login name, no date or time", [](DRVDEVMODE& d) {
         // Codes 7 and 8 are this row's "no date" and "no time". With 0x80, 0x40 and position 2
         // the word is 0xE8C2.
         d.priv.DtWmarkFlag = 0x80 | 0x40 | 7 * 0x2000 | 8 * 0x100 | 2, d.priv.JobBlock.IDWMark = 1; }},
      {"header and footer in the built-in family", [](DRVDEVMODE& d) { d.priv.DtWmarkFlag = 0x80 | 0x8000 | 0x1000; },
       [](DRVDEVMODE& d) { d.priv.DtWmarkFlag = 0x80 | 0x40 | 2 * 0x2000 | 2 * 0x100; }},
      {"PositionX code 3", [](DRVDEVMODE& d) { d.priv.DtWmarkFlag = 0x40 | 3; },
       [](DRVDEVMODE& d) { d.priv.DtWmarkFlag = 0x40 | 2; }},
      {"a positive font height", [](DRVDEVMODE& d) { d.priv.DtWmarkFont_NT.lfHeight = 12; },
       [](DRVDEVMODE& d) { d.priv.DtWmarkFont_NT.lfHeight = -12; }},
      // Job spooling.
      {"secure print with its PIN and names", [](DRVDEVMODE& d) {
         PRIVDEVMODE& p = d.priv;
         // The low byte holds the kind. 3 survives and keeps its PIN, while kinds 1 and 2 below
         // come back as 0 and a PIN beside 0x100 returns to that of Base. Code page 932 differs
         // from the base's 1252, so it must come from the ticket.
         p.Mopy = 0x103, p.MopyPin = 1234, p.MopyCodePage = 932;
         // The names in the four fields all differ, so writing one into the place of another would
         // show.
         SetText(p.MopyUser, u"alice"), SetText(p.MopyJob, u"Report"), SetText(p.MopyComputer, u"PC-7");
         SetText(p.JobBlock.DefaultUserName, u"Alice A."); }},
      {"last-job reprint without the system's names", [](DRVDEVMODE& d) { d.priv.Mopy = 0x300; }},
      {"spooling kind 1", [](DRVDEVMODE& d) { d.priv.Mopy = 0x101; }, [](DRVDEVMODE& d) { d.priv.Mopy = 0x100; }},
      {"spooling kind 2", [](DRVDEVMODE& d) { d.priv.Mopy = 0x102; }, [](DRVDEVMODE& d) { d.priv.Mopy = 0x100; }},
      {"a PIN without secure print", [](DRVDEVMODE& d) { d.priv.Mopy = 0x100, d.priv.MopyPin = 4321; },
       [](DRVDEVMODE& d) { d.priv.MopyPin = Base().priv.MopyPin; }},
      // Media size.
      {"A4 landscape", [](DRVDEVMODE& d) {
         // Width and length stay those of the portrait sheet, 2100 x 2970 tenths of a millimetre;
         // landscape is told by the orientation alone.
         d.dm.dmPaperSize = DMPAPER_A4, d.dm.dmPaperWidth = 2100, d.dm.dmPaperLength = 2970;
         d.dm.dmOrientation = DMORIENT_LANDSCAPE; }},
      {"a custom size in inches", [](DRVDEVMODE& d) {
         // 256 is DMPAPER_USER. The size stands in both the public and the private fields with the
         // same numbers, so unit 1 does not rescale them.
         d.dm.dmPaperSize = 256, d.dm.dmPaperWidth = 2000, d.dm.dmPaperLength = 3000, d.priv.UserPaperUnit = 1;
         d.priv.UserPaperWidth = 2000, d.priv.UserPaperLength = 3000; }},
      // Rows the cross-feature pass changes.
      {"A3 without scaling",
       [](DRVDEVMODE& d) { d.dm.dmPaperSize = DMPAPER_A3, d.dm.dmPaperWidth = 2970, d.dm.dmPaperLength = 4200; },
       [](DRVDEVMODE& d) { d.priv.Scaling = 1; }},
      {"a 4-up booklet",
       [](DRVDEVMODE& d) { Booklet(d), d.priv.Booklet = 1, d.priv.MDuplex = 0x0300, d.priv.MultiPage = 4,
                           d.priv.NupCopy = 4, d.priv.JobBlock.MultiLine = 1; },
       [](DRVDEVMODE& d) { d.priv.MultiPage = 2, d.priv.NupCopy = 2, d.priv.JobBlock.MultiLine = 0; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts anew from the defaults for each row, so no setting leaks into the next one.
    DRVDEVMODE set = Base();
    r.set(set);
    // Copied after the edit, so lost has to name just the differences from what was set.
    DRVDEVMODE expected = set;
    // Calling an empty std::function would throw std::bad_function_call.
    if (r.lost) r.lost(expected);
    // Converted back over the base DEVMODE: whatever the ticket carries counts.
    DRVDEVMODE back = ToDevMode(ToTicket(set), Base());
    // Compared as text, so a failure prints the named fields side by side and the trace above adds
    // the row.
    EXPECT_EQ(Fields(back), Fields(expected));
  }
}

// The quality tab's colour modes (graphics, photo, automatic) read as
// Normal and stay where the DEVMODE the ticket goes over has them.
TEST_F(ProviderRoundTripTest, QualityTabColourModesStayOverTheirOwnDevMode) {
  for (BYTE mode : {1, 2, 6}) {
    DRVDEVMODE set = Base();
    set.priv.ColorMode = mode;
    // The ticket says Normal in both conversions; the DEVMODE underneath makes the difference.
    // Here it already holds the mode and keeps it, while over Base the result is 0.
    EXPECT_EQ(ToDevMode(ToTicket(set), set).priv.ColorMode, mode);
    EXPECT_EQ(ToDevMode(ToTicket(set), Base()).priv.ColorMode, 0);
  }
}

// Without the duplex unit the ticket carries no binding, so the binding
// comes back without its gutter and its unit.
TEST_F(ProviderRoundTripTest, NoBindingWithoutTheDuplexUnit) {
  // The provider was bound in SetUp with the unit present. The change still counts, so the value
  // is read at conversion and not kept from BindPrinter.
  SetPrinterDword(u"UnitDuplex", 0);
  DRVDEVMODE set = Base();
  set.priv.MDuplex = 0x0301;
  set.dm.dmDuplex = DMDUP_HORIZONTAL;
  set.priv.MEdge = 100;
  set.priv.MBind = 3;
  DRVDEVMODE expected = set;  // the side follows the short edge: the top again
  // The gutter of 100 and its unit 3 travel with the binding and fall back to 0, while MDuplex
  // 0x0301 is worked out again from the duplex edge.
  expected.priv.MEdge = 0;
  expected.priv.MBind = 0;
  EXPECT_EQ(Fields(ToDevMode(ToTicket(set), Base())), Fields(expected));
}

// An outside ticket that names two bins and says nothing about tray
// separation keeps both bins.
TEST_F(ProviderRoundTripTest, OutsideTicketWithTwoBins) {
  // The first bin uses a standard keyword and the second a maker keyword, and no feature for the
  // separation is given.
  auto ticket = Ticket(
      u"<{f}:Feature name=\"{k}:PageInputBin\"><{f}:Option name=\"{m}:Tray1\"/></{f}:Feature>"
      u"<{f}:Feature name=\"{m}:JobInput2ndBin\"><{f}:Option name=\"{m}:MPTray\"/></{f}:Feature>");
  DRVDEVMODE d = ToDevMode(ticket, Base());
  EXPECT_EQ(d.priv.tray, 1);
  EXPECT_EQ(d.priv.AnotherTray, 258);
  // Two different bins are enough to switch the separation on. Bit 0 of the flags, checked next,
  // stays set as in Base.
  EXPECT_EQ(d.priv.TraySeparateMode, 1);
  EXPECT_EQ(d.priv.DeviceFunctionFlags & 1, 1u);
}

// An outside ticket that asks for two-sided printing without a binding keeps
// its edge.
TEST_F(ProviderRoundTripTest, OutsideTicketWithDuplexOnly) {
  // Both edges are tried, because a default binding chosen on the way could suit one of them and
  // turn over the other.
  for (const char16_t* edge : {u"TwoSidedShortEdge", u"TwoSidedLongEdge"}) {
    auto ticket = Ticket(u"<{f}:Feature name=\"{k}:JobDuplexAllDocumentsContiguously\"><{f}:Option name=\"{k}:" +
                         std::u16string(edge) + u"\"/></{f}:Feature>");
    // Goes from ticket to DEVMODE and back to a ticket, so an edge changed by a binding derived in
    // either step would be seen.
    auto back = ToTicket(ToDevMode(ticket, Base()));
    EXPECT_EQ(One(back, u"//psf:Feature[@name='psk:JobDuplexAllDocumentsContiguously']/psf:Option"),
              u"psk:" + std::u16string(edge));
  }
}

// A booklet is turned off by a ticket that binds at the left.
TEST_F(ProviderRoundTripTest, BookletTurnedOffByATicket) {
  DRVDEVMODE booklet = Base();
  // Both booklet marks are set. The job block's mode alone already reads as a booklet, so clearing
  // just one of them would leave the booklet on.
  booklet.priv.Booklet = 1;
  booklet.priv.JobBlock.JobBookletMode = 1;
  booklet.priv.MDuplex = 0x0300;
  auto ticket = Ticket(
      u"<{f}:Feature name=\"{k}:JobBindAllDocuments\"><{f}:Option name=\"{k}:BindLeft\"/></{f}:Feature>"
      u"<{f}:Feature name=\"{k}:JobDuplexAllDocumentsContiguously\"><{f}:Option name=\"{k}:TwoSidedLongEdge\"/>"
      u"</{f}:Feature>");
  // Converted over the booklet and not over Base, since the point is that the ticket overrides
  // what the DEVMODE holds.
  DRVDEVMODE d = ToDevMode(ticket, booklet);
  EXPECT_EQ(d.priv.Booklet, 0);
  EXPECT_EQ(d.priv.JobBlock.JobBookletMode, 0u);
  EXPECT_EQ(d.dm.dmDuplex, DMDUP_VERTICAL);
}

// The capabilities carry each feature of this folder.
TEST_F(ProviderRoundTripTest, CapabilitiesCarryEachFeature) {
  CComPtr<IXMLDOMDocument2> caps;
  // Without a ticket the provider has to describe the printer by itself; the duplex and binding
  // features in the list go with the unit that SetUp installed.
  ASSERT_EQ(provider->GetPrintCapabilities(nullptr, &caps), S_OK);
  // Each name must occur exactly once as a direct child of the root, so a feature that is missing,
  // doubled or nested in another one fails.
  for (const char16_t* feature :
       {u"psk:JobNUpAllDocumentsContiguously", u"psk:PagePoster", u"psk:JobBindAllDocuments",
        u"psk:JobDuplexAllDocumentsContiguously", u"psk:PageScaling", u"psk:PageMirrorImage",
        u"qnpsk:PageReverseImage", u"psk:PageResolution", u"psk:PageOutputQuality", u"psk:PageMediaType",
        u"psk:PageInputBin", u"qnpsk:JobInput2ndBin"})
    EXPECT_EQ(Count(caps, u"/psf:PrintCapabilities/psf:Feature[@name='" + std::u16string(feature) + u"']"), 1u)
        << std::string(feature, feature + std::char_traits<char16_t>::length(feature));
}

}  // namespace
