// %xpspt%: seven streams addressed by two-letter names. JS, DS and PS take a
// level's PrintTicket and give back its start text; JE, DE and PE give the
// end texts; PD takes the page-details record. A ticket goes to the job's
// provider when there is one (it merges and converts it), else to the reader
// and its merge onto the level above.
#include "ticketdev.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mem.h"
#include "printschema/makerns.h"
#include "pttexts.h"
#include "settings.h"
#include "skindevs.h"

namespace {

// ---- The default ticket -----------------------------------------------------
#define PT_FRAMEWORK "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
#define PT_KEYWORDS "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
// These macros rely on the compiler joining adjacent string literals, so their arguments must be
// literals too. The whole ticket is then constant data and needs no formatting at run time.
#define PT_INTEGER_VALUE(n) "<psf:Value xsi:type=\"xs:integer\">" n "</psf:Value>"
#define PT_STRING_VALUE(s) "<psf:Value xsi:type=\"xs:string\">" s "</psf:Value>"
#define PT_SCORED(name, value) "<psf:ScoredProperty name=\"" name "\">" value "</psf:ScoredProperty>"
#define PT_SIMPLE_FEATURE(feature, option) \
  "<psf:Feature name=\"" feature "\"><psf:Option name=\"" option "\"/></psf:Feature>"

// ptParseDefaultTicket feeds the entries to the reader one by one, in this order. The first opens
// the root and declares the prefixes that the later ones use, and the last closes it, so new
// features belong between those two.
const char* const kDefaultTicket[] = {
    "<psf:PrintTicket xmlns:psf=\"" PT_FRAMEWORK "\" xmlns:psk=\"" PT_KEYWORDS
    "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:ns0000=\"" QV_MAKER_SCHEMA_HOST QV_MAKER_KEYWORDS_PATH "\" version=\"1\">",
    "<psf:ParameterInit name=\"psk:PageCopies\">" PT_INTEGER_VALUE("1") "</psf:ParameterInit>"
    "<psf:ParameterInit name=\"psk:DocumentCopiesAllPages\">" PT_INTEGER_VALUE("1") "</psf:ParameterInit>"
    "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\">" PT_INTEGER_VALUE("1") "</psf:ParameterInit>",
    PT_SIMPLE_FEATURE("psk:JobDigitalSignatureProcessing", "psk:PrintInvalidSignatures"),
    "<psf:Feature name=\"psk:PageOutputColor\"><psf:Option name=\"psk:Color\">"
    PT_SCORED("psk:DeviceBitsPerPixel", PT_INTEGER_VALUE("8"))
    PT_SCORED("psk:DriverBitsPerPixel", PT_INTEGER_VALUE("32")) "</psf:Option></psf:Feature>",
    PT_SIMPLE_FEATURE("psk:PageICMRenderingIntent", "psk:RelativeColorimetric"),
    PT_SIMPLE_FEATURE("psk:PagePhotoPrintingIntent", "psk:None"),
    PT_SIMPLE_FEATURE("psk:PageOutputQuality", "psk:Normal"),
    "<psf:Feature name=\"psk:PageMediaType\"><psf:Option name=\"psk:Plain\">"
    PT_SCORED("psk:BackCoating", PT_STRING_VALUE("None")) PT_SCORED("psk:FrontCoating", PT_STRING_VALUE("None"))
    PT_SCORED("psk:Material", PT_STRING_VALUE("Paper")) PT_SCORED("psk:PrePrinted", PT_STRING_VALUE("None"))
    PT_SCORED("psk:PrePunched", PT_STRING_VALUE("None")) PT_SCORED("psk:Recycled", PT_STRING_VALUE("None"))
    PT_SCORED("psk:Weight", PT_INTEGER_VALUE("-1")) "</psf:Option></psf:Feature>",
    PT_SIMPLE_FEATURE("ns0000:PageZQColorManagement", "ns0000:ZQCMMNone"),
    "</psf:PrintTicket>",
};
constexpr int kDefaultFragments = sizeof kDefaultTicket / sizeof kDefaultTicket[0];
// A forgotten comma would silently join two fragments into one; the fixed count turns that into a
// compile error. Change it together with the table.
static_assert(kDefaultFragments == 10);

#undef PT_FRAMEWORK
#undef PT_KEYWORDS
#undef PT_INTEGER_VALUE
#undef PT_STRING_VALUE
#undef PT_SCORED
#undef PT_SIMPLE_FEATURE

// Holds one reference. Without a provider it is the parent that a job's ticket is merged onto.
PtTicket* defaultTicket = nullptr;
// Indexed by level: 0 job, 1 document, 2 page. A non-null entry owns one reference, which
// setLevelTicket gives back when the entry is replaced or cleared.
PtTicket* levelTickets[3] = {};

// ---- Parameters -----------------------------------------------------------------
enum : int32_t { PARAM_FLAG_SET = 1, PARAM_FLAG_SETTABLE = 2 };

// A parameter is reported to callers once PARAM_FLAG_SET is on, and can be changed through the
// device if PARAM_FLAG_SETTABLE is on.
struct PtParam {
  const char* name;
  int32_t type;
  int32_t flags;
  int32_t integer;     // integers and booleans
  const char* string;  // strings, with their length
  int32_t length;
};

// These are indexes into pt_params, so both must keep the same order.
enum : int { P_TYPE, P_ERROR_NO, P_ERROR_LINE, P_ERROR_COLUMN, P_ERROR_MESSAGE, P_NEXT_PAGE, P_ABORT_JOB, P_COUNT };

// AbortJob starts without PARAM_FLAG_SET, so neither a lookup by name nor the enumeration shows it
// until someone sets it.
PtParam pt_params[P_COUNT] = {
    {"Type", PARAM_STRING, PARAM_FLAG_SET, 0, "FileSystem", 10},
    {"ErrorNo", PARAM_INTEGER, PARAM_FLAG_SET, 0, nullptr, 0},
    {"ErrorLine", PARAM_INTEGER, PARAM_FLAG_SET, 0, nullptr, 0},
    {"ErrorColumn", PARAM_INTEGER, PARAM_FLAG_SET, 0, nullptr, 0},
    {"ErrorMessage", PARAM_STRING, PARAM_FLAG_SET, 0, "", 0},
    {"NextPage", PARAM_INTEGER, PARAM_FLAG_SET, -1, nullptr, 0},  // constant (range -2 to INT32_MAX)
    {"AbortJob", PARAM_BOOLEAN, PARAM_FLAG_SETTABLE, 0, nullptr, 0},
};
// Cursor of the enumeration in printTicketGetParam; printTicketParamStart puts it back to 0.
int32_t paramIndex = 0;
int32_t lastError = DEVERR_NONE;

// A pending reader error becomes the values of the four error parameters.
void ptPublishError() {
  const PtParseError& e = ptParseError();
  // With nothing pending, the values of the last published error stay readable.
  if (!e.pending) return;
  pt_params[P_ERROR_NO].integer = e.code;
  pt_params[P_ERROR_LINE].integer = e.line;
  pt_params[P_ERROR_COLUMN].integer = e.column;
  pt_params[P_ERROR_MESSAGE].string = e.message ? e.message : "";
  pt_params[P_ERROR_MESSAGE].length = e.messageLength;
  ptClearParseError();
}

// Common exit of the failing slots: records the error, publishes a pending reader error, and hands
// back the result the slot must return, -1 or 0 depending on the slot. A reader error thus reaches
// the parameters when a call fails, not when it succeeds.
int32_t fail(int32_t error, int32_t result) {
  lastError = error;
  ptPublishError();
  return result;
}

// Gives the index in pt_params, or -1 for an unknown name.
int32_t findParam(const KxDeviceParam* param) {
  for (int32_t i = 0; i < P_COUNT; ++i)
    if (deviceParamIs(param, pt_params[i].name)) return i;
  return -1;
}

// ---- Level streams ---------------------------------------------------------------
enum : int32_t { LEVEL_CLOSED = 0, LEVEL_START_OPENED = 1, LEVEL_READY = 2, LEVEL_READING = 3, LEVEL_AT_END = 4 };

// Text from position up to length is still to be read; capacity is the size of the block and can
// exceed length when a block is reused.
struct ReadBuffer {
  char* text;
  int32_t capacity;
  int32_t length;
  int32_t position;
};

// The six level streams share this state, the level and the buffer below, so they have to be used
// one after the other. The open flags in the stream table are kept per stream and don't enforce
// that.
int32_t levelState = LEVEL_CLOSED;
int32_t streamLevel = 0;
bool streamStart = false;
ReadBuffer readBuffer = {};
// Set while a start stream is open for a job with a provider. ptWriteLevelStream takes a null here
// to mean that the bytes go to the reader.
XPSRIPStream* captureStream = nullptr;

void freeReadBuffer() {
  memFree(readBuffer.text);
  readBuffer = {};
}

// The text becomes the read buffer (no terminating zero); an empty text, or
// one for which no buffer can be had, leaves the buffer empty.
void ptSetReadText(const char* text, int32_t length) {
  readBuffer.length = readBuffer.position = 0;
  if (!text || length <= 0) return;
  // A block that is large enough is used again: with a capacity of 40, a text of 30 bytes is
  // copied in, while one of 50 frees the block and allocates exactly 50.
  if (length > readBuffer.capacity) {
    freeReadBuffer();
    readBuffer.text = static_cast<char*>(memAlloc(static_cast<size_t>(length), 0, 0));
    // freeReadBuffer has just zeroed the fields, so returning here leaves a consistent empty
    // buffer.
    if (!readBuffer.text) return;
    readBuffer.capacity = length;
  }
  std::memcpy(readBuffer.text, text, static_cast<size_t>(length));
  readBuffer.length = length;
}

// A text of the pool becomes the read buffer as it stands.
void ptTakeReadText(char* text) {
  // Takes ownership of the text, which must therefore come from the pool that memFree serves.
  freeReadBuffer();
  int32_t length = static_cast<int32_t>(std::strlen(text));
  // An empty text is freed at once, because the read path releases the buffer only when its length
  // is above zero.
  if (length == 0) {
    memFree(text);
    return;
  }
  readBuffer.text = text;
  readBuffer.capacity = readBuffer.length = length;
}

// Takes over the caller's reference to the new ticket. A caller passing a ticket it doesn't own
// adds a reference first, which also keeps the ticket alive when it is the very one being
// replaced.
void setLevelTicket(int32_t level, PtTicket* ticket) {
  PtTicket* old = levelTickets[level];
  levelTickets[level] = ticket;
  if (old) ptTicketRelease(old);
}

// Matches the device number as well as the name, so a different device registered under this name
// is not used. On null the caller skips the document numbering.
KxDevice* pageBuffer() {
  KxDevice* device = KxFindDevice("pagebuffer");
  return device && device->type && device->type->device_number == PAGE_BUFFER_DEVICE_NUMBER ? device : nullptr;
}

// A device that doesn't answer, or answers with another type, counts as document 0, so the next
// document start sets 1.
int32_t documentNumber(KxDevice* device) {
  KxDeviceParam p{};
  p.name = "DocumentNumber";
  p.name_length = 14;
  if (device->type->dev_get_param(device, &p) != PARAM_DONE || p.type != PARAM_INTEGER) return 0;
  return p.value.integer;
}

void setDocumentNumber(KxDevice* device, int32_t number) {
  KxDeviceParam p{};
  p.name = "DocumentNumber";
  p.name_length = 14;
  p.type = PARAM_INTEGER;
  p.value.integer = number;
  device->type->dev_set_param(device, &p);
}

// A job start sets the document number to 0 and a document start adds one, so the first document
// is 1 and the second 2; page starts and end streams leave it alone. The provider counts levels
// from 1, hence level + 1: job 1, document 2, page 3.
void ptNotifyLevel(bool start, int32_t level) {
  if (start && level != PT_LEVEL_PAGE)
    if (KxDevice* device = pageBuffer())
      setDocumentNumber(device, level == PT_LEVEL_JOB ? 0 : documentNumber(device) + 1);
  XPSRIPTicketProvider* provider = ticketProviderOfJob;
  if (provider && provider->notifyScope) provider->notifyScope(provider->context, level + 1, start ? 1 : 0);
}

// Reads the provider's DEVMODE stream into the buffer: up to its size or the
// stream's end, whatever each read returns; a failing read leaves nothing.
void readDevmode(XPSRIPStream* stream) {
  int32_t total = 0;
  while (total < kDevmodeBufferSize) {
    int32_t want = kDevmodeBufferSize - total;
    int32_t n = stream->readWrite(stream->context, devmode_buffer + total, want);
    if (n < 0) {
      total = 0;
      break;
    }
    if (n == 0) break;
    // Counts no more than was asked for, so total can't pass the buffer size even if the stream
    // reports a larger number.
    total += n < want ? n : want;
  }
  devmodeLength = total;
}

// The provider's last merged ticket as its stream gave it, and the ticket it
// parsed to without an error: the pages of a job mostly get the same merged
// ticket, which then becomes their level ticket again instead of being
// parsed again (a parsed ticket is never changed). Kept for one job.
constexpr size_t kKeptMergedBytes = 1 << 20;
std::string lastMergedBytes;
// Owns a reference of its own, apart from the level's, so the ticket outlives the page's end
// stream and can serve the next page.
PtTicket* lastMergedTicket = nullptr;

void forgetLastMerged() {
  if (lastMergedTicket) ptTicketRelease(lastMergedTicket);
  lastMergedTicket = nullptr;
  // Swapping with a temporary gives the memory back, which clear() need not do.
  std::string().swap(lastMergedBytes);
}

// Gives the captured ticket to the provider, reads back the merged one and makes it the level's
// ticket. On failure the level keeps what it had, and the caller goes on to build a text from
// that.
bool ptFetchMergedTicket(int32_t level) {
  XPSRIPTicketProvider* provider = ticketProviderOfJob;
  XPSRIPStream* merged = provider->fetchTicket(provider->context, captureStream, level + 1);
  if (!merged) return false;
  // The parser is started even if the bytes turn out to be a repeat, so that the ptParserEnd below
  // has its counterpart. If it won't start, the merged stream still has to be closed.
  if (!ptParserStart()) {
    merged->close(merged->context);
    return false;
  }
  // The whole stream first (a failing read ends it), then its bytes to the
  // reader in pieces, unless they are the last ticket's.
  constexpr size_t kPiece = 4096;
  char chunk[kPiece];
  std::string bytes;
  bool complete = false;
  for (;;) {
    int32_t n = merged->readWrite(merged->context, chunk, static_cast<int32_t>(sizeof chunk));
    if (n <= 0) {
      // Zero is the regular end and a negative count a failure; after a failure no ticket is
      // taken, though the bytes read so far still go to the parser.
      complete = n == 0;
      break;
    }
    bytes.append(chunk, static_cast<size_t>(n));
  }
  const bool again = complete && lastMergedTicket && bytes == lastMergedBytes;
  bool parsed = complete;
  // The last piece may be shorter: 10000 bytes go in as 4096, 4096 and 1808.
  for (size_t at = 0; !again && at < bytes.size(); at += kPiece)
    if (!ptParseChunk(bytes.data() + at, static_cast<int32_t>(std::min(kPiece, bytes.size() - at)))) {
      parsed = false;
      break;
    }
  ptParserEnd();
  PtTicket* ticket = again ? lastMergedTicket : parsed ? ptCurrentTicket() : nullptr;
  // The reader gives up its own reference further down and the kept ticket has its own too, so the
  // level needs a new one in either case.
  if (ticket) setLevelTicket(level, ptTicketAddRef(ticket));
  // A ticket that left an error pending isn't kept, since reusing it would skip the parse that
  // reports the error. The size limit bounds what is held between pages.
  if (!again && ticket && !ptParseError().pending && bytes.size() <= kKeptMergedBytes) {
    forgetLastMerged();
    // Moves the bytes out, so nothing below may use them.
    lastMergedBytes = std::move(bytes);
    lastMergedTicket = ptTicketAddRef(ticket);
  }
  ptReleaseCurrentTicket();
  if (provider->getDevmode)
    if (XPSRIPStream* devmode = provider->getDevmode(provider->context, merged)) {
      readDevmode(devmode);
      devmode->close(devmode->context);
    }
  merged->close(merged->context);
  return ticket != nullptr;
}

// Both tables are indexed by streamLevel. The leading percent sign makes the text a comment in
// PostScript, so running it has no effect.
const char* const kEndTexts[3] = {"% There is no job end config.", "% There is no document end config.",
                                  "% There is no page end config."};
const char* const kErrorTexts[3] = {"% Error generating job config.", "% Error generating document config.",
                                    "% Error generating page config."};

// The constant is copied into a pool block, because the read buffer is later released with
// memFree.
void setStaticText(const char* text) { ptSetReadText(text, static_cast<int32_t>(std::strlen(text))); }

// The level's text into the read buffer.
void buildLevelText() {
  if (!streamStart) {
    setStaticText(kEndTexts[streamLevel]);
    return;
  }
  PtTicket* ticket = levelTickets[streamLevel];
  char* text = nullptr;
  // Happens when the merge or the fetch left the level without a ticket; the level still gets a
  // text of its own.
  if (!ticket) {
    text = ptNullTicketText();
  } else if (streamLevel == PT_LEVEL_JOB) {
    text = ptStartJobText(ticket);
  } else if (streamLevel == PT_LEVEL_DOCUMENT) {
    text = ptStartDocumentText(ticket);
  } else {
    // The page text also needs the boxes from the page details, so that record has to be written
    // to PD before the first read of PS.
    const PtPageDetails& d = ptPageDetails();
    double size[2], bleed[4], content[4];
    for (int i = 0; i < 2; ++i) size[i] = markupToPoints(d.size[i]);
    for (int i = 0; i < 4; ++i) {
      bleed[i] = markupToPoints(d.bleedBox[i]);
      content[i] = markupToPoints(d.contentBox[i]);
    }
    text = ptStartPageText(size, bleed, content, signatureValid, &ticket->root);
  }
  // A text that couldn't be generated becomes a harmless comment line, so the read itself still
  // succeeds.
  if (!text) {
    setStaticText(kErrorTexts[streamLevel]);
    return;
  }
  ptTakeReadText(text);
}

bool ptOpenLevelStream(bool start, int32_t level) {
  XPSRIPTicketProvider* provider = ticketProviderOfJob;
  // Limits the kept ticket to one job, even if the next one sends the same bytes.
  if (start && level == PT_LEVEL_JOB) forgetLastMerged();
  // With a provider the written bytes are just captured, and the parser starts later, for the
  // merged ticket. Without one the parser must run now, because writes go straight into it.
  if (start && provider) {
    captureStream = provider->beginCapture ? provider->beginCapture(provider->context) : nullptr;
    if (!captureStream) return false;
  } else if (start && !ptParserStart()) {
    return false;
  }
  streamStart = start;
  streamLevel = level;
  // Set last, so a failed open leaves the earlier state. End streams have no ticket to take in and
  // go directly to LEVEL_READY.
  levelState = start ? LEVEL_START_OPENED : LEVEL_READY;
  return true;
}

bool ptWriteLevelStream(int32_t, const uint8_t* buffer, int32_t* count) {
  if (captureStream) {
    // One callback serves both reading and writing, hence the cast. The provider may take fewer
    // bytes than offered, and its count goes back to the writer; the reader takes a chunk whole or
    // fails.
    int32_t n = captureStream->readWrite(captureStream->context, const_cast<uint8_t*>(buffer), *count);
    if (n < 0) {
      *count = 0;
      return false;
    }
    *count = n;
    return true;
  }
  return ptParseChunk(reinterpret_cast<const char*>(buffer), *count) != 0;
}

// The first read does the work: it settles the level's ticket, sends the notifications and builds
// the text, falling through the states. Later reads just copy. A start stream's ticket must
// therefore be written completely before the first read.
bool ptReadLevelStream(int32_t, uint8_t* buffer, int32_t* count) {
  switch (levelState) {
    case LEVEL_START_OPENED:
      if (ticketProviderOfJob) {
        ptFetchMergedTicket(streamLevel);
      } else {
        // A document merges onto the job's ticket and a page onto its document's, so the levels
        // must be opened from the outside in, with the outer end streams still unclosed.
        PtTicket* parent = streamLevel == PT_LEVEL_JOB ? defaultTicket : levelTickets[streamLevel - 1];
        PtTicket* merged = nullptr;
        ptTicketMerge(&merged, parent, streamLevel);
        // If the merge gives nothing, merged is still null, and the level gets the text for a
        // missing ticket rather than an outdated one.
        setLevelTicket(streamLevel, merged);
      }
      [[fallthrough]];
    case LEVEL_READY:
      levelState = LEVEL_READING;
      ptNotifyLevel(streamStart, streamLevel);
      buildLevelText();
      [[fallthrough]];
    case LEVEL_READING: {
      // For a text of 100 bytes read 64 at a time: the first read gives 64, the second 36 and
      // frees the buffer, and the third finds nothing left, gives 0 and moves to LEVEL_AT_END.
      int32_t left = readBuffer.length - readBuffer.position;
      int32_t n = *count < left ? *count : left;
      if (n < 0) n = 0;
      if (n > 0) std::memcpy(buffer, readBuffer.text + readBuffer.position, static_cast<size_t>(n));
      readBuffer.position += n;
      if (readBuffer.length > 0 && readBuffer.position >= readBuffer.length) freeReadBuffer();
      if (n == 0) levelState = LEVEL_AT_END;
      *count = n;
      return true;
    }
    case LEVEL_AT_END:
      *count = 0;
      return true;
    default:
      return false;
  }
}

bool ptCloseLevelStream(int32_t level, bool start) {
  if (!start) {
    // A level's ticket lives from the first read of its start stream until its end stream is
    // closed, because the levels below merge onto it in between.
    setLevelTicket(level, nullptr);
  } else if (ticketProviderOfJob) {
    captureStream = nullptr;  // the provider owns it
  } else {
    // Only now may the reader drop the ticket that was written: the merge during the first read is
    // handed just the parent and gets the rest from the reader.
    ptParserEnd();
    ptReleaseCurrentTicket();
  }
  levelState = LEVEL_CLOSED;
  return true;
}

// The stream number encodes side and level: below 3 is a start stream, and the remainder by 3 is
// the level. Number 4, DE, is thus the end stream of level 1, the document.
bool ptLevelOpen(int32_t d) { return ptOpenLevelStream(d < 3, d % 3); }
bool ptLevelClose(int32_t d, bool) { return ptCloseLevelStream(d % 3, d < 3); }
bool ptLevelAtEnd(int32_t) {
  // The second case reports the end as soon as the last byte is read, before a read has returned
  // 0. The buffer is freed by then, so position and length are both 0.
  return levelState == LEVEL_AT_END || (levelState == LEVEL_READING && readBuffer.position >= readBuffer.length);
}

// ---- The page-details stream -------------------------------------------------------
bool ptDetailsOpen(int32_t) { return ptParserStart(); }
bool ptDetailsWrite(int32_t, const uint8_t* buffer, int32_t* count) {
  return ptParseChunk(reinterpret_cast<const char*>(buffer), *count) != 0;
}
// printTicketRead doesn't look at the open mode, so this refusal is what makes reading PD fail.
bool ptDetailsRead(int32_t, uint8_t*, int32_t*) { return false; }
bool ptDetailsClose(int32_t, bool) {
  ptParserEnd();
  return true;
}
bool ptDetailsAtEnd(int32_t) { return false; }

// ---- The stream table ---------------------------------------------------------------
struct PtStream {
  const char* name;
  int32_t mode;  // open-mode bits the stream needs
  // Makes the index a valid handle: openStream turns down a stream whose flag is off.
  bool open;
  bool (*openStream)(int32_t d);
  bool (*write)(int32_t d, const uint8_t* buffer, int32_t* count);
  bool (*read)(int32_t d, uint8_t* buffer, int32_t* count);
  bool (*close)(int32_t d, bool abort);
  bool (*atEnd)(int32_t d);
};

#define PT_LEVEL_STREAM(name, mode) \
  {name, mode, false, ptLevelOpen, ptWriteLevelStream, ptReadLevelStream, ptLevelClose, ptLevelAtEnd}

// The index in this table is the handle given to callers. ptLevelOpen and ptLevelClose calculate
// with it, so the first six must stay in this order, start streams before end streams, and other
// streams go after them.
PtStream pt_streams[] = {
    PT_LEVEL_STREAM("JS", DEV_OPEN_READ_WRITE),
    PT_LEVEL_STREAM("DS", DEV_OPEN_READ_WRITE),
    PT_LEVEL_STREAM("PS", DEV_OPEN_READ_WRITE),
    PT_LEVEL_STREAM("JE", DEV_OPEN_READ),
    PT_LEVEL_STREAM("DE", DEV_OPEN_READ),
    PT_LEVEL_STREAM("PE", DEV_OPEN_READ),
    {"PD", DEV_OPEN_WRITE, false, ptDetailsOpen, ptDetailsWrite, ptDetailsRead, ptDetailsClose, ptDetailsAtEnd},
};
constexpr int32_t kStreamCount = sizeof pt_streams / sizeof pt_streams[0];

#undef PT_LEVEL_STREAM

PtStream* openStream(int32_t d) {
  return d >= 0 && d < kStreamCount && pt_streams[d].open ? &pt_streams[d] : nullptr;
}

// ---- Slots ------------------------------------------------------------------------------
int32_t printTicketLastError(KxDevice*) { return lastError; }

int32_t printTicketInit(KxDevice*) {
  lastError = DEVERR_NONE;
  // The device can't start without its default ticket. Parsing it also replaces one left from an
  // earlier start.
  if (!ptParseDefaultTicket()) return fail(DEVERR_NOT_ALLOWED, -1);
  return 0;
}

int32_t printTicketOpen(KxDevice*, const char* name, int32_t flags) {
  lastError = DEVERR_NONE;
  int32_t d = -1;
  // The name must match exactly, including letter case; a longer name is refused before the table
  // is searched.
  if (name && std::strlen(name) == 2)
    for (int32_t i = 0; i < kStreamCount; ++i)
      if (std::strcmp(name, pt_streams[i].name) == 0) d = i;
  if (d < 0) return fail(DEVERR_UNAVAILABLE, -1);
  PtStream& s = pt_streams[d];
  // The caller's flags must include every bit the stream needs, and a stream that is already open
  // can't be opened again.
  if ((flags & s.mode) != s.mode || s.open) return fail(DEVERR_FAILED, -1);
  if (!s.openStream(d)) return fail(DEVERR_NOT_ALLOWED, -1);
  // Set after the stream's own open has succeeded, so a failed attempt can be repeated.
  s.open = true;
  return d;
}

int32_t printTicketRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  lastError = DEVERR_NONE;
  PtStream* s = openStream(d);
  // Goes in as the size wanted and comes back as the number of bytes moved, which may be smaller.
  int32_t count = length;
  if (!s || length < 0 || !s->read(d, buffer, &count)) return fail(DEVERR_NOT_ALLOWED, -1);
  return count;
}

