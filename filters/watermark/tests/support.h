// Pieces the watermark filter's tests share: a watermark's settings, a page
// part to attach resources to, a consumer that writes new parts into a
// scratch package, and a page rewritten by the page handler.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "../../framework/tests/fakes.h"
#include "../../mirror/tests/recording_stream.h"
#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "watermark/decorations.h"
#include "win32/registry.h"

// A text watermark on every page: the text, in Arial, opaque, filled.
inline PTWatermarkSettings TextWatermark(const char16_t* text) {
  PTWatermarkSettings w;
  w.PageWatermark = kWatermarkOn;
  w.Text = text;
  w.Transparent = kWatermarkSwitchOff;
  w.OutlineTxt = kWatermarkSwitchOff;
  return w;
}

// The first page of a one-page package written at path, and the writer
// that takes new parts.
struct PageFixture {
  CComPtr<IXpsDocumentProvider> provider;
  CComPtr<IFixedPage> page;
  RecordingWriter writer;
  CXDPartNameMap map;

  explicit PageFixture(const std::string& path) {
    XpsBuildJob job;
    job.documents.resize(1);
    job.documents[0].pages.push_back({XpsPageMarkup(816, 1056, "<Path Data=\"M 0,0 L 1,1\"/>"), "", {}, 0});
    std::string error;
    EXPECT_TRUE(WriteXpsPackage(path, job, &error)) << error;
    std::u16string message;
    EXPECT_EQ(QvOpenXpsPackage(path, &provider, &message), S_OK);
    writer.m_scratchPath = path + ".parts.xps";
    for (;;) {
      CComPtr<IUnknown> part;
      if (FAILED(provider->GetXpsPart(&part)) || !part) break;
      CComQIPtr<IFixedPage> p(part);
      if (p) {
        page = p;
        break;
      }
    }
    EXPECT_TRUE(page);
  }
};

// The input (a BSTR, or a stream) through the page handler with the
// decorations: what it wrote, and the parse's result.
inline std::string HandlePage(VARIANT input, CXDPageDecoration* watermark, CXDPageDecoration* headerFooter,
                              HRESULT* result) {
  RecordingStream out;
  float area[4] = {0, 0, 0, 0};
  auto* handler = new CXDWatermarkPageHandler(&out, watermark, headerFooter, area);
  CComPtr<ISAXXMLReader> reader;
  EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                             reinterpret_cast<void**>(&reader)),
            S_OK);
  reader->putContentHandler(handler);
  *result = reader->parse(input);
  reader.Release();
  handler->Release();
  return out.bytes;
}

// A page's markup as the handler rewrites it with the decorations.
inline std::string RewritePage(const std::u16string& markup, CXDPageDecoration* watermark,
                               CXDPageDecoration* headerFooter = nullptr, HRESULT* result = nullptr) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(markup.c_str());
  HRESULT hr = S_OK;
  std::string out = HandlePage(v, watermark, headerFooter, &hr);
  if (result)
    *result = hr;
  else
    EXPECT_EQ(hr, S_OK);
  VariantClear(&v);
  return out;
}

// A page's UTF-8 markup as the handler rewrites it through the parser, read
// from a stream as a page part is.
inline std::string RewritePageBytes(const std::string& markup, CXDPageDecoration* watermark,
                                    CXDPageDecoration* headerFooter, HRESULT* result) {
  CComPtr<IStream> in;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &in), S_OK);
  ULONG written = 0;
  in->Write(markup.data(), static_cast<ULONG>(markup.size()), &written);
  LARGE_INTEGER start{};
  in->Seek(start, STREAM_SEEK_SET, nullptr);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = in;
  return HandlePage(v, watermark, headerFooter, result);
}

