/*
 * Checks two handlers that convert between the DEVMODE and print tickets: one for colour or
 * monochrome output, the other for colour modes, rendering intents, adjustment records and
 * calibration data. Table rows either set DEVMODE fields and read the ticket written from them, or
 * start from known fields and look at what a ticket changes. Validation and capabilities also
 * depend on state outside the ticket, the administrator's colour lock for the first handler and
 * the printer's WCS value for the second, so those tests add a printer and set that state before
 * they compare.
 */
#include <cstring>

#include "core/adminrecord.h"
#include "handler_test.h"
#include "printschema/colormanagement_handler.h"
#include "printschema/outputcolor_handler.h"
#include "win32/registry.h"
#include "win32/settings.h"

namespace {

using namespace handlertest;

// ---- output colour ----------------------------------------------------------------------------

const char16_t kOutput[] = u"//psf:Feature[@name='psk:PageOutputColor']/psf:Option";
// AutoMode sits in a property of its own and not in the output colour feature, so a ticket can
// hold either one without the other.
const char16_t kAuto[] =
    u"//psf:Property[@name='qnpsk:PageOutputColorData']/psf:Property[@name='qnpsk:AutoMode']/psf:Value";

// Empty arguments leave out the feature or the property, so a ticket with automatic mode alone can
// be built. The option brings its own prefix marker, which lets a row use the wrong namespace.
std::u16string OutputTicket(const std::u16string& option, const std::u16string& automatic = u"") {
  std::u16string body;
  if (!option.empty())
    body += u"<{f}:Feature name=\"{k}:PageOutputColor\"><{f}:Option name=\"" + option + u"\"/></{f}:Feature>";
  if (!automatic.empty())
    body += u"<{f}:Property name=\"{m}:PageOutputColorData\"><{f}:Property name=\"{m}:AutoMode\">"
            u"<{f}:Value {i}:type=\"{d}:string\">" +
            automatic + u"</{f}:Value></{f}:Property></{f}:Property>";
  return body;
}

class OutputColorTest : public HandlerTest {
 protected:
  COutputColorHandler handler{kMakerKeywordsNamespace};
};

// Automatic mode is On only for colour with ColorSelection at exactly 0x4000: 0x4001 gives Off,
// and so does 0x4000 with monochrome. With mode 0 the selection is not looked at either, so a
// selection of 0 still comes out as On.
TEST_F(OutputColorTest, DevModeToTicket) {
  const struct {
    WORD mode, selection;
    const char16_t* option;
    const char16_t* automatic;
    // The values of the option's scored properties in document order. Monochrome differs only in
    // the first, 1 instead of 24.
    std::vector<std::u16string> bits;
  } rows[] = {
      {2, 0x4000, u"psk:Color", u"=On", {u"=24", u"=24"}},
      {2, 0x4001, u"psk:Color", u"=Off", {u"=24", u"=24"}},  // the whole word is tested
      {1, 0x4000, u"psk:Monochrome", u"=Off", {u"=1", u"=24"}},
      {0, 0x0000, u"psk:Color", u"=On", {u"=24", u"=24"}},  // no mode: the start values
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.selection);
    dm.priv.ColorModeSetting = r.mode;
    dm.priv.ColorSelection = r.selection;
    // The ticket starts as monochrome without automatic mode, so the rows for automatic colour
    // must replace both items.
    auto ticket = Ticket(OutputTicket(u"{k}:Monochrome", u"Off"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    EXPECT_EQ(One(ticket, kOutput), r.option);
    EXPECT_EQ(One(ticket, kAuto), r.automatic);
    EXPECT_EQ(Select(ticket, std::u16string(kOutput) + u"/psf:ScoredProperty/psf:Value"), r.bits);
  }
}

// On writes the whole word, so 0x4005 becomes 0x4000 and its low bits are lost. Off, a missing
// AutoMode and monochrome clear only the bit 0x4000, which leaves 0x0005.
TEST_F(OutputColorTest, TicketToDevMode) {
  const struct {
    std::u16string body;
    WORD mode, selection;  // from colour without automatic, 0x4005
  } rows[] = {
      {OutputTicket(u"{k}:Color", u"Off"), 2, 0x0005},
      {OutputTicket(u"{k}:Color", u"On"), 2, 0x4000},
      {OutputTicket(u"{k}:Monochrome", u"On"), 1, 0x0005},  // automatic counts only for Color
      {OutputTicket(u"{k}:Grayscale"), 2, 0x0005},          // not offered: as if absent
      {OutputTicket(u"{m}:Monochrome"), 2, 0x0005},         // the wrong namespace
      {OutputTicket(u"", u"On"), 2, 0x4000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    // Both fields are reset for each row, as dm keeps what the row before has written.
    dm.priv.ColorModeSetting = 2;
    dm.priv.ColorSelection = 0x4005;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.ColorModeSetting, r.mode);
    EXPECT_EQ(dm.priv.ColorSelection, r.selection);
  }
}

// A ticket without an accepted option is completed with a default that depends on the lock:
// Grayscale becomes Color without it and Monochrome under it. The lock also replaces a valid
// Color. S_PT_NO_CONFLICT comes back only where the ticket already fits.
TEST_F(OutputColorTest, ValidationCompletesAndHonoursTheColourLock) {
  AddPrinter();
  const struct {
    std::u16string body;
    bool locked;
    HRESULT code;
    const char16_t* option;
  } rows[] = {
      {OutputTicket(u"{k}:Color", u"On"), false, S_PT_NO_CONFLICT, u"psk:Color"},
      {OutputTicket(u"{k}:Grayscale"), false, S_PT_CONFLICT_RESOLVED, u"psk:Color"},
      {OutputTicket(u"{m}:Monochrome"), false, S_PT_CONFLICT_RESOLVED, u"psk:Color"},
      {u"", false, S_PT_CONFLICT_RESOLVED, u"psk:Color"},
      {OutputTicket(u"{k}:Grayscale"), true, S_PT_CONFLICT_RESOLVED, u"psk:Monochrome"},
      {OutputTicket(u"{k}:Color", u"On"), true, S_PT_CONFLICT_RESOLVED, u"psk:Monochrome"},
      {OutputTicket(u"{k}:Monochrome", u"Off"), true, S_PT_NO_CONFLICT, u"psk:Monochrome"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()) + (r.locked ? " locked" : ""));
    // Nothing in the loop takes the lock off again, so the locked rows must stay at the end of the
    // table.
    if (r.locked) Lock(kAdminLockColor);
    auto ticket = Ticket(r.body);
    EXPECT_EQ(handler.ValidateTicket(printer, ticket), r.code);
    EXPECT_EQ(One(ticket, kOutput), r.option);
  }
}

// The lock does not take Color out of the list; it marks the option as constrained by
// psk:AdminSettings, and Monochrome stays free.
TEST_F(OutputColorTest, CapabilitiesConstrainColourUnderTheLock) {
  AddPrinter();
  const char16_t kConstrained[] = u"//psf:Feature[@name='psk:PageOutputColor']/psf:Option/@constrained";
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(Select(caps, kOutput), (std::vector<std::u16string>{u"psk:Color", u"psk:Monochrome"}));
  // The result runs over both options in order: the first two values belong to Color, the last two
  // to Monochrome.
  EXPECT_EQ(Select(caps, std::u16string(kOutput) + u"/psf:ScoredProperty/psf:Value"),
            (std::vector<std::u16string>{u"=24", u"=24", u"=1", u"=24"}));
  EXPECT_EQ(Select(caps, std::u16string(kOutput) + u"/psf:Property[@name='psk:DisplayName']/psf:Value"),
            (std::vector<std::u16string>{u"=Color", u"=Mono"}));
  EXPECT_EQ(Select(caps, kConstrained), (std::vector<std::u16string>{u"=psk:None", u"=psk:None"}));
  Lock(kAdminLockColor);
  auto locked = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, locked), S_OK);
  EXPECT_EQ(Select(locked, kConstrained), (std::vector<std::u16string>{u"=psk:AdminSettings", u"=psk:None"}));
}