int32_t printTicketWrite(KxDevice*, int32_t d, const uint8_t* buffer, int32_t length) {
  lastError = DEVERR_NONE;
  PtStream* s = openStream(d);
  int32_t count = length;
  if (!s || length < 0 || !s->write(d, buffer, &count)) return fail(DEVERR_NOT_ALLOWED, -1);
  return count;
}

int32_t closeStream(int32_t d, bool abort) {
  lastError = DEVERR_NONE;
  PtStream* s = openStream(d);
  if (!s) return fail(DEVERR_NOT_ALLOWED, -1);
  // Cleared before the stream's own close runs, so the handle is given up even if that fails.
  // Closing and aborting end the same way here, as the close functions ignore the abort argument.
  s->open = false;
  if (!s->close(d, abort)) return fail(DEVERR_NOT_ALLOWED, -1);
  return 0;
}

int32_t printTicketClose(KxDevice*, int32_t d) { return closeStream(d, false); }
int32_t printTicketAbort(KxDevice*, int32_t d) { return closeStream(d, true); }

int32_t printTicketSeek(KxDevice*, int32_t, Zr32x2*, int32_t) { return fail(DEVERR_NOT_ALLOWED, 0); }

int32_t printTicketBytes(KxDevice*, int32_t d, Zr32x2* count, int32_t reason) {
  lastError = DEVERR_NONE;
  PtStream* s = openStream(d);
  if (!s || !count || reason != DEV_BYTES_AVAILABLE || !(s->mode & (DEV_OPEN_READ | DEV_OPEN_READ_WRITE)))
    return fail(DEVERR_NOT_ALLOWED, 0);
  // At the end the count is -1 across both halves and the call fails as well. Before the end it is
  // 0 with a result of 1: the call tells whether the end is reached, not how many bytes remain.
  if (s->atEnd(d)) {
    count->low = 0xFFFFFFFFu;
    count->high = -1;
    return fail(DEVERR_NOT_ALLOWED, 0);
  }
  count->low = 0;
  count->high = 0;
  return 1;
}

