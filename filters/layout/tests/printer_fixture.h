// The layout filter's tests on the installed printer: "KR-7300ZE series"
// installed from the driver package into the test's system root, with the
// duplex unit, and tickets for the features the layout reads.
#pragma once

#include <string>

#include "testsupport/system_root.h"
#include "win32/windows.h"

inline constexpr char16_t kPrinterName[] = u"KR-7300ZE series";

class InstalledPrinterTest : public QvSystemRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void SetPrinterValue(const char16_t* name, DWORD type, const std::string& bytes);
  void SetPrinterDword(const char16_t* name, DWORD value);
  // The user's DEVMODE as a job ticket through the printer's provider, with
  // the features merged over it at job scope (as a --ticket of qvprint).
  std::string UserTicket(const std::string& features = "");

  HANDLE printer = nullptr;
};

// Ticket features as an application writes them (psf, psk, qnpsk, xsi, xsd).
std::string MediaFeatures(const char* size, const char* orientation);
std::string NUpFeature(int pages, const char* direction = "RightBottom", const char* border = "None");
std::string BindingFeature(const char* option, int gutter, bool gutterControl, bool optionControl);
std::string DuplexFeature(const char* option);
std::string PosterFeature(int sheets);
std::string InputBinFeatures(const char* first, const char* second = nullptr);
std::string MediaTypeFeature(const char* type);