// ---- colour management ------------------------------------------------------------------------

std::u16string MakerProperty(const std::u16string& name, const std::u16string& value) {
  // The value goes into the XML as it is, so a text with markup characters would have to be
  // escaped by the caller.
  return u"<{f}:Property name=\"{m}:" + name + u"\"><{f}:Value {i}:type=\"{d}:string\">" + value +
         u"</{f}:Value></{f}:Property>";
}
// Only the feature's name gets the maker's prefix. The option comes with its own, so that
// {k}:VividText can be tried inside a maker feature.
std::u16string MakerFeature(const std::u16string& name, const std::u16string& option) {
  return u"<{f}:Feature name=\"{m}:" + name + u"\"><{f}:Option name=\"" + option + u"\"/></{f}:Feature>";
}
// The children may be empty, which gives a group that is present but has no entries.
std::u16string Group(const std::u16string& name, const std::u16string& children) {
  return u"<{f}:Property name=\"{m}:" + name + u"\">" + children + u"</{f}:Property>";
}
// Finds the property at any depth, so the same call serves properties that stand alone and those
// inside a group.
std::u16string Text(IXMLDOMDocument2* ticket, const std::u16string& property) {
  return One(ticket, u"//psf:Property[@name='qnpsk:" + property + u"']/psf:Value");
}