int32_t printTicketFileStatus(KxDevice*, const char*, KxFileStatus*) { return fail(DEVERR_NOT_ALLOWED, -1); }

// A null list with no error set means there is nothing to enumerate; the streams can be reached by
// name only.
void* printTicketListStart(KxDevice*, const char*) {
  lastError = DEVERR_NONE;
  return nullptr;
}
int32_t printTicketListNext(KxDevice*, void**, const char*, KxDeviceListEntry*) {
  lastError = DEVERR_NONE;
  return 0;
}
int32_t printTicketListEnd(KxDevice*, void*) {
  lastError = DEVERR_NONE;
  return 0;
}

int32_t printTicketRename(KxDevice*, const char*, const char*) { return fail(DEVERR_FAILED, -1); }
int32_t printTicketDelete(KxDevice*, const char*) { return fail(DEVERR_FAILED, -1); }

int32_t printTicketSetParam(KxDevice*, KxDeviceParam* param) {
  lastError = DEVERR_NONE;
  int32_t i = findParam(param);
  if (i < 0) return PARAM_UNKNOWN;
  PtParam& p = pt_params[i];
  // A known parameter that is fixed, or a value of the wrong type, is told apart from an unknown
  // name.
  if (!(p.flags & PARAM_FLAG_SETTABLE) || param->type != p.type) return PARAM_NOT_SETTABLE;
  if (p.type != PARAM_BOOLEAN) return PARAM_UNKNOWN;
  p.integer = param->value.integer != 0;
  // From here on the parameter is listed too, so the count from printTicketParamStart goes from 6
  // to 7.
  p.flags |= PARAM_FLAG_SET;
  return PARAM_DONE;
}

