// KxDllStart of the stand-in core: takes the start tags, mounts %os% on the
// front end's RAM type and runs the boot files its Sys/Bootlist names (they
// mount the other devices), then serves jobs. Per job it reads the configuration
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
#include "xpsjob.h"

namespace kxcore {
namespace {

const KxSkinCallbacks* skin = nullptr;

void monitorText(const char* data, size_t length) {
  if (!skin || !skin->ripMonitor || length == 0) return;
  std::string text(data, length);
  skin->ripMonitor(text.c_str());
}

// Mounts %os% on the RAM type of the list (no prefix) and runs the files
// that its Sys/Bootlist names, one a line. False, after saying why on the
// monitor, when the type, the list or a boot file is missing or a boot file
// fails.
bool boot(kxps::Interp& in) {
  auto say = [](const std::string& text) { monitorText(text.data(), text.size()); };
  KxDeviceType* ram = findDeviceType(0);
  if (!ram) return say("%%[ Fatal: no RAM device type to boot from ]%%\n"), false;
  Mount* os = addMount("os");
  if (setMountType(os, ram) < 0) {
    removeMount(os);
    return say("%%[ Fatal: %os% cannot be mounted ]%%\n"), false;
  }
  os->enabled = true;
  std::string list;
  try {
    auto file = kxps::openDeviceFile(in, "%os%Sys/Bootlist", "r");
    for (int c; (c = file->get(in)) >= 0;) list += static_cast<char>(c);
    file->close(in);
  } catch (const kxps::PsError&) {
    return say("%%[ Fatal: no boot list %os%Sys/Bootlist ]%%\n"), false;
  }
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    start = end + 1;
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (name.empty()) continue;
    std::shared_ptr<kxps::File> file;
    try {
      file = kxps::openDeviceFile(in, "%os%" + name, "r");
    } catch (const kxps::PsError&) {
      return say("%%[ Fatal: no boot file %os%" + name + " ]%%\n"), false;
    }
    try {
      in.runFile(file);
      file->close(in);
    } catch (const kxps::PsError& e) {
      file->close(in);
      in.reportError(e);
      return say("%%[ Fatal: boot file %os%" + name + " failed ]%%\n"), false;
    } catch (...) {
      file->close(in);
      return say("%%[ Fatal: boot file %os%" + name + " failed ]%%\n"), false;
    }
  }
  return true;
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
      zipgenEndJob();
      input->close(in);
      out->close(in);
      return 0;
    } catch (const kxps::PsError& e) {
      in.reportError(e);
      failConfiguration();
      drain(in, *input);
    } catch (const kxps::StopSignal&) {
      // A job that stops after catching an error fails with that error.
      if (kxps::PsError caught; in.takeCaughtError(&caught)) {
        in.reportError(caught);
        failConfiguration();
      }
      drain(in, *input);
    } catch (const kxps::ExitSignal&) {
      in.reportError(kxps::PsError{"invalidexit", "exit"});
      drain(in, *input);
    }
    kxjob::endJob(in);
    zipgenEndJob();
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
    if (!boot(in)) {
      removeAllMounts();
      skin = nullptr;
      return 1;
    }
    in.resetJob();
    result = serveJobs(in);
    in.resetJob();
  }
  removeAllMounts();
  skin = nullptr;
  return result;
}