class ColorManagementTest : public HandlerTest {
 protected:
  // Type and bytes are separate arguments so that a wrong type or size can be stored. ASSERT_EQ
  // needs a function that returns void, and its failure leaves only this function, not the test
  // that called it.
  void SetWcs(DWORD type, const std::string& bytes) {
    ASSERT_EQ(SetPrinterDataW(printer, u"WCS", type, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size())),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  // The bytes are a little-endian DWORD of 1. The length is given because the text contains zero
  // bytes, at which a plain C string would end.
  void AllowWcs() { SetWcs(REG_DWORD, std::string("\x01\0\0\0", 4)); }

  CColorManagementHandler handler{kMakerKeywordsNamespace};
};

// The number of the WCS profile is 50, plus 1 for 0x0080 in CAPT, plus 2 for ImproveGray: both
// together give WCS53, neither gives WCS50. The other modes ignore these two fields and name the
// sRGB profile, as the VividText row shows with both set.
TEST_F(ColorManagementTest, DevModeToTicket) {
  const struct {
    // In WCS mode a mask of 1 changes the colour matching from external to internal and shows as
    // On. The 2 in the row for mode 255 shows as Off, so not just any nonzero mask counts.
    BYTE mode, mask;
    WORD capt;
    BYTE gray;
    // Intents 0 to 3 have names of their own; 256 and the unlisted 4 both become QNAuto.
    WORD intent;
    const char16_t* colorMode;
    const char16_t* cmm;
    const char16_t* maskText;
    const char16_t* profile;
    const char16_t* qnIntent;
  } rows[] = {
      {7, 0, 0x0080, 1, 0, u"qnpsk:WCS", u"=ZQCMMExternal2", u"=Off", u"=iccreg/WCS53.icm", u"qnpsk:QNPhotographs"},
      {7, 0, 0x0080, 0, 1, u"qnpsk:WCS", u"=ZQCMMExternal2", u"=Off", u"=iccreg/WCS51.icm",
       u"qnpsk:QNRelativeColorimetric"},
      {7, 0, 0x0000, 1, 2, u"qnpsk:WCS", u"=ZQCMMExternal2", u"=Off", u"=iccreg/WCS52.icm",
       u"qnpsk:QNBusinessGraphics"},
      {7, 1, 0x0000, 0, 3, u"qnpsk:WCS", u"=ZQCMMInternal", u"=On", u"=iccreg/WCS50.icm",
       u"qnpsk:QNAbsoluteColorimetric"},
      {5, 0, 0x0080, 1, 256, u"qnpsk:VividText", u"=ZQCMMInternal", u"=Off",
       u"=iccprofiles/sRGB_IEC61966-2-1_withBPC.icc", u"qnpsk:QNAuto"},
      {255, 2, 0, 0, 4, u"qnpsk:None", u"=ZQCMMInternal", u"=Off", u"=iccprofiles/sRGB_IEC61966-2-1_withBPC.icc",
       u"qnpsk:QNAuto"},
      {2, 0, 0, 0, 0, u"qnpsk:Normal", u"=ZQCMMInternal", u"=Off", u"=iccprofiles/sRGB_IEC61966-2-1_withBPC.icc",
       u"qnpsk:QNPhotographs"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.mode));
    dm.priv.ColorMode = r.mode;
    dm.priv.MaskWcs = r.mask;
    dm.priv.CAPT = r.capt;
    dm.priv.ImproveGray = r.gray;
    dm.priv.RenderingIntent = r.intent;
    // PageMaskWCS starts as On, so the rows that expect Off show that the old text is overwritten.
    auto ticket = Ticket(MakerProperty(u"PageMaskWCS", u"On"));
    ASSERT_EQ(ToTicket(handler, ticket), S_OK);
    // Does not follow the mode: psk:Driver is written even for mode 255, where the maker's own
    // option is None.
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='psk:PageColorManagement']/psf:Option"), u"psk:Driver");
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='qnpsk:PageColorMode']/psf:Option"), r.colorMode);
    EXPECT_EQ(One(ticket, u"//psf:Feature[@name='qnpsk:PageQNRenderingIntent']/psf:Option"), r.qnIntent);
    EXPECT_EQ(Text(ticket, u"PageZQColorManagement"), r.cmm);
    EXPECT_EQ(Text(ticket, u"PageMaskWCS"), r.maskText);
    EXPECT_EQ(Text(ticket, u"PageQNDestinationColorProfileDataFilename"), r.profile);
    EXPECT_EQ(Text(ticket, u"PageQNDefaultRenderingIntent"), u"=Perceptual");
  }
}