int32_t printTicketParamStart(KxDevice*) {
  lastError = DEVERR_NONE;
  paramIndex = 0;
  int32_t set = 0;
  for (const PtParam& p : pt_params)
    if (p.flags & PARAM_FLAG_SET) ++set;
  return set;
}

// Strings are lent, not copied: the caller gets the pointer held in the table.
void fillParam(KxDeviceParam* param, const PtParam& p) {
  param->name = p.name;
  param->name_length = static_cast<int32_t>(std::strlen(p.name));
  param->type = p.type;
  if (p.type == PARAM_STRING) {
    param->value.string = p.string;
    param->length = p.length;
  } else {
    param->value.integer = p.integer;
    param->length = 0;
  }
}

// With a name this is a lookup that leaves the enumeration alone. With a null name it returns the
// next set parameter, and PARAM_UNKNOWN once the table is exhausted.
int32_t printTicketGetParam(KxDevice*, KxDeviceParam* param) {
  lastError = DEVERR_NONE;
  if (param->name) {
    int32_t i = findParam(param);
    if (i < 0 || !(pt_params[i].flags & PARAM_FLAG_SET)) return PARAM_UNKNOWN;
    fillParam(param, pt_params[i]);
    return PARAM_DONE;
  }
  for (; paramIndex < P_COUNT; ++paramIndex)
    if (pt_params[paramIndex].flags & PARAM_FLAG_SET) {
      // The return skips the loop's own increment, so the cursor is moved on here; otherwise the
      // next call would give the same parameter again.
      fillParam(param, pt_params[paramIndex++]);
      return PARAM_DONE;
    }
  return PARAM_UNKNOWN;
}

