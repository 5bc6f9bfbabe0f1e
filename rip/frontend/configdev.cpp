// %config%: the core reads each job's configuration text here, followed by a
// trailer that empties %zipgen%, switches %xpspt% by the PrintTicket setting
// and opens the console for the job. One mount at a time; state in statics.
#include <cstring>
#include <string>

#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"

namespace {

// Feeds the core PostScript for each job through a read-only, single-file device. An open starts a
// pass, reads return pieces of configuration text until the source has no more, the next read
// returns the whole trailer, and the one after that returns 0 for end of file. Besides the file,
// the device carries one boolean parameter through which the job's failed state can be set and
// read. Progress is shared by all calls, so reads must come from one reader in order.
const char kJobFailedName[] = "ConfigJobFailed";
// Length of the name without its terminator.
constexpr int32_t kJobFailedLength = 15;

enum : int32_t { READING_TEXT = 1, TEXT_FINISHED = 2 };

int32_t openDescriptor = 0;   // 1 while open, -1 after a close, 0 before the first open
int32_t readingState = READING_TEXT;
int32_t lastError = DEVERR_NONE;
// The job's configuration text has ended but its trailer has not been
// delivered yet: the text is never asked for again in that job.
bool textEnded = false;
bool enumerated = false;

int32_t fail(int32_t error, int32_t result) {
  lastError = error;
  return result;
}

// Built afresh at each call, so it reflects printTicketSupport at that moment. devstatus leaves
// eight values and true for a known device, hence the eight pops before setdevparams; for an
// unknown one the spare name is popped. The last line leaves the console's input file, its output
// file and true on the operand stack.
std::string trailer() {
  std::string t = "(%zipgen%*) { deletefile } 100 string filenameforall\n";
  t += "(%xpspt%) dup devstatus { 8 { pop } repeat << /Enable ";
  t += printTicketSupport ? "true" : "false";
  t += " >> setdevparams }{ pop }ifelse\n";
  t += "(%console%) dup (r) file exch (w) file true\n";
  return t;
}

int32_t configLastError(KxDevice*) { return lastError; }
int32_t configInit(KxDevice*) { return fail(DEVERR_NONE, 0); }

int32_t configOpen(KxDevice*, const char*, int32_t flags) {
  lastError = DEVERR_NONE;
  // Needs the read flag and refuses a second open while the first lasts, since there is only one
  // descriptor, 1.
  if (!(flags & DEV_OPEN_READ) || openDescriptor == 1) return fail(DEVERR_NOT_ALLOWED, -1);
  if (readingState == TEXT_FINISHED) readingState = READING_TEXT;
  openDescriptor = 1;
  return 1;
}

int32_t configRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  if (openDescriptor != 1 || d != openDescriptor) return fail(DEVERR_NOT_ALLOWED, -1);
  if (readingState == TEXT_FINISHED) return fail(DEVERR_NONE, 0);
  if (!textEnded) {
    const char* text = nullptr;
    int32_t n = 0;
    // Pieces must not exceed length, as n bytes are copied into the caller's buffer unchecked.
    if (readConfigText(length, &text, &n)) {
      std::memcpy(buffer, text, static_cast<size_t>(n));
      return fail(DEVERR_NONE, n);
    }
    // Control runs on to the trailer in the same call. Returning 0 here would look like the end of
    // the file, and the trailer would be lost.
    textEnded = true;
  }
  std::string t = trailer();
  // The trailer goes out whole or not at all. It is under 200 bytes, well within the 1024 reported
  // by configBufferSize. After a refusal textEnded is still true, so a read with a larger buffer
  // gets it.
  if (length < static_cast<int32_t>(t.size())) return fail(DEVERR_LIMIT, -1);
  std::memcpy(buffer, t.data(), t.size());
  readingState = TEXT_FINISHED;
  // Cleared only once the trailer is out, so the next job asks for its text again.
  textEnded = false;
  return fail(DEVERR_NONE, static_cast<int32_t>(t.size()));
}