TEST_F(ColorManagementTest, RecordsAndCalibrationTexts) {
  // Covers both ends of the SHORT range, zero and a small negative number, since the record is
  // written as signed decimal text.
  const SHORT row0[6] = {-5, 0, 7, 32767, -32768, 1};
  std::memcpy(dm.priv.ColorAdjustRows[0], row0, sizeof row0);
  dm.priv.ColorAdjustRows[11][5] = 9;  // MonochromeFine
  // Only six records go into the ticket, fewer than the array has rows. This 4 belongs to none of
  // them, so it is lost on the way and row 1 reads 0 after the return trip.
  dm.priv.ColorAdjustRows[1][0] = 4;   // no record's row
  auto ticket = Ticket();
  ASSERT_EQ(ToTicket(handler, ticket), S_OK);
  EXPECT_EQ(Text(ticket, u"ColorNormalMatchMonitor"), u"=-5,0,7,32767,-32768,1");
  EXPECT_EQ(Text(ticket, u"MonochromeFine"), u"=0,0,0,0,0,9");
  EXPECT_EQ(Count(ticket, u"//psf:Property[@name='qnpsk:PageColorModeData']/psf:Property"), 6u);
  // Every calibration byte zero: no calibration property.
  EXPECT_EQ(Count(ticket, u"//psf:Property[@name='qnpsk:JobColorCalibrationData']"), 0u);
  EXPECT_EQ(Text(ticket, u"OutputLutLogData"), u"=Disable");

  // With calibration data present the whole group is written, rows of zeros included. A text lists
  // 11 numbers, so index 10 is the last one.
  dm.priv.CalibDataDevice[0][10] = 200;  // CalibrationDataFineCyan
  // 255 shows that the bytes are written as unsigned numbers; read as signed, this one would be
  // -1.
  dm.priv.CalibDataK[0] = 255;            // CalibrationDataDefNormalBlack
  dm.priv.UseCalibData = 1;
  auto calibrated = Ticket();
  ASSERT_EQ(ToTicket(handler, calibrated), S_OK);
  EXPECT_EQ(Count(calibrated, u"//psf:Property[@name='qnpsk:JobColorCalibrationData']/psf:Property"), 17u);
  EXPECT_EQ(Text(calibrated, u"UseCalibrationData"), u"=On");
  EXPECT_EQ(Text(calibrated, u"CalibrationDataFineCyan"), u"=0,0,0,0,0,0,0,0,0,0,200");
  EXPECT_EQ(Text(calibrated, u"CalibrationDataDefNormalBlack"), u"=255,0,0,0,0,0,0,0,0,0,0");

  // And back into a cleared DEVMODE.
  DRVDEVMODE written = dm;
  // The filled DEVMODE was copied first, because dm must start empty here for the comparisons to
  // show that the values come from the ticket.
  dm = NewDevMode();
  ASSERT_EQ(ToDevMode(handler, calibrated), S_OK);
  EXPECT_EQ(std::memcmp(dm.priv.ColorAdjustRows[0], row0, sizeof row0), 0);
  EXPECT_EQ(dm.priv.ColorAdjustRows[11][5], 9);
  EXPECT_EQ(dm.priv.ColorAdjustRows[1][0], 0);
  // Eight rows of 11 calibration bytes, compared as one block.
  EXPECT_EQ(std::memcmp(dm.priv.CalibDataSC, written.priv.CalibDataSC, 8 * 11), 0);
  EXPECT_EQ(std::memcmp(dm.priv.CalibDataDevice, written.priv.CalibDataDevice, 8 * 11), 0);
  EXPECT_EQ(dm.priv.UseCalibData, 1u);
}