int32_t printTicketStatus(KxDevice*, KxDeviceStatus*) { return fail(DEVERR_NOT_ALLOWED, -1); }

int32_t printTicketDismount(KxDevice*) {
  lastError = DEVERR_NONE;
  forgetLastMerged();
  ptReleaseDefaultTicket();
  return 0;
}

int32_t printTicketBufferSize(KxDevice*) {
  lastError = DEVERR_NONE;
  return 16384;
}

int32_t printTicketIoctl(KxDevice*, int32_t, int32_t, intptr_t) {
  lastError = DEVERR_NONE;
  return -1;
}

}  // namespace

bool ptParseDefaultTicket() {
  ptReleaseDefaultTicket();
  if (!ptParserStart()) return false;
  int fed = 0;
  for (; fed < kDefaultFragments; ++fed) {
    const char* fragment = kDefaultTicket[fed];
    if (!ptParseChunk(fragment, static_cast<int32_t>(std::strlen(fragment)))) {
      // If the reader refused the fragment without recording why, code 2 is stored, so that fail()
      // in printTicketInit has an error to publish.
      if (!ptParseError().pending) ptSetParseError(2, nullptr);
      break;
    }
  }
  ptParserEnd();
  PtTicket* ticket = ptCurrentTicket();
  // Accepts the ticket only if all ten fragments went in and the ticket is back at its root. The
  // added reference keeps it alive when the reader lets go of its own on the next line.
  if (fed == kDefaultFragments && ticket && ptTicketAtRoot(ticket)) defaultTicket = ptTicketAddRef(ticket);
  ptReleaseCurrentTicket();
  return defaultTicket != nullptr;
}

