// KxDllStart of the stand-in core: takes the start tags, mounts its devices
// from the boot text, then serves jobs. Per job it reads the configuration
// device to its end (the job's configuration text and the trailer), runs it,
// and runs the job from the input file the configuration leaves on the stack
// (under it the output file, and true on top). A PostScript error goes to the
// job's output, which is the monitor; an error in the configuration also fails
// the job through the configuration device's ConfigJobFailed. `quit` returns
// from KxDllStart.
#include <cstdio>
#include <string>

#include "core.h"
#include "interp.h"
#include "ripcore/password.h"
#include "xpsjob.h"

namespace kxcore {
namespace {

// The boot set: every device of the front end's boot list and the core's own
// %zipgen%, each inside stopped so that a type the list lacks is passed over.
struct BootMount {
  const char* name;
  const char* type;
  const char* extra;
};

const BootMount kBootMounts[] = {
    {"%console%", "16#ffff0001", ""},
    {"%config%", "16#ffff0002", ""},
    {"%pagebuffer%", "16#ffff0003", ""},
    {"%Calendar%", "16#ffff0005", ""},
    {"%pipeline%", "16#ffff0006", ""},
    {"%socket%", "16#ffff0007", ""},
    {"%zipgen%", "32", ""},
    {"%progress%", "16#ffff000b", " /SearchOrder -1 /JobTiming false"},
};

std::string bootText() {
  std::string text;
  for (const BootMount& m : kBootMounts) {
    text += "mark { (" + std::string(m.name) + ") dup devmount pop << /Password " +
            std::to_string(kxDevicePassword()) + " /DeviceType " + m.type + " /Enable true" + m.extra +
            " >> setdevparams } stopped cleartomark\n";
  }
  return text;
}

const KxSkinCallbacks* skin = nullptr;

void monitorText(const char* data, size_t length) {
  if (!skin || !skin->ripMonitor || length == 0) return;
  std::string text(data, length);
  skin->ripMonitor(text.c_str());
}

void failConfiguration() { kxjob::failJob(); }

// Reads the whole configuration file. False when it cannot be opened (the
// server cannot go on); `readError` tells a failing read.
bool readConfiguration(std::string& text, bool& readError) {
  text.clear();
  readError = false;
  KxDevice* config = KxFindDevice("config");
  if (!config) return false;
  KxDeviceType* t = config->type;
  int32_t d = t->dev_open(config, "", KX_OPEN_READ);
  if (d < 0) return false;
  int32_t size = t->dev_buffer_size ? t->dev_buffer_size(config) : 0;
  if (size <= 0) size = 1024;
  std::string chunk(static_cast<size_t>(size), '\0');
  for (;;) {
    int32_t n = t->dev_read(config, d, reinterpret_cast<uint8_t*>(chunk.data()), size);
    if (n < 0) {
      readError = true;
      break;
    }
    if (n == 0) break;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
  t->dev_close(config, d);
  return true;
}

void drain(kxps::Interp& in, kxps::File& file) {
  try {
    while (file.get(in) >= 0) {}
  } catch (const kxps::PsError&) {}
}

int32_t serveJobs(kxps::Interp& in) {
  for (;;) {
    std::string text;
    bool readError = false;
    if (!readConfiguration(text, readError)) {
      monitorText("%%[ Fatal: no configuration device ]%%\n", 39);
      return 1;
    }
    in.resetJob();
    if (readError) {
      in.reportError(kxps::PsError{"ioerror", "%config%"});
      failConfiguration();
      continue;
    }
    try {
      in.runString(text);
    } catch (const kxps::QuitSignal&) {
      return 0;
    } catch (const kxps::PsError& e) {
      in.reportError(e);
      failConfiguration();
      continue;
    } catch (const kxps::StopSignal&) {
      in.reportError(kxps::PsError{"stop", "stop"});
      failConfiguration();
      continue;
    } catch (const kxps::ExitSignal&) {
      in.reportError(kxps::PsError{"invalidexit", "exit"});
      failConfiguration();
      continue;
    }
    auto& s = in.stack();
    if (s.size() < 3 || s[s.size() - 1].type != kxps::Type::Boolean || !s[s.size() - 1].boolean ||
        s[s.size() - 2].type != kxps::Type::File || s[s.size() - 3].type != kxps::Type::File) {
      in.reportError(kxps::PsError{"typecheck", "jobserver"});
      failConfiguration();
      continue;
    }
    auto out = s[s.size() - 2].file;
    auto input = s[s.size() - 3].file;
    s.clear();
    in.setOutput(out);
    try {
      in.runFile(input);
    } catch (const kxps::QuitSignal&) {
      kxjob::endJob(in);
      input->close(in);
      out->close(in);
      return 0;
    } catch (const kxps::PsError& e) {
      in.reportError(e);
      failConfiguration();
      drain(in, *input);
    } catch (const kxps::StopSignal&) {
      drain(in, *input);
    } catch (const kxps::ExitSignal&) {
      in.reportError(kxps::PsError{"invalidexit", "exit"});
      drain(in, *input);
    }
    kxjob::endJob(in);
    in.setOutput(nullptr);
    input->close(in);
    out->close(in);
  }
}

const void* startValue(const rip_start_param* params, int32_t tag) {
  for (const rip_start_param* p = params; p && p->tag != START_TAG_END; ++p)
    if (p->tag == tag) return p->value;
  return nullptr;
}

}  // namespace
}  // namespace kxcore

KX_EXPORT int32_t KxDllStart(const rip_start_param* params, const KxSkinCallbacks* callbacks) {
  using namespace kxcore;
  if (!params || !callbacks) return 1;
  auto* arena = static_cast<const rip_arena_params*>(startValue(params, START_TAG_ARENA));
  auto* types = static_cast<KxDeviceType* const*>(startValue(params, START_TAG_DEVICE_TYPES));
  if (!arena || !arena->arena || !types) return 1;
  skin = callbacks;
  setDeviceTypes(types);
  addCoreDeviceType(zipgenDeviceType());
  addCoreDeviceType(kxjob::xpsStreamDeviceType());
  int32_t result;
  {
    kxps::Interp in(monitorText);
    try {
      in.runString(bootText());
    } catch (...) {
      monitorText("%%[ Fatal: boot failed ]%%\n", 27);
      removeAllMounts();
      skin = nullptr;
      return 1;
    }
    result = serveJobs(in);
    in.resetJob();
  }
  removeAllMounts();
  skin = nullptr;
  return result;
}