TEST_F(ColorManagementTest, TicketToDevMode) {
  // The quality tab's modes 1, 2 and 6 are Normal in the ticket; a Normal
  // ticket keeps them.
  const struct {
    // The old mode matters only when the ticket says Normal. A ticket without the feature counts
    // as Normal too, so 1 stays 1, while 7 is no variant of Normal and becomes 0.
    BYTE before;
    std::u16string body;
    // PageColorManagement with the option None goes before the maker's mode: VividText alone gives
    // 5, together with it 255.
    BYTE after;
  } modes[] = {
      {2, MakerFeature(u"PageColorMode", u"{m}:Normal"), 2},
      {6, MakerFeature(u"PageColorMode", u"{m}:Normal"), 6},
      {1, u"", 1},
      {0, MakerFeature(u"PageColorMode", u"{m}:Normal"), 0},
      {7, MakerFeature(u"PageColorMode", u"{m}:Normal"), 0},
      {2, MakerFeature(u"PageColorMode", u"{m}:VividText"), 5},
      {2, MakerFeature(u"PageColorMode", u"{m}:WCS"), 7},
      {2, u"<{f}:Feature name=\"{k}:PageColorManagement\"><{f}:Option name=\"{k}:None\"/></{f}:Feature>" +
              MakerFeature(u"PageColorMode", u"{m}:VividText"),
       255},
      {0, MakerFeature(u"PageColorMode", u"{k}:VividText"), 0},  // only the maker's option counts
  };
  for (const auto& r : modes) {
    SCOPED_TRACE(std::string(r.body.begin(), r.body.end()));
    dm.priv.ColorMode = r.before;
    // MaskWcsAux is cleared in all of these rows, whatever the mode, so it has to be set again in
    // each pass.
    dm.priv.MaskWcsAux = 1;
    ASSERT_EQ(ToDevMode(handler, Ticket(r.body)), S_OK);
    EXPECT_EQ(dm.priv.ColorMode, r.after);
    EXPECT_EQ(dm.priv.MaskWcsAux, 0);
  }

  const struct {
    std::u16string option;
    WORD intent;
  } intents[] = {{u"{m}:QNAuto", 256}, {u"{m}:QNAbsoluteColorimetric", 3}, {u"{m}:QNPhotographs", 0}};
  for (const auto& r : intents) {
    // None of the rows expects 2, so the intent 0 is seen to be written as well.
    dm.priv.RenderingIntent = 2;
    ASSERT_EQ(ToDevMode(handler, Ticket(MakerFeature(u"PageQNRenderingIntent", r.option))), S_OK);
    EXPECT_EQ(dm.priv.RenderingIntent, r.intent);
  }

  // Calibration data without UseCalibrationData turns it off.
  dm.priv.UseCalibData = 1;
  ASSERT_EQ(ToDevMode(handler, Ticket(Group(u"JobColorCalibrationData", u""))), S_OK);
  EXPECT_EQ(dm.priv.UseCalibData, 0u);
}