void ptReleaseDefaultTicket() {
  PtTicket* ticket = defaultTicket;
  defaultTicket = nullptr;
  if (ticket) ptTicketRelease(ticket);
}

// The caller gets a pointer without a reference of its own; it holds until the default ticket is
// parsed again or released.
PtTicket* ptDefaultTicket() { return defaultTicket; }

PtTicket* ptLevelTicket(int32_t level) { return level >= 0 && level < 3 ? levelTickets[level] : nullptr; }

// Converts units of 1/96 inch to points of 1/72 inch: 816 becomes 612.
double markupToPoints(double value) { return value * 72.0 / 96.0; }

// The slots are filled by position, so their order has to follow the declaration of KxDeviceType.
KxDeviceType print_ticket_device_type = {
    PRINT_TICKET_DEVICE_NUMBER, 3, 0, 0, nullptr,
    printTicketLastError, printTicketInit, printTicketOpen, printTicketRead, printTicketWrite,
    printTicketClose, printTicketAbort, printTicketSeek, printTicketBytes, printTicketFileStatus,
    printTicketListStart, printTicketListNext, printTicketListEnd, printTicketRename, printTicketDelete,
    printTicketSetParam, printTicketParamStart, printTicketGetParam, printTicketStatus, printTicketDismount,
    printTicketBufferSize, printTicketIoctl, nullptr,
};