inline std::string Utf8(BSTR s) { return QvUtf16ToUtf8(s ? std::u16string(s) : u""); }

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A watermark as a ticket carries it (the feature with its three switches
// and the data property), for jobs through the filter.
struct WatermarkTicketOptions {
  std::string text = "Mark";
  std::string print = "AllPages";
  std::string transparent = "On";
  std::string outline = "On";
  std::string custom;
  std::string file;
  std::string font = "Arial";
  DWORD color = 0xC0C0C0;
  int size = 72, angle = 45, x = 0, y = 0, bold = 0;
};

inline std::string WatermarkTicketFeatures(const WatermarkTicketOptions& o) {
  auto value = [](const char* name, const char* type, const std::string& v) {
    return std::string("<psf:Property name=\"qnpsk:") + name + "\"><psf:Value xsi:type=\"xsd:" + type + "\">" + v +
           "</psf:Value></psf:Property>";
  };
  auto number = [&](const char* name, long long v) { return value(name, "integer", std::to_string(v)); };
  return "<psf:Feature name=\"psk:PageWatermark\"><psf:Option name=\"qnpsk:On\"/>" +
         Feature("qnpsk:Transparent", "qnpsk:" + o.transparent) + Feature("qnpsk:PrintWatermark", "qnpsk:" + o.print) +
         Feature("qnpsk:OutlineTxt", "qnpsk:" + o.outline) + "</psf:Feature>" +
         "<psf:Property name=\"qnpsk:PageWatermarkData\">" + value("Title", "string", "Test") +
         number("PostionX", o.x) + number("PostionY", o.y) + number("FontColor", o.color) +
         number("FontSize", o.size) + value("Text", "string", o.text) + number("Angle", o.angle) +
         value("FontName", "string", o.font) + number("FontItalicStyle", 0) + number("FontBoldStyle", o.bold) +
         value("Filename", "string", o.file) + value("FilenameBk", "string", o.file) + number("Scaling", 100) +
         number("SubData", 0) + value("CustomPrint", "string", o.custom) + "</psf:Property>";
}

// A header/footer as a ticket carries it: the feature with its formats
// (pattern and fields; a null pattern is None) and nested rows, the
// parameters and the font properties, in 11-point Arial.
struct HeaderFooterTicketOptions {
  const char* date = "%s,%ld %s %ld";
  const char* dateFields = "wdMy";
  const char* time = "%ld:%02ld %s";
  const char* timeFields = "Hma";
  std::string id = "Custom";
  std::string customName = "Draft";
  std::string x = "Right", y = "Bottom";
};

inline std::string HeaderFooterTicketFeatures(const HeaderFooterTicketOptions& o) {
  auto value = [](const char* type, const std::string& v) {
    return std::string("<psf:Value xsi:type=\"xsd:") + type + "\">" + v + "</psf:Value>";
  };
  auto format = [&](const char* feature, const char* pattern, const char* fields) {
    if (!pattern) return Feature(std::string("qnpsk:") + feature, "qnpsk:None");
    return std::string("<psf:Feature name=\"qnpsk:") + feature + "\"><psf:Option name=\"qnpsk:Type1\">" +
           "<psf:ScoredProperty name=\"qnpsk:StringFormat\">" + value("string", pattern) + "</psf:ScoredProperty>" +
           "<psf:ScoredProperty name=\"qnpsk:DataFormat\">" + value("string", fields) + "</psf:ScoredProperty>" +
           "</psf:Option></psf:Feature>";
  };
  auto init = [&](const char* name, const char* type, const std::string& v) {
    return std::string("<psf:ParameterInit name=\"qnpsk:") + name + "\">" + value(type, v) + "</psf:ParameterInit>";
  };
  return "<psf:Feature name=\"qnpsk:PageHeaderFooter\"><psf:Option name=\"qnpsk:On\"/>" +
         format("DateFormat", o.date, o.dateFields) + format("TimeFormat", o.time, o.timeFields) +
         Feature("qnpsk:IDPrint", "qnpsk:" + o.id) + Feature("qnpsk:PositionX", "qnpsk:" + o.x) +
         Feature("qnpsk:PositionY", "qnpsk:" + o.y) + Feature("qnpsk:Background", "qnpsk:Transparent") +
         "</psf:Feature>" + init("PageHeaderFooterFontSize", "integer", "11") +
         (o.customName.empty() ? "" : init("PageHeaderFooterCustomName", "string", o.customName)) +
         "<psf:Property name=\"qnpsk:PageHeaderFooterFontName\">" + value("string", "Arial") + "</psf:Property>";
}

// The language library's printer data the printer event will write.
inline void SetLanguagePrinterData(HANDLE printer) {
  for (auto [name, value] : {std::pair<const char16_t*, std::u16string>{u"LangDLL", u"qvuires.DLL"},
                             {u"DateTimeIDs", u"10310,10740,10317,10747,10749"}})
    SetPrinterDataW(printer, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                    static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// The driver package's printer installed into the root (qvspool, as the
// spooler would), opened with every right, with the language library's
// printer data.
inline HANDLE InstallTestPrinter(const std::string& root) {
  std::string line = "env QV_ROOT=" + Quote(root) + " QV_ADMIN=1 " + Quote(QVSPOOL_BIN) + " add-printer --package " +
                     Quote(QV_PACKAGE_DIR) + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"KR-7300ZE series"), &printer, &defaults));
  SetLanguagePrinterData(printer);
  return printer;
}