TEST_F(ColorManagementTest, AShortRecordTextFailsAfterItsFirstFields) {
  dm.priv.ColorAdjustRows[0][2] = 77;
  // Three fields where the record has six. Spaces and a plus sign before a number are accepted, so
  // -1 and 2 are stored; the 3 has no comma after it and is not.
  auto ticket = Ticket(Group(u"PageColorModeData", MakerProperty(u"ColorNormalMatchMonitor", u" -1, +2,3")) +
                       MakerProperty(u"PageMaskWCS", u"On"));
  PTColorSettings read;
  // The settings are partly filled after this failure, so a caller must look at the result before
  // using them.
  EXPECT_EQ(handler.TicketToSettings(ticket, &read), E_INVALIDARG);
  EXPECT_EQ(read.records[0][0], -1);
  EXPECT_EQ(read.records[0][1], 2);
  EXPECT_EQ(read.records[0][2], 0);
  EXPECT_EQ(read.maskWcs, 0);  // read after the records: not reached
  // The error has to come back before the DEVMODE is touched: the 77 stays, although two fields of
  // the same record could be read.
  EXPECT_EQ(ToDevMode(handler, ticket), E_INVALIDARG);
  EXPECT_EQ(dm.priv.ColorAdjustRows[0][2], 77);

  // The last field takes the rest of the text up to its first non-digit.
  auto tail = Ticket(Group(u"PageColorModeData", MakerProperty(u"ColorNormalMatchMonitor", u"1,2,3,4,5,6x,7")));
  // In "6x,7" the number ends at the x. What follows is ignored, even a further comma and number,
  // and does not make the record fail.
  ASSERT_EQ(ToDevMode(handler, tail), S_OK);
  EXPECT_EQ(dm.priv.ColorAdjustRows[0][5], 6);
}

// Type, size, value and system version must all fit. The REG_SZ row has the right size and the
// REG_BINARY row begins with the bytes of a DWORD 1, yet both are refused. With the same registry
// value, version 5.1 fails and 6.0 passes.
TEST_F(ColorManagementTest, WcsNeedsAFourByteDwordOneAndVersionSix) {
  AddPrinter();
  // The printer has no WCS value yet, and a missing value counts as not allowed.
  EXPECT_FALSE(IsWcsEnabled(printer));
  const struct {
    DWORD type;
    std::string bytes;
    const char* version;
    BOOL enabled;
  } rows[] = {
      {REG_DWORD, std::string("\x01\0\0\0", 4), nullptr, TRUE},
      {REG_DWORD, std::string("\x02\0\0\0", 4), nullptr, FALSE},
      {REG_SZ, std::string("1\0\0\0", 4), nullptr, FALSE},
      {REG_BINARY, std::string("\x01\0\0\0\0\0\0\0", 8), nullptr, FALSE},
      {REG_DWORD, std::string("\x01\0\0\0", 4), "5.1.2600", FALSE},
      {REG_DWORD, std::string("\x01\0\0\0", 4), "6.0.6000", TRUE},
  };
  for (const auto& r : rows) {
    SetWcs(r.type, r.bytes);
    QvSetSetting("QV_OS_VERSION", r.version);
    EXPECT_EQ(IsWcsEnabled(printer), r.enabled) << r.type << " " << (r.version ? r.version : "");
  }
}

