// Merge and validation of arbitrary DEVMODE bytes: the incoming buffer is
// exactly as large as the input, so any read past it is caught; the target
// must come out a valid DRVDEVMODE of the current form whether the merge took
// the input or refused it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "description/desc_compile.h"

namespace {

DEVICEDESC* g_desc = nullptr;
DRVDEVMODE g_defaults;

std::string ModelText() {
  for (const char* path : {"install/QV7300ZE.PPD", "../install/QV7300ZE.PPD", "../../install/QV7300ZE.PPD"}) {
    std::ifstream in(path, std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A small description when the model's text is not at hand.
  return "*PPD-Adobe: \"4.3\"\n*NickName: \"fuzz\"\n*PrinterCaps: \"32770\"\n"
         "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n"
         "*PageSize A4/A4: \"a4\"\n*PageSize Letter/Letter: \"letter\"\n*CloseUI: *PageSize\n"
         "*PaperDimension A4/A4: \"595 842\"\n*PaperDimension Letter/Letter: \"612 792\"\n"
         "*OpenUI *Paper: PickOne\n*DefaultPaper: A4\n*Paper A4: \"9\"\n*Paper Letter: \"1\"\n*CloseUI: *Paper\n"
         "*OpenUI *InputSlot: PickOne\n*DefaultInputSlot: Upper\n*InputSlot Upper: \"\"\n"
         "*InputSlot MPTray: \"\"\n*CloseUI: *InputSlot\n"
         "*OpenUI *Duplex: PickOne\n*DefaultDuplex: None\n*Duplex None: \"\"\n*Duplex DuplexTumble: \"\"\n"
         "*CloseUI: *Duplex\n"
         "*OpenUI *Resolution: PickOne\n*DefaultResolution: 600dpi\n*Resolution 600dpi: \"\"\n"
         "*Resolution 300dpi: \"\"\n*CloseUI: *Resolution\n";
}

bool ValidTarget(const DRVDEVMODE& d) {
  return IsValidPrivateDevMode(&d.dm, sizeof d) && d.dm.dmSize == kPublicDevModeSize &&
         d.dm.dmDriverExtra == kPrivDevModeSize && d.dm.dmSpecVersion == kDrvSpecVersion;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string text = ModelText();
  DESCPARSER* parser = BuildDeviceDescriptionFromText(u"C:\\drv\\QV7300ZE.PPD", text.data(), text.size());
  if (parser != nullptr) g_desc = PackDescriptionImage(parser);
  if (g_desc != nullptr && !DescFixupImage(g_desc, g_desc->imageSize)) {
    DescFreeImage(g_desc);
    g_desc = nullptr;
  }
  PROCESSORINFO pi{};
  BuildDefaultDevMode(&g_defaults, u"fuzz", g_desc, TRUE, nullptr, &pi);
  if (!ValidTarget(g_defaults)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  // The incoming DEVMODE in a buffer of exactly the input's size.
  std::unique_ptr<uint8_t[]> incoming(new uint8_t[size ? size : 1]);
  if (size != 0) std::memcpy(incoming.get(), data, size);
  const auto* dm = reinterpret_cast<const DEVMODEW*>(incoming.get());
  const DWORD cb = static_cast<DWORD>(size);

  (void)GetDevModeSpecVersion(dm, cb);
  (void)IsValidPrivateDevMode(dm, cb);

  DRVDEVMODE target = g_defaults;
  PROCESSORINFO pi{};
  const BOOL merged = MergeAndValidateDevMode(&target, dm, cb, g_desc, nullptr, &pi);
  if (!ValidTarget(target)) std::abort();
  if (!merged && GetDevModeSpecVersion(dm, cb) != 0 && cb >= kPublicDevModeSize) std::abort();

  // Merging again into the result must be stable enough to stay valid.
  DRVDEVMODE again = target;
  MergeAndValidateDevMode(&again, &target.dm, sizeof target, g_desc, nullptr, &pi);
  if (!ValidTarget(again)) std::abort();

  DRVDEVMODE copy = g_defaults;
  (void)CopyDevModeParts(dm, cb, &copy.dm, sizeof copy);
  std::unique_ptr<uint8_t[]> out(new uint8_t[kDrvDevModeSize]);
  std::memset(out.get(), 0, kDrvDevModeSize);
  (void)MergeDevModes(&g_defaults.dm, sizeof g_defaults, dm, cb, reinterpret_cast<DEVMODEW*>(out.get()),
                      kDrvDevModeSize);
  (void)MergeDevModes(dm, cb, nullptr, 0, reinterpret_cast<DEVMODEW*>(out.get()), kDrvDevModeSize);
  return 0;
}
