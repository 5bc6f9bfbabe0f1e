/*
 * Builds print tickets as text for the layout tests. UserTicket goes through the printer: the
 * provider converts its DEVMODE to a job ticket, and the features passed in are merged over that.
 * The other functions only join markup and open no printer. They return fragments without a root
 * element or namespace declarations, so a test can add several together before handing them to
 * XpsTicket.
 */
#include "printer_fixture.h"

#include <vector>

#include "com/com.h"
#include "prntvpt/prntvpt.h"
#include "spooler/winspool.h"
#include "testsupport/streams.h"
#include "win32/strings.h"
#include "xpspipeline/xpsbuilder.h"

std::string LayoutPrinterTest::UserTicket(const std::string& features) {
  DWORD needed = 0;
  GetPrinterW(printer_, 9, nullptr, 0, &needed);
  // The first call passes no buffer and only learns the size. Elements of 64 bits keep the
  // structure's pointers aligned, and the extra one covers the remainder: 1001 bytes give 126
  // elements, which is 1008 bytes.
  std::vector<uint64_t> info(needed / 8 + 1);
  EXPECT_TRUE(GetPrinterW(printer_, 9, reinterpret_cast<LPBYTE>(info.data()), needed, &needed));
  // The DEVMODE lies inside info, so info has to live until the conversion below is done.
  DEVMODEW* devmode = reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode;
  EXPECT_NE(devmode, nullptr);
  // EXPECT_NE records the failure but goes on, so the null pointer is stopped here, before there
  // is a provider to close.
  if (!devmode) return "";
  HPTPROVIDER provider = nullptr;
  EXPECT_EQ(PTOpenProvider(kPrinterName, 1, &provider), S_OK);
  CComPtr<IStream> user = StreamOf("");
  EXPECT_EQ(PTConvertDevModeToPrintTicket(provider, devmode->dmSize + devmode->dmDriverExtra, devmode, kPTJobScope,
                                          user),
            S_OK);
  std::string ticket = TextOf(user);
  if (!features.empty()) {
    CComPtr<IStream> merged = StreamOf("");
    BSTR error = nullptr;
    // The converted ticket is the base and the features are the delta, so a feature in both takes
    // its option from the features.
    HRESULT hr = PTMergeAndValidatePrintTicket(provider, StreamOf(ticket), StreamOf(XpsTicket(features)), kPTJobScope,
                                               merged, &error);
    // The merge reports success with codes of its own besides S_OK, for example when it resolved a
    // conflict, so any success code passes.
    EXPECT_TRUE(SUCCEEDED(hr)) << (error ? QvUtf16ToUtf8(error) : "");
    SysFreeString(error);
    ticket = TextOf(merged);
  }
  PTCloseProvider(provider);
  return ticket;
}

namespace {

// The names and the inner markup go in unescaped, so callers pass prefixed names and well-formed
// XML.
std::string Option(const std::string& feature, const std::string& option, const std::string& inside = "") {
  return "<psf:Feature name=\"" + feature + "\"><psf:Option name=\"" + option + "\">" + inside +
         "</psf:Option></psf:Feature>";
}

}  // namespace

std::string MediaFeatures(const char* size, const char* orientation) {
  return Option("psk:PageMediaSize", std::string("psk:") + size) +
         Option("psk:PageOrientation", std::string("psk:") + orientation);
}

std::string NUpFeature(int pages, const char* direction, const char* border) {
  return "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option><psf:ScoredProperty "
         "name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">" +
         std::to_string(pages) + "</psf:Value></psf:ScoredProperty></psf:Option>" +
         Option("psk:PresentationDirection", std::string("psk:") + direction) +
         Option("qnpsk:BorderLine", std::string("qnpsk:") + border) + "</psf:Feature>";
}

// Returns two sibling elements: the feature, whose gutter is only a reference, and the
// ParameterInit that holds the number in microns, so 5000 is 5 mm. "Booklet" becomes psk:Booklet,
// while "BookletReverseFlip" takes the qnpsk prefix.
std::string BindingFeature(const char* option, int gutter, bool gutterControl, bool optionControl,
                           bool dependOnDuplex) {
  std::string name = std::string(option) == "BookletReverseFlip" ? "qnpsk:" : "psk:";
  return "<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"" + name + option +
         "\"><psf:ScoredProperty name=\"psk:BindingGutter\"><psf:ParameterRef "
         "name=\"psk:JobBindAllDocumentsGutter\"/></psf:ScoredProperty><psf:ScoredProperty "
         "name=\"qnpsk:DependOnDuplex\"><psf:Value xsi:type=\"xsd:string\">" +
         (dependOnDuplex ? "True" : "False") + "</psf:Value></psf:ScoredProperty></psf:Option><psf:Property name=\"qnpsk:BindingOptionControl\"><psf:Value xsi:type=\"xsd:string\">" +
         (optionControl ? "On" : "Off") + "</psf:Value></psf:Property>" +
         Option("qnpsk:BindingGutterControl", gutterControl ? "qnpsk:On" : "qnpsk:Off") +
         Option("qnpsk:BindingUnit", "qnpsk:microns") +
         "</psf:Feature><psf:ParameterInit name=\"psk:JobBindAllDocumentsGutter\"><psf:Value "
         "xsi:type=\"xsd:integer\">" +
         std::to_string(gutter) + "</psf:Value></psf:ParameterInit>";
}

std::string DuplexFeature(const char* option) {
  std::string mode = std::string(option) == "OneSided"
                         ? ""
                         : "<psf:ScoredProperty name=\"psk:DuplexMode\"><psf:Value "
                           "xsi:type=\"xsd:string\">Automatic</psf:Value></psf:ScoredProperty>";
  return Option("psk:JobDuplexAllDocumentsContiguously", std::string("psk:") + option, mode);
}

std::string PosterFeature(int sheets) {
  return "<psf:Feature name=\"psk:PagePoster\"><psf:Option><psf:ScoredProperty name=\"psk:SheetsPerPage\"><psf:Value "
         "xsi:type=\"xsd:integer\">" +
         std::to_string(sheets) + "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
}

std::string InputBinFeatures(const char* first, const char* second) {
  // Picks the prefix by bin name: "AutoSelect" gives psk:AutoSelect, "Tray1" gives qnpsk:Tray1.
  // The std::string makes the comparison one of text, not of pointers.
  auto ns = [](const char* bin) {
    std::string b = bin;
    return b == "AutoSelect" || b == "Manual" ? "psk:" : "qnpsk:";
  };
  std::string text = Option("psk:PageInputBin", ns(first) + std::string(first));
  if (second) text += Option("qnpsk:JobInput2ndBin", ns(second) + std::string(second));
  return text;
}

std::string MediaTypeFeature(const char* type) { return Option("psk:PageMediaType", std::string("psk:") + type); }
