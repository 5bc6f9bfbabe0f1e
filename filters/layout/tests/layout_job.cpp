/*
 * Runs an XPS package through the layout stage and boils the result down to short strings a test
 * can compare. RunLayout writes the built job to disk and hands over to RunLayoutFile, which takes
 * the stage and folder from the printer's configuration, runs the stage, then reopens the output
 * and collects its parts in the provider's order. The text helpers search the markup as plain
 * text: MarkedPage plants a numbered path in a page, and Describe finds those paths again in
 * whatever page or sheet shows them.
 */
#include "layout_job.h"

#include <cstdio>

#include "com/com.h"
#include "layout/layoutfilter.h"
#include "win32/strings.h"

// MarkedPage(3) ends with the path "M 1,1 L 3,3". Marks searches for that exact spelling, so the
// two must change together.
std::string MarkedPage(int n, double width, double height) {
  return XpsPageMarkup(width, height,
                       "<Path Data=\"M 48,48 L 96,48 L 96,96 L 48,96 Z\" Fill=\"#FF000000\"/>"
                       "<Path Data=\"M 1,1 L " + std::to_string(n) + "," + std::to_string(n) +
                           "\" Stroke=\"#FF000000\"/>");
}

namespace {

std::string Attribute(const std::string& markup, const std::string& name) {
  // The leading space stops "Width" from matching the tail of a longer attribute name. The first
  // match wins, which is the root element's when it carries the attribute.
  size_t at = markup.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  // Skips the space, the name, the equals sign and the quote: 5 + 3 = 8 characters for "Width".
  at += name.size() + 3;
  return markup.substr(at, markup.find('"', at) - at);
}

std::string Marks(const std::string& markup) {
  std::string marks;
  const std::string key = "Data=\"M 1,1 L ";
  for (size_t at = markup.find(key); at != std::string::npos; at = markup.find(key, at + 1)) {
    size_t start = at + key.size();
    marks += (marks.empty() ? "p" : " p") + markup.substr(start, markup.find(',', start) - start);
  }
  return marks;
}

}  // namespace

std::string Describe(const OutPage& page) {
  std::string kind;
  // rfind from position 0 can match at the start alone, so this is a prefix test.
  if (page.name.rfind("/LO_NUpPage_", 0) == 0)
    kind = "sheet " + Attribute(page.markup, "Width") + "x" + Attribute(page.markup, "Height");
  else if (page.name.rfind("/LO_Empty_", 0) == 0)
    kind = "blank " + Attribute(page.markup, "Width") + "x" + Attribute(page.markup, "Height");
  else
    kind = "page " + page.name;
  std::string marks = Marks(page.markup);
  std::string ticket = page.ticketName.empty()                    ? "-"
                       : page.ticketName.rfind("/PT_LO_", 0) == 0 ? "LO"
                                                                  : "own";
  return kind + (marks.empty() ? "" : " [" + marks + "]") + " " + ticket;
}

// Two tests tell a gutter from a cell. A cell's clip starts "M 0.00,0.00" or similar, not "M 0,0 L
// ". A page rewritten in place does have that clip, but its "1.000000" holds ".000000", so it is
// kept, while a gutter's "1.00" is skipped.
std::vector<std::string> CellTransforms(const std::string& markup) {
  std::vector<std::string> cells;
  const std::string key = "<Canvas RenderTransform=\"";
  for (size_t at = markup.find(key); at != std::string::npos; at = markup.find(key, at + 1)) {
    size_t start = at + key.size();
    std::string value = markup.substr(start, markup.find('"', start) - start);
    // A sheet's outer Canvas (the gutter, "%.2f") is not a cell.
    if (markup.compare(markup.find('"', start), 16, "\" Clip=\"M 0,0 L ") == 0 && value.find(".000000") == std::string::npos)
      continue;
    cells.push_back(value);
  }
  return cells;
}

std::u16string LayoutJobTest::FilterFolder() {
  std::u16string config, message;
  EXPECT_EQ(QvFindPipelineConfig(printer_, &config, &message), S_OK) << QvUtf16ToUtf8(message);
  return config.substr(0, config.rfind(u'\\'));
}

