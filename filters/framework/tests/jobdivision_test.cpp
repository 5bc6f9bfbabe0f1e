/*
 * Checks where a job is divided between pages and how booklet binding and duplex settings are
 * reconciled. Tickets are built in memory as XML documents and passed to one CXDJobDivision in
 * order, a ticket with 2 first and then the pages with 0. The answers are read after each Check
 * because the object compares a page with what it saw before, so every scenario starts with a new
 * object. The booklet test needs no ticket and works on the settings structures directly.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "framework/jobdivision.h"
#include "framework/ticketmanager.h"
#include "printschema/makerns.h"

namespace {

// What a page's ticket says; -1 leaves a feature out.
struct PageTicket {
  const char16_t* paper = nullptr;  // media-size option; CustomMediaSize with width and height
  LONG width = 0, height = 0;
  // The quality is used only when resolution is not negative.
  LONG resolution = -1, quality = 0;
  LONG mediaType = -1;
  LONG bin = -1, secondBin = -1;
};

// Builds a ticket by loading an empty one and then editing it through CXDPrintTicket. The accessor
// works on the same DOM that is returned, so each Set call shows up in the result. A default
// PageTicket gives the empty ticket unchanged.
CComPtr<IXMLDOMDocument2> Ticket(const PageTicket& p) {
  CComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  std::string empty = XpsTicket("");
  ULONG written = 0;
  stream->Write(empty.data(), static_cast<ULONG>(empty.size()), &written);
  CComPtr<IXMLDOMDocument2> dom;
  EXPECT_EQ(CXDPrintTicketManager::LoadDom(stream, &dom), S_OK);
  CXDPrintTicket t(kMakerKeywordsNamespace, dom);
  if (p.paper) {
    PTMediaSizeSettings s;
    // A custom size has no fixed dimensions behind its name, so it is set from the width and
    // height.
    if (std::u16string(p.paper) == kCustomMediaSizeName)
      EXPECT_EQ(s.SetCustomSize(p.width, p.height), S_OK);
    else
      EXPECT_EQ(s.SelectByName(p.paper), S_OK);
    EXPECT_EQ(t.SetPageMediaSize(&s), S_OK);
  }
  // Option 0 is a real choice, so only a negative value means that the feature is left out.
  if (p.resolution >= 0) {
    PTResolutionSettings r;
    r.Select(p.resolution);
    EXPECT_EQ(r.SetQuality(p.quality), S_OK);
    EXPECT_EQ(t.SetResolutionQuality(&r), S_OK);
  }
  if (p.mediaType >= 0) {
    PTMediaTypeSettings m;
    EXPECT_EQ(m.Select(static_cast<DWORD>(p.mediaType)), S_OK);
    EXPECT_EQ(t.SetMediaType(&m), S_OK);
  }
  // Both bins go into one settings object that is written once, with index 0 for the first tray
  // and 1 for the second.
  if (p.bin >= 0 || p.secondBin >= 0) {
    PTInputBinSettings b;
    if (p.bin >= 0) {
      EXPECT_EQ(b.SetBin(0, static_cast<DWORD>(p.bin)), S_OK);
    }
    if (p.secondBin >= 0) {
      EXPECT_EQ(b.SetBin(1, static_cast<DWORD>(p.secondBin)), S_OK);
    }
    EXPECT_EQ(t.SetInputBin(&b), S_OK);
  }
  return dom;
}

// A paper change splits even with condition 0, and two custom sizes count as different when only
// the height differs (200000 against 210000). The normal and highQuality pages share resolution 0
// and differ in quality, 0 against 1, so they split under kDivideOnResolutionQuality but not under
// kDivideOnResolution.
TEST(JobDivision, PagesSplitAsTheConditionAsks) {
  const PageTicket plain{u"NorthAmericaLetter"};
  PageTicket otherPaper{u"ISOA4"}, otherType = plain, highQuality = plain;
  otherType.mediaType = 1;
  highQuality.resolution = 0;
  highQuality.quality = 1;
  PageTicket custom{u"CustomMediaSize", 150000, 200000}, customTaller = custom, customSame = custom;
  customTaller.height = 210000;
  PageTicket normal = plain;
  normal.resolution = 0;
  struct Case {
    DWORD condition;
    PageTicket first, second;
    bool split;
  } cases[] = {
      {0, plain, otherType, false},       {0, normal, highQuality, false},
      {0, plain, otherPaper, true},
      {0, custom, customSame, false},     {0, custom, customTaller, true},
      {kDivideOnMediaType, plain, otherType, true},
      {kDivideOnResolutionQuality, normal, highQuality, true},
      {kDivideOnResolution, normal, highQuality, false},
  };
  for (const Case& c : cases) {
    CXDJobDivision division(kMakerKeywordsNamespace);
    division.SetCondition(c.condition);
    ASSERT_EQ(division.Check(Ticket({}), 2), S_OK);
    ASSERT_EQ(division.Check(Ticket(c.first), 0), S_OK);
    EXPECT_FALSE(division.Split());  // the first page never splits
    ASSERT_EQ(division.Check(Ticket(c.second), 0), S_OK);
    EXPECT_EQ(division.Split(), c.split) << "condition " << c.condition << ", case " << (&c - cases);
  }
}

// The second bin comes from the ticket checked first, while the pages name only their first bin.
// The same change from tray 1 to tray 2 splits in the first block and not in the second.
TEST(JobDivision, TraysSplitOnlyWithTheSameTrayForTheRest) {
  PageTicket tray1, tray2;
  tray1.bin = kBinTray1;
  tray2.bin = kBinTray2;
  PageTicket sameTray, secondTray2;
  sameTray.secondBin = kBinSameTray;
  secondTray2.secondBin = kBinTray2;
  {
    CXDJobDivision division(kMakerKeywordsNamespace);
    ASSERT_EQ(division.Check(Ticket(sameTray), 2), S_OK);
    ASSERT_EQ(division.Check(Ticket(tray1), 0), S_OK);
    EXPECT_FALSE(division.OtherFirstTray());
    ASSERT_EQ(division.Check(Ticket(tray2), 0), S_OK);
    EXPECT_TRUE(division.Split());
  }
  {
    CXDJobDivision division(kMakerKeywordsNamespace);
    ASSERT_EQ(division.Check(Ticket(secondTray2), 2), S_OK);
    ASSERT_EQ(division.Check(Ticket(tray1), 0), S_OK);
    EXPECT_TRUE(division.OtherFirstTray());
    ASSERT_EQ(division.Check(Ticket(tray2), 0), S_OK);
    EXPECT_FALSE(division.Split());
  }
}

TEST(JobDivision, BookletAndDuplexAgree) {
  struct Case {
    LONG duplexScope, duplexOption, bindingScope, bindingOption;
    BOOL duplexChanged, bindingChanged;
    LONG duplexOptionAfter, bindingOptionAfter;
  } cases[] = {
      {0, 0, 0, 4, FALSE, TRUE, 0, 1},    // booklet, one-sided: BindLeft
      {0, 3, 0, 5, FALSE, TRUE, 3, 1},    // booklet reverse, long edge: BindLeft
      {0, 1, 0, 4, FALSE, FALSE, 1, 4},   // short edge: as it is
      {-1, 0, 0, 4, TRUE, FALSE, 1, 4},   // no duplex: short edge at job scope
      {-1, 0, -1, 4, FALSE, FALSE, 0, 4}, // no binding feature: nothing
      {0, 0, 0, 2, FALSE, FALSE, 0, 2},   // no booklet: nothing
  };
  for (const Case& c : cases) {
    PTDuplexSettings d;
    d.scope = c.duplexScope;
    d.option = c.duplexOption;
    PTBindingSettings b;
    b.scope = c.bindingScope;
    b.option = c.bindingOption;
    b.gutterControl = 1;
    // Both flags start as TRUE, so a case that expects FALSE also proves that the function writes
    // them.
    BOOL dc = TRUE, bc = TRUE;
    ASSERT_EQ(ResolveBookletDuplex(&d, &b, &dc, &bc), S_OK);
    EXPECT_EQ(dc, c.duplexChanged) << (&c - cases);
    EXPECT_EQ(bc, c.bindingChanged) << (&c - cases);
    EXPECT_EQ(d.option, c.duplexOptionAfter) << (&c - cases);
    EXPECT_EQ(b.option, c.bindingOptionAfter) << (&c - cases);
    // The gutter control was set to 1 above, so 0 here shows that changing the binding also resets
    // it.
    if (bc) {
      EXPECT_EQ(b.gutterControl, 0);
    }
    if (dc) {
      EXPECT_EQ(d.scope, 0);
    }
  }
}

}  // namespace
