// Whole jobs through the layout stage of the installed printer's pipeline:
// the pages that come out, in order, with their sizes, tickets and cells.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include "layout_job.h"
#include "spooler/winspool.h"
#include "win32/strings.h"

namespace {

// One input page. RunRows draws it with MarkedPage(mark), and the expected strings name it by the
// same number, so mark 3 is looked for as "p3" wherever the page ends up.
struct InPage {
  int mark;
  std::string ticket;  // features of the page's ticket, "" for none
};

// One job and what must come out of it. The tables use designated initializers, so a row names
// only the fields it needs and the rest keep their defaults: no job features, one output document,
// no extra checks.
struct Row {
  const char* name;
  std::string job;  // features of the job ticket besides ISOA4 Portrait
  std::vector<std::vector<InPage>> documents;
  std::vector<std::string> expected;  // Describe() of each output page
  // Checked even when a row does not set it. The row with three input documents under a job-wide
  // 4-up relies on the default: its pages must come out in one document.
  int documentsOut = 1;
  // (output page, cell, the cell's transform)
  std::vector<std::tuple<size_t, size_t, std::string>> cells;
  // Runs before the job, after XPSLayoutOption has been deleted, so a row that sets the value
  // starts from a printer without it.
  std::function<void(HANDLE)> printerData;
  // Runs last, once the checks that apply to every row have been made. An earlier EXPECT failure
  // does not stop it, so it can meet an output with the wrong number of pages.
  std::function<void(const OutJob&)> check;
};

class LayoutCompositionTest : public LayoutJobTest {
 protected:
  // Builds each row's package, runs it through RunLayout and compares the result. A failed ASSERT
  // returns from this function, so the rows after it are not run; a failed EXPECT lets the table
  // go on.
  void RunRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      // The printer is shared by the rows, so a value set by one row would otherwise still be
      // there for the next.
      DeletePrinterDataW(printer_, u"XPSLayoutOption");
      if (r.printerData) r.printerData(printer_);
      XpsBuildJob job;
      // Every job starts as A4 portrait, which is what the sheet sizes in the tables assume. The
      // row's own features are appended to these.
      job.jobTicket = XpsTicket(MediaFeatures("ISOA4", "Portrait") + r.job);
      for (const auto& pages : r.documents) {
        XpsBuildDocument d;
        // An empty ticket string is passed on as it is instead of being wrapped by XpsTicket. That
        // keeps a page without a ticket, shown as "-" in the expected text, distinct from a page
        // with one.
        for (const InPage& p : pages) d.pages.push_back({MarkedPage(p.mark), p.ticket.empty() ? "" : XpsTicket(p.ticket), {}, 0});
        job.documents.push_back(d);
      }
      OutJob out = RunLayout(job);
      ASSERT_EQ(out.result, S_OK) << QvUtf16ToUtf8(out.message);
      std::vector<std::string> got;
      for (const OutPage& p : out.pages) got.push_back(Describe(p));
      // Comparing whole vectors checks the number and the order of the pages along with their
      // descriptions.
      EXPECT_EQ(got, r.expected);
      EXPECT_EQ(out.documents, r.documentsOut);
      for (const auto& [page, cell, transform] : r.cells) {
        // The comparison above does not stop the test when pages are missing, so both indexes are
        // checked before they are used.
        ASSERT_LT(page, out.pages.size());
        std::vector<std::string> transforms = CellTransforms(out.pages[page].markup);
        ASSERT_LT(cell, transforms.size()) << out.pages[page].markup;
        // Transforms are compared as text, so the number of decimals counts too: six for the four
        // factors, three for the two offsets.
        EXPECT_EQ(transforms[cell], transform) << "page " << page << " cell " << cell;
      }
      std::set<std::string> names;
      // insert() reports false in second when the name is already in the set, so two output pages
      // sharing a part name fail here.
      for (const OutPage& p : out.pages) EXPECT_TRUE(names.insert(p.name).second) << p.name;
      if (r.check) r.check(out);
    }
  }
};

// A4 in 1/96 inch: 210000 / 264.58 = 793.71 and 297000 / 264.58 = 1122.53. A 2-up sheet has the
// two numbers swapped.
const char kA4Sheet[] = "793.71x1122.53";

// The text for a composed sheet: its size, then the marks of its cells in cell order, as in "sheet
// 793.71x1122.53 [p5 p6] LO".
std::string Sheet(const char* size, const char* marks) { return "sheet " + std::string(size) + " [" + marks + "] LO"; }
// The text for a page that keeps its part name. The document number is fixed at 1, so it suits
// pages of the first document. The last word stands for the ticket: "-", "own" or "LO".
std::string Page(int n, const char* marks, const char* ticket) {
  return "page /Documents/1/Pages/" + std::to_string(n) + ".fpage [" + marks + "] " + ticket;
}

