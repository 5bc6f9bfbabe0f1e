// The layout filter's tests on the installed printer (the framework's
// fixture: "KR-7300ZE series" installed from the driver package into the
// test's system root, with the duplex unit), and tickets for the features
// the layout reads.
#pragma once

#include <string>

#include "../../framework/tests/installed_printer.h"

inline constexpr char16_t kPrinterName[] = u"KR-7300ZE series";

class LayoutPrinterTest : public InstalledPrinterTest {
 protected:
  // The user's DEVMODE as a job ticket through the printer's provider, with
  // the features merged over it at job scope (as a --ticket of qvprint).
  std::string UserTicket(const std::string& features = "");
};

// Ticket features as an application writes them (psf, psk, qnpsk, xsi, xsd).
std::string MediaFeatures(const char* size, const char* orientation);
std::string NUpFeature(int pages, const char* direction = "RightBottom", const char* border = "None");
// dependOnDuplex: the option control follows the duplex (off when one-sided).
std::string BindingFeature(const char* option, int gutter, bool gutterControl, bool optionControl,
                           bool dependOnDuplex = true);
std::string DuplexFeature(const char* option);
std::string PosterFeature(int sheets);
std::string InputBinFeatures(const char* first, const char* second = nullptr);
std::string MediaTypeFeature(const char* type);