std::vector<QvPipelineFilter> LayoutJobTest::Stage(const CLSID& clsid) {
  std::u16string config, message;
  std::vector<QvPipelineFilter> filters, chosen;
  EXPECT_EQ(QvFindPipelineConfig(printer_, &config, &message), S_OK) << QvUtf16ToUtf8(message);
  EXPECT_EQ(QvReadPipelineConfig(config.c_str(), &filters, &message), S_OK) << QvUtf16ToUtf8(message);
  for (const QvPipelineFilter& f : filters)
    if (f.clsid == clsid) chosen.push_back(f);
  // A missing or repeated stage is recorded as a test failure, but the list is still returned.
  EXPECT_EQ(chosen.size(), 1u);
  return chosen;
}

std::string ReadPart(IPartBase* part) {
  CComPtr<IPrintReadStream> s;
  if (FAILED(part->GetStream(&s))) return "";
  std::string bytes;
  char buffer[0x10000];
  for (;;) {
    ULONG got = 0;
    BOOL eof = FALSE;
    // A short read does not end the loop; a failure or zero bytes does, and what was read so far
    // is returned.
    if (FAILED(s->ReadBytes(buffer, sizeof buffer, &got, &eof)) || got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

namespace {

std::string UriOf(IPartBase* part) {
  CComBSTR uri;
  part->GetUri(&uri);
  return uri ? QvUtf16ToUtf8(std::u16string(uri)) : "";
}

}  // namespace

OutJob LayoutJobTest::RunLayout(const XpsBuildJob& job, const std::string& userFeatures, const std::string& jobTicket) {
  std::string error;
  const std::string in = RealPath(u"C:\\") + "in.xps";
  EXPECT_TRUE(WriteXpsPackage(in, job, &error)) << error;
  return RunLayoutFile(in, userFeatures, jobTicket);
}

OutJob LayoutJobTest::RunLayoutFile(const std::string& in, const std::string& userFeatures,
                                    const std::string& jobTicket) {
  OutJob out;
  const std::string result = OutputPath();
  CComPtr<IPrintPipelinePropertyBag> bag;
  QvCreatePropertyBag(&bag);
  QvFillJobProperties(bag, kPrinterName, 1, printer_, UserTicket(userFeatures), nullptr);
  CComPtr<IPrintWriteStream> stream;
  EXPECT_EQ(QvCreateFileWriteStream(result, &stream), S_OK);
  QvPipelineJob run;
  run.input = in;
  run.output = stream;
  run.bag = bag;
  run.filterFolder = FilterFolder();
  run.jobTicket = jobTicket;
  out.result = QvRunPipeline(run, Stage(CLSID_LayoutFilter), &out.message);
  // After a failed run the caller gets the result and message, with no pages.
  if (FAILED(out.result)) return out;
  CComPtr<IXpsDocumentProvider> provider;
  std::u16string message;
  EXPECT_EQ(QvOpenXpsPackage(result, &provider, &message), S_OK) << QvUtf16ToUtf8(message);
  if (!provider) return out;
  for (;;) {
    CComPtr<IUnknown> part;
    if (FAILED(provider->GetXpsPart(&part)) || !part) break;
    // Each query leaves a null pointer if the part lacks the interface, so parts of other kinds
    // pass through uncounted.
    CComQIPtr<IFixedDocumentSequence> sequence(part);
    CComQIPtr<IFixedDocument> document(part);
    CComQIPtr<IFixedPage> page(part);
    CComPtr<IPartPrintTicket> ticket;
    if (sequence && SUCCEEDED(sequence->GetPrintTicket(&ticket)) && ticket) {
      out.sequenceTicketName = UriOf(ticket);
      out.sequenceTicket = ReadPart(ticket);
    }
    if (document) ++out.documents;
    if (page) {
      OutPage p{UriOf(page), ReadPart(page), "", ""};
      if (SUCCEEDED(page->GetPrintTicket(&ticket)) && ticket) {
        p.ticketName = UriOf(ticket);
        p.ticket = ReadPart(ticket);
      }
      out.pages.push_back(std::move(p));
    }
  }
  return out;
}
