// The recording back end.
#include "recording_backend.h"

#include <cstring>

#include "win32/modules.h"

namespace recording {
namespace {

// Acts as a printer back end whose entry points each append a Call to a shared list, then fail if
// told to, and otherwise send marker text or the band's own bytes through the job's write
// callback. Opening a job yields the handle by which the other three find it again. The call list
// and the failure switches last for the whole process, so a test sees what an earlier one left
// there.
struct Job {
  BackendWriteFn write = nullptr;
  void* context = nullptr;
};
// A handle is an index into this plus one, so 0 is never valid. A close removes nothing, so
// handles are not reused.
std::vector<Job> jobs;
int bands = 0;

bool put(const Job& job, const void* data, size_t length) {
  return job.write(data, static_cast<int32_t>(length), job.context) >= 0;
}
bool put(const Job& job, const char* text) { return put(job, text, std::strlen(text)); }

Job* find(int32_t handle) {
  return handle >= 1 && static_cast<size_t>(handle) <= jobs.size() ? &jobs[static_cast<size_t>(handle) - 1] : nullptr;
}

}  // namespace

std::vector<Call>& calls() {
  static std::vector<Call> list;
  return list;
}

Failures& failures() {
  static Failures f;
  return f;
}

std::string ordinals() {
  std::string text;
  for (const Call& c : calls()) text += (text.empty() ? "" : " ") + std::to_string(c.ordinal);
  return text;
}

}  // namespace recording

using namespace recording;

extern "C" RECORDING_EXPORT int32_t BackendOpenJob(int32_t* handle, const BackendJobSettings* settings,
                                                   BackendWriteFn write, void* context) {
  Call c;
  c.ordinal = 1;
  c.settings = *settings;
  calls().push_back(c);
  // A failed open is already recorded by now, with handle 0.
  if (failures().openJob) return -1;
  jobs.push_back({write, context});
  bands = 0;
  *handle = static_cast<int32_t>(jobs.size());
  calls().back().handle = *handle;
  return put(jobs.back(), "<job>") ? 0 : -1;
}

extern "C" RECORDING_EXPORT int32_t BackendNewPage(int32_t handle, int32_t, int32_t, void* context) {
  Call c;
  c.ordinal = 2;
  c.handle = handle;
  calls().push_back(c);
  Job* job = find(handle);
  if (!job || failures().newPage) return -1;
  // From here on, writes go to the page's context instead of the one given at open.
  job->context = context;
  return put(*job, "<page>") ? 0 : -1;
}

extern "C" RECORDING_EXPORT int32_t BackendWriteBand(int32_t handle, const uint8_t* devmode, int32_t devmodeLength,
                                                     const RasterDesc* desc, const uint8_t* band) {
  Call c;
  c.ordinal = 3;
  c.handle = handle;
  c.devmode.assign(reinterpret_cast<const char*>(devmode), static_cast<size_t>(devmodeLength));
  c.desc = *desc;
  for (const RasterColorant* k = RasterDescColorants(desc); k; k = k->next)
    c.colorants += (c.colorants.empty() ? "" : ",") + std::string(k->name);
  c.band.assign(reinterpret_cast<const char*>(band), static_cast<size_t>(desc->bytesPerBand));
  calls().push_back(c);
  Job* job = find(handle);
  // Bands are counted only while a failure is set. With 2, the first call counts to 1 and passes,
  // the second fails and the third passes again.
  if (!job || (failures().writeBand && ++bands == failures().writeBand)) return -1;
  return put(*job, band, static_cast<size_t>(desc->bytesPerBand)) ? 0 : -1;
}

extern "C" RECORDING_EXPORT int32_t BackendCloseJob(int32_t handle) {
  Call c;
  c.ordinal = 4;
  c.handle = handle;
  calls().push_back(c);
  Job* job = find(handle);
  if (!job || failures().closeJob) return -1;
  return put(*job, "</job>") ? 0 : -1;
}

QV_ORDINALS({1, "BackendOpenJob"}, {2, "BackendNewPage"}, {3, "BackendWriteBand"}, {4, "BackendCloseJob"});