// Validation repairs two items: the mode WCS becomes Normal and ZQCMMExternal2 becomes
// ZQCMMInternal. The ticket that holds only the external text shows that it is a conflict even
// without the WCS mode.
TEST_F(ColorManagementTest, ValidationRemovesWcsWhereItIsNotAllowed) {
  AddPrinter();
  // Validation changes the ticket in place, so a new one is built for the run with the permission
  // and the run without it.
  auto wcs = [] {
    return Ticket(MakerFeature(u"PageColorMode", u"{m}:WCS") +
                  MakerProperty(u"PageZQColorManagement", u"ZQCMMExternal2"));
  };
  auto ticket = wcs();
  EXPECT_EQ(handler.ValidateTicket(printer, ticket), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(One(ticket, u"//psf:Feature[@name='qnpsk:PageColorMode']/psf:Option"), u"qnpsk:Normal");
  EXPECT_EQ(Text(ticket, u"PageZQColorManagement"), u"=ZQCMMInternal");
  auto external = Ticket(MakerProperty(u"PageZQColorManagement", u"ZQCMMExternal2"));
  EXPECT_EQ(handler.ValidateTicket(printer, external), S_PT_CONFLICT_RESOLVED);
  auto normal = Ticket(MakerFeature(u"PageColorMode", u"{m}:VividText"));
  EXPECT_EQ(handler.ValidateTicket(printer, normal), S_PT_NO_CONFLICT);

  // The permission is looked up when a ticket is validated, so the same handler now accepts the
  // content it changed before.
  AllowWcs();
  auto allowed = wcs();
  EXPECT_EQ(handler.ValidateTicket(printer, allowed), S_PT_NO_CONFLICT);
  EXPECT_EQ(One(allowed, u"//psf:Feature[@name='qnpsk:PageColorMode']/psf:Option"), u"qnpsk:WCS");
}

// The colour lock marks an option as constrained, but a missing WCS permission leaves the option
// out of the list altogether.
TEST_F(ColorManagementTest, CapabilitiesOfferWcsOnlyWhereItIsAllowed) {
  AddPrinter();
  const char16_t kModes[] = u"//psf:Feature[@name='qnpsk:PageColorMode']/psf:Option";
  auto caps = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, caps), S_OK);
  EXPECT_EQ(Select(caps, u"/psf:PrintCapabilities/psf:Feature"),
            (std::vector<std::u16string>{u"psk:PageColorManagement", u"qnpsk:PageColorMode",
                                         u"psk:PagePhotoPrintingIntent", u"psk:PageICMRenderingIntent",
                                         u"qnpsk:PageQNRenderingIntent"}));
  EXPECT_EQ(Select(caps, kModes), (std::vector<std::u16string>{u"qnpsk:Normal", u"qnpsk:VividText", u"qnpsk:None"}));
  // The text of VividText is Vivid, so it cannot be derived from the option's name.
  EXPECT_EQ(Select(caps, std::u16string(kModes) + u"/psf:Property/psf:Value"),
            (std::vector<std::u16string>{u"=Normal", u"=Vivid", u"=None"}));
  EXPECT_EQ(Select(caps, u"//psf:Feature[@name='psk:PageColorManagement']/psf:Option"),
            (std::vector<std::u16string>{u"psk:Driver", u"psk:None"}));
  EXPECT_EQ(Count(caps, u"//psf:Feature[@name='qnpsk:PageQNRenderingIntent']/psf:Option"), 5u);
  // The path takes properties at any depth, so a count of 1 also shows that the five options carry
  // none of their own, not even a display name.
  EXPECT_EQ(Count(caps, u"//psf:Feature[@name='qnpsk:PageQNRenderingIntent']//psf:Property"), 1u);  // SelectionType

  AllowWcs();
  auto withWcs = Capabilities();
  ASSERT_EQ(handler.AddCapabilities(printer, nullptr, withWcs), S_OK);
  // The order counts: WCS goes between VividText and None and is not added at the end.
  EXPECT_EQ(Select(withWcs, kModes),
            (std::vector<std::u16string>{u"qnpsk:Normal", u"qnpsk:VividText", u"qnpsk:WCS", u"qnpsk:None"}));
}

}  // namespace