TEST_F(LayoutCompositionTest, SheetsOfNUpTwoSidedSplitsAndPosters) {
  const std::vector<Row> rows = {
      {.name = "no settings: the pages as they came",
       .documents = {{{1, ""}, {2, MediaTypeFeature("Plain")}, {3, ""}}},
       .expected = {Page(1, "p1", "-"), Page(2, "p2", "own"), Page(3, "p3", "-")},
       .check =
           [](const OutJob& out) {
             // With no layout settings the markup has to come through unchanged, character for
             // character. Index i holds the page drawn with mark i + 1.
             for (size_t i = 0; i < out.pages.size(); ++i) EXPECT_EQ(out.pages[i].markup, MarkedPage(int(i) + 1));
           }},
      {.name = "one-sided 4-up of six pages",
       .job = NUpFeature(4),
       .documents = {{{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {6, ""}}},
       .expected = {Sheet(kA4Sheet, "p1 p2 p3 p4"), Sheet(kA4Sheet, "p5 p6")},
       .cells = {{0, 0, "0.489713,0.000000,0.000000,0.489713,8.163,9.830"}},
       .check =
           [](const OutJob& out) {
             // The sequence's new ticket says 1 page per sheet.
             EXPECT_EQ(out.sequenceTicketName.rfind("/PT_LO_", 0), 0u) << out.sequenceTicketName;
             EXPECT_NE(out.sequenceTicket.find(">1</"), std::string::npos) << out.sequenceTicket;
           }},
      {.name = "2-up", .job = NUpFeature(2), .documents = {{{1, ""}, {2, ""}, {3, ""}}},
       .expected = {Sheet("1122.53x793.71", "p1 p2"), Sheet("1122.53x793.71", "p3")},
       .cells = {{0, 0, "0.696917,0.000000,0.000000,0.696917,8.114,5.697"},
                 {0, 1, "0.696917,0.000000,0.000000,0.696917,561.265,5.697"}}},
      {.name = "two-sided without N-up: one sheet of one cell per page",
       .job = DuplexFeature("TwoSidedLongEdge"),
       .documents = {{{1, ""}, {2, ""}, {3, ""}}},
       .expected = {Sheet(kA4Sheet, "p1"), Sheet(kA4Sheet, "p2"), Sheet(kA4Sheet, "p3")}},
      {.name = "a paper-size split with two cells pending, two-sided",
       .job = NUpFeature(4) + DuplexFeature("TwoSidedLongEdge"),
       .documents = {{{1, ""}, {2, ""}, {3, MediaFeatures("ISOA5", "Portrait")}}},
       .expected = {Sheet(kA4Sheet, "p1 p2"), "blank 793.71x1122.53 LO", Sheet("559.38x793.71", "p3")}},
      {.name = "poster 4",
       .documents = {{{1, PosterFeature(4)}, {2, ""}}},
       .expected = {Sheet(kA4Sheet, "p1"), Sheet(kA4Sheet, "p1"), Sheet(kA4Sheet, "p1"), Sheet(kA4Sheet, "p1"),
                    Page(2, "p2", "-")},
       .cells = {{1, 0, "2.000000,0.000000,0.000000,2.000000,-777.708,-15.999"}},
       .check =
           [](const OutJob& out) {
             // Tile 1 is the upper right quarter of the printable area: half its width, 380.85,
             // added to the origin at 16.00 gives the left edge 396.85. Doubling and shifting by
             // -777.708 brings that edge back to 16.00, the origin of the sheet.
             EXPECT_NE(out.pages[1].markup.find("Clip=\"M 396.85,16.00 L 777.71,16.00 L 777.71,561.27 L 396.85,561.27 Z\""),
                       std::string::npos);
             // The tiles of one page take consecutive numbers; no border, no gutter.
             long first = std::stol(out.pages[0].name.substr(12));
             // The 12 characters skipped above are "/LO_NUpPage_", and stol stops at the dot of
             // ".xml". The first number is read rather than fixed, so only the sequence matters.
             for (size_t i = 0; i < 4; ++i) {
               EXPECT_EQ(out.pages[i].name, "/LO_NUpPage_" + std::to_string(first + long(i)) + ".xml");
               EXPECT_EQ(out.pages[i].markup.find("<Path Stroke=\"#000000\""), std::string::npos);
               // A poster tile is a sheet with a single cell, unlike an N-up sheet, which has one
               // for each page on it.
               EXPECT_EQ(CellTransforms(out.pages[i].markup).size(), 1u);
             }
           }},
  };
  RunRows(rows);
}

TEST_F(LayoutCompositionTest, GuttersDocumentsAndTrays) {
  // The job ticket lists two bins and the first page's ticket one. Tray2, second in the job's
  // list, is what the pages after the first are expected to use.
  const std::string tray2 = InputBinFeatures("AutoSelect", "Tray2"), tray1 = InputBinFeatures("Tray1");
  // The gutter of 5000 gives an offset of 5000 / 264.58 = 18.898. In the tray rows a blank is
  // expected only when the job is two-sided and the first page leaves its back free: page 2 comes
  // from another tray and cannot be printed there. Four poster tiles already end on a back side,
  // so that row has none.
  const std::vector<Row> rows = {
      {.name = "a gutter on one-sided pages: each page rewritten in place",
       .job = BindingFeature("BindLeft", 5000, true, true, false),
       .documents = {{{1, ""}, {2, ""}}},
       .expected = {Page(1, "p1", "-"), Page(2, "p2", "-")},
       .cells = {{0, 0, "1.000000,0.000000,0.000000,1.000000,18.898,0.000"},
                 {1, 0, "1.000000,0.000000,0.000000,1.000000,18.898,0.000"}}},
      {.name = "a job-wide 4-up over three documents",
       .job = NUpFeature(4),
       .documents = {{{1, ""}, {2, ""}}, {{3, ""}}, {{4, ""}, {5, ""}}},
       .expected = {Sheet(kA4Sheet, "p1 p2 p3 p4"), Sheet(kA4Sheet, "p5")}},
      {.name = "two-sided, the first page from another tray: a blank back",
       .job = DuplexFeature("TwoSidedLongEdge") + tray2,
       .documents = {{{1, tray1}, {2, ""}}},
       .expected = {Sheet(kA4Sheet, "p1"), "blank 793.71x1122.53 LO", Sheet(kA4Sheet, "p2")},
       .check =
           [](const OutJob& out) {
             // The first sheet takes the first page's tray, the next the job's second.
             EXPECT_NE(out.pages[0].ticket.find("Tray1"), std::string::npos);
             // Looking for the absence of the other tray shows that the bin was replaced, not
             // added beside the old one.
             EXPECT_EQ(out.pages[0].ticket.find("Tray2"), std::string::npos);
             EXPECT_NE(out.pages[2].ticket.find("Tray2"), std::string::npos);
             EXPECT_EQ(out.pages[2].ticket.find("Tray1"), std::string::npos);
           }},
      {.name = "one-sided, the first page from another tray: no blank",
       .job = tray2,
       .documents = {{{1, tray1}, {2, ""}}},
       .expected = {Page(1, "p1", "LO"), Page(2, "p2", "-")}},
      {.name = "two-sided with a poster page first: no blank",
       .job = DuplexFeature("TwoSidedLongEdge") + tray2,
       .documents = {{{1, tray1 + PosterFeature(4)}, {2, ""}}},
       .expected = {Sheet(kA4Sheet, "p1"), Sheet(kA4Sheet, "p1"), Sheet(kA4Sheet, "p1"), Sheet(kA4Sheet, "p1"),
                    Sheet(kA4Sheet, "p2")}},
  };
  RunRows(rows);
}

TEST_F(LayoutCompositionTest, TheRotationOptionTurnsTheOtherWay) {
  // The inner lambda captures the number by copy because it runs later, inside RunRows, when the
  // parameter of this call is gone.
  const auto option = [](DWORD value) {
    return [value](HANDLE printer) {
      SetPrinterDataW(printer, u"XPSLayoutOption", REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };
  };
  // Page 1 follows the job's portrait ticket and page 2 is landscape, so on a portrait 4-up sheet
  // only the second cell has to be turned.
  const std::vector<std::vector<InPage>> pages = {{{1, ""}, {2, MediaFeatures("ISOA4", "Landscape")}}};
  // Both turns fill the same rectangle, x from 396.854 to 785.544 and y from 9.830 to 559.549.
  // Without the option the page's left edge lies at the bottom of the cell (y = 559.549 - 0.489713
  // x); with bit 0 it lies at the top (y = 9.830 + 0.489713 x). The offsets differ because a turn
  // about the page's origin needs a different shift to land in the same place.
  const std::vector<Row> rows = {
      {.name = "a landscape page on a portrait 4-up sheet",
       .job = NUpFeature(4),
       .documents = pages,
       .expected = {Sheet(kA4Sheet, "p1 p2")},
       .cells = {{0, 1, "0.000000,-0.489713,0.489713,0.000000,396.854,559.549"}}},
      {.name = "the same with XPSLayoutOption bit 0",
       .job = NUpFeature(4),
       .documents = pages,
       .expected = {Sheet(kA4Sheet, "p1 p2")},
       .cells = {{0, 1, "0.000000,0.489713,-0.489713,0.000000,785.544,9.830"}},
       .printerData = option(1)},
      {.name = "bit 1 alone changes nothing",
       .job = NUpFeature(4),
       .documents = pages,
       .expected = {Sheet(kA4Sheet, "p1 p2")},
       .cells = {{0, 1, "0.000000,-0.489713,0.489713,0.000000,396.854,559.549"}},
       .printerData = option(2)},
  };
  RunRows(rows);
}

}  // namespace
