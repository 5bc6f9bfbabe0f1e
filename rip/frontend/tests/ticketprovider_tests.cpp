// %xpspt% with a ticket provider over the PrintTicket services of the
// installed printer, as the RIP filter gives one: each captured ticket merged
// at job scope onto the level above (the printer's default ticket for the
// job), the DEVMODE by conversion over the user's default. Every merged
// ticket must parse, and the DEVMODE reach the device's buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "printschema/makerns.h"
#include "pttest.h"
#include "ripcore/scripted.h"
#include "servicesprovider.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"
#include "testsupport/shell.h"
#include "ticketdev.h"
#include "win32/settings.h"

namespace {

namespace fs = std::filesystem;
using ptprovider::ServicesProvider;

// Each test gets its own root folder with the printer package installed in it, since the provider
// works through the services of an installed printer.
class ProviderPath : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/qvrip-ticket-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "root");
    QvSetSetting("QV_ROOT", (dir_ / "root").string());
    QvSetSetting("QV_ADMIN", "1");
    std::string command = std::string(QVSPOOL_BIN) + " add-printer --package " + Quote(QV_PACKAGE_BUILD_DIR) +
                          " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Sets up 16 MiB for the RIP's allocator before startRIP is called.
    memInit(16 << 20);
  }
  void TearDown() override {
    // The provider is a local of the test body and is gone by now, so the global pointer to it
    // must not outlive the test.
    ticketProviderOfJob = nullptr;
    // With an error code, remove_all reports a failure there and does not throw out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Binds the qnpsk prefix on the root element; without it a body that names qnpsk:3x5 would use an
// undeclared prefix.
std::string makerTicket(const std::string& body) {
  return pttest::ticket(body, std::string(" xmlns:qnpsk=\"") + kMakerKeywordsNamespaceUtf8 + "\"");
}

TEST_F(ProviderPath, MergedTicketsParseAndTheDevmodeArrives) {
  ServicesProvider provider;
  ticketProviderOfJob = &provider.record;
  std::string job, page;
  int16_t paper = 0;
  bool sameMakerNamespace = false;
  std::vector<bool> parsed;
  // The script runs inside startRIP in place of the core's own work. It only collects results into
  // the locals captured by reference, and the checks follow once the RIP has returned.
  kxscript::setScript([&](kxscript::Core& core) {
    KxDevice* x = core.mount("xpspt", PRINT_TICKET_DEVICE_NUMBER);
    // Ending here leaves parsed empty, which fails the comparison with six entries below.
    if (!x) return 1;
    KxDeviceType* t = x->type;
    // Plays one ticket level: names ending in E are opened for reading only, the others also take
    // a ticket. After the write, the same descriptor gives back the PostScript for that level
    // until a read returns 0 or less. The parse error is looked at after the close.
    auto level = [&](const char* name, const std::string& ticket) {
      int32_t d = t->dev_open(x, name, name[1] == 'E' ? DEV_OPEN_READ : DEV_OPEN_READ_WRITE);
      if (!ticket.empty()) t->dev_write(x, d, reinterpret_cast<const uint8_t*>(ticket.data()),
                                        static_cast<int32_t>(ticket.size()));
      std::string text;
      uint8_t buffer[4096];
      for (int32_t n; (n = t->dev_read(x, d, buffer, sizeof buffer)) > 0;)
        text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      t->dev_close(x, d);
      parsed.push_back(!ptParseError().pending);
      return text;
    };
    // Zeroed first, so that a length found after the job level was set by this job.
    devmodeLength = 0;
    job = level("JS", pttest::ticket(pttest::feature("psk:PageMediaSize", "psk:ISOA4")));
    // Reads the field only if the bytes received reach its end. Otherwise paper stays 0 and the A4
    // check fails.
    if (devmodeLength >= static_cast<int32_t>(offsetof(DEVMODEW, dmPaperSize) + sizeof(int16_t)))
      std::memcpy(&paper, devmode_buffer + offsetof(DEVMODEW, dmPaperSize), sizeof paper);
    // The merged job ticket names the maker's features with the default ticket's URI.
    const PtNode* zq = ptTicketFeature(ptDefaultTicket(), "PageZQColorManagement");
    // Stays false if no node of the maker's namespace is found, so the ticket must really hold
    // one. The walk has to happen while the job level is still open.
    for (const PtNode* n = ptLevelTicket(PT_LEVEL_JOB)->root.firstChild; n && zq; n = n->next)
      if (n->name && n->name->ns && std::strcmp(n->name->ns, kMakerKeywordsNamespaceUtf8) == 0)
        sameMakerNamespace = std::strcmp(n->name->ns, zq->name->ns) == 0;
    // The document level writes nothing and still has to parse. The levels nest, so they end in
    // reverse order: page, document, job.
    level("DS", "");
    page = level("PS", makerTicket(pttest::feature("psk:PageMediaSize", "qnpsk:3x5")));
    level("PE", "");
    level("DE", "");
    level("JE", "");
    return 0;
  });
  EXPECT_FALSE(startRIP(1 << 20, nullptr));
  EXPECT_EQ(provider.failure, S_OK);
  // Comparing whole vectors checks the number of levels as well as each outcome: three starts and
  // three ends.
  EXPECT_EQ(parsed, std::vector<bool>(6, true));
  for (int i = 1; i <= 3; ++i) EXPECT_NE(provider.merged[i].find("PageMediaSize"), std::string::npos) << i;
  EXPECT_NE(job.find("/ZrtXPSPrintTicket /ProcSet findresource /StartJob get <<"), std::string::npos) << job;
  // The prefix is dropped on the way to PostScript: qnpsk:3x5 becomes the name /3x5.
  EXPECT_NE(page.find("/PageMediaSize <</Value /3x5 "), std::string::npos) << page;
  EXPECT_EQ(devmodeLength, 4004);
  EXPECT_EQ(paper, DMPAPER_A4);
  EXPECT_TRUE(sameMakerNamespace);
}

}  // namespace