int32_t configWrite(KxDevice*, int32_t, const uint8_t*, int32_t) { return fail(DEVERR_NOT_ALLOWED, -1); }

int32_t configClose(KxDevice*, int32_t d) {
  if (openDescriptor != 1 || d != openDescriptor) return fail(DEVERR_NOT_ALLOWED, -1);
  openDescriptor = -1;
  // textEnded is left alone: a file closed before its trailer was read goes on with the trailer at
  // the next open.
  readingState = READING_TEXT;
  return fail(DEVERR_NONE, 0);
}

int32_t configSeek(KxDevice*, int32_t, Zr32x2*, int32_t) { return fail(DEVERR_NOT_ALLOWED, 0); }

int32_t configBytes(KxDevice*, int32_t, Zr32x2* count, int32_t reason) {
  // A total size is refused, as the text is produced piece by piece.
  if (reason == DEV_BYTES_EXTENT) return fail(DEVERR_NOT_ALLOWED, 0);
  count->low = 1;  // there is data to read
  count->high = 0;
  return fail(DEVERR_NONE, 1);
}

int32_t configFileStatus(KxDevice*, const char*, KxFileStatus*) { return fail(DEVERR_NOT_ALLOWED, -1); }
// A null listing with no error set means there are no files to show.
void* configListStart(KxDevice*, const char*) {
  lastError = DEVERR_NONE;
  return nullptr;
}
int32_t configListNext(KxDevice*, void**, const char*, KxDeviceListEntry*) { return fail(DEVERR_NONE, 0); }
int32_t configListEnd(KxDevice*, void*) { return fail(DEVERR_NONE, 0); }
int32_t configRename(KxDevice*, const char*, const char*) { return fail(DEVERR_NOT_ALLOWED, -1); }
int32_t configDelete(KxDevice*, const char*) { return fail(DEVERR_NOT_ALLOWED, -1); }

int32_t configSetParam(KxDevice*, KxDeviceParam* param) {
  // A foreign name is passed over without touching lastError.
  if (!deviceParamIs(param, kJobFailedName)) return PARAM_UNKNOWN;
  if (param->type != PARAM_BOOLEAN) return fail(DEVERR_NOT_ALLOWED, PARAM_WRONG_TYPE);
  setJobFailed(param->value.integer != 0);
  return PARAM_DONE;
}

int32_t configParamStart(KxDevice*) {
  lastError = DEVERR_NONE;
  enumerated = false;
  return 1;
}

// Serves two kinds of request. With a name it answers only for that parameter and leaves the
// enumeration alone; with a null name it hands out the single parameter once, until
// configParamStart resets the flag.
int32_t configGetParam(KxDevice*, KxDeviceParam* param) {
  if (param->name) {
    if (!deviceParamAgrees(param, kJobFailedName)) return PARAM_UNKNOWN;
  } else {
    if (enumerated) return PARAM_UNKNOWN;
    enumerated = true;
  }
  param->name = kJobFailedName;
  param->name_length = kJobFailedLength;
  param->type = PARAM_BOOLEAN;
  param->value.integer = jobFailed() ? 1 : 0;
  return PARAM_DONE;
}

int32_t configStatus(KxDevice*, KxDeviceStatus*) { return fail(DEVERR_NOT_ALLOWED, -1); }
int32_t configDismount(KxDevice*) { return fail(DEVERR_NONE, 0); }
int32_t configBufferSize(KxDevice*) { return fail(DEVERR_NONE, 1024); }
int32_t configSpare(KxDevice*) { return fail(DEVERR_NONE, 0); }

}  // namespace

// Filled by position. The private size is 0 because the state lives in the statics above.
KxDeviceType config_device_type = {
    CONFIG_DEVICE_NUMBER, 0, 0, 0, nullptr,
    configLastError, configInit, configOpen, configRead, configWrite, configClose, configClose,
    configSeek, configBytes, configFileStatus, configListStart, configListNext, configListEnd,
    configRename, configDelete, configSetParam, configParamStart, configGetParam, configStatus,
    configDismount, configBufferSize, nullptr, configSpare,
};
