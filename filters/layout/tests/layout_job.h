// Whole jobs through the layout stage of the installed printer's pipeline
// configuration (taken by class id), and what comes out of it.
#pragma once

#include <string>
#include <vector>

#include "printer_fixture.h"
#include "xpspipeline/pipeline.h"
#include "xpspipeline/xpsbuilder.h"

// A page of the output package.
struct OutPage {
  std::string name;
  std::string markup;
  std::string ticketName;  // "" without a ticket
  std::string ticket;
};

struct OutJob {
  HRESULT result = S_OK;
  std::u16string message;
  std::string sequenceTicketName, sequenceTicket;
  int documents = 0;
  std::vector<OutPage> pages;
};

// A part's content.
std::string ReadPart(IPartBase* part);
// An A4 portrait page whose content marks it as page n: a black square
// from (48,48) to (96,96) and the path "M 1,1 L n,n".
std::string MarkedPage(int n, double width = 793.7, double height = 1122.5);
// "page <name>", "sheet <w>x<h>" or "blank <w>x<h>", the marks of the pages
// it shows in order, and its ticket: "LO" (a layout ticket part), "own" (the
// page's), "-" (none).
std::string Describe(const OutPage& page);
// The RenderTransform values of the cells of a sheet (or of the Canvas of a
// page rewritten in place), in order.
std::vector<std::string> CellTransforms(const std::string& markup);

class LayoutJobTest : public LayoutPrinterTest {
 protected:
  // The job through the configuration's layout stage alone.
  OutJob RunLayout(const XpsBuildJob& job, const std::string& userFeatures = "", const std::string& jobTicket = "");
  // The same for a package on disk; the output goes to OutputPath().
  OutJob RunLayoutFile(const std::string& package, const std::string& userFeatures = "",
                       const std::string& jobTicket = "");
  std::string OutputPath() { return RealPath(u"C:\\") + "out.xps"; }
  // The configuration's stage of the class id.
  std::vector<QvPipelineFilter> Stage(const CLSID& clsid);
  std::u16string FilterFolder();
};
