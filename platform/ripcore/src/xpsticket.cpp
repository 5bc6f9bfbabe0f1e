// The PrintTicket traffic of an XPS job. A ticket that the device refuses
// stops the job with the device's four error parameters in the output; a
// text that stops (the device's text for a level without a ticket, or a
// ticket the procedure set refuses) stops the job and fails it.
#include "xpsticket.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "xpsjob.h"

namespace kxjob {
namespace {

// 16 MiB, which also keeps a ticket's size within the int that xmlReadMemory takes.
constexpr uint64_t kTicketLimit = 16u << 20;
// Both tables are indexed by level: 0 job, 1 document, 2 page.
const char* const kStartStreams[3] = {"JS", "DS", "PS"};
const char* const kEndStreams[3] = {"JE", "DE", "PE"};

// to_chars writes the shortest text that reads back as the same double and ignores the locale, so
// the decimal sign is always a point: 793.6 gives "793.6". The longest such text has 24
// characters, so the buffer suffices.
std::string number(double v) {
  char text[32];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string box(const double* b) {
  return number(b[0]) + "," + number(b[1]) + "," + number(b[2]) + "," + number(b[3]);
}

constexpr char kFramework[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
constexpr char kKeywords[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

// Compares the namespace address and not the prefix, since a ticket may bind any prefix to it. The
// type test comes first because the sibling lists also hold text and comments.
bool inFramework(xmlNodePtr n, const char* local) {
  return n->type == XML_ELEMENT_NODE && n->ns && !std::strcmp(reinterpret_cast<const char*>(n->ns->href), kFramework) &&
         !std::strcmp(reinterpret_cast<const char*>(n->name), local);
}

// Whether the QName of the element's attribute is the keyword `local` of
// the Print Schema's keyword namespace.
bool namesKeyword(xmlDocPtr doc, xmlNodePtr n, const char* local) {
  xmlChar* value = xmlGetProp(n, reinterpret_cast<const xmlChar*>("name"));
  if (!value) return false;
  std::string qname(reinterpret_cast<const char*>(value));
  xmlFree(value);
  // For "psk:PageOrientation" the part after the colon is compared with the keyword, and "psk" is
  // then looked up among the namespaces in scope at this element. A name without a prefix never
  // matches.
  size_t colon = qname.find(':');
  if (colon == std::string::npos || qname.compare(colon + 1, std::string::npos, local) != 0) return false;
  std::string prefix = qname.substr(0, colon);
  xmlNsPtr ns = xmlSearchNs(doc, n, reinterpret_cast<const xmlChar*>(prefix.c_str()));
  return ns && !std::strcmp(reinterpret_cast<const char*>(ns->href), kKeywords);
}

}  // namespace

Orientation ticketOrientation(const std::string& bytes) {
  // A plain text search spares the parse for tickets that cannot name the feature, the empty
  // ticket among them.
  if (bytes.find("PageOrientation") == std::string::npos) return Orientation::None;
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return Orientation::None;
  Orientation found = Orientation::None;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  // Looks at the direct children of the root alone, so a feature nested deeper does not count. The
  // search ends with the first feature that yields a known orientation.
  for (xmlNodePtr f = root ? root->children : nullptr; f && found == Orientation::None; f = f->next) {
    if (!inFramework(f, "Feature") || !namesKeyword(doc, f, "PageOrientation")) continue;
    for (xmlNodePtr o = f->children; o; o = o->next) {
      // The first Option element decides for its feature, known or not; an unknown one leaves None
      // and the outer loop goes on.
      if (!inFramework(o, "Option")) continue;
      const struct {
        const char* name;
        Orientation value;
      } options[] = {{"Portrait", Orientation::Portrait},
                     {"Landscape", Orientation::Landscape},
                     {"ReverseLandscape", Orientation::ReverseLandscape},
                     {"ReversePortrait", Orientation::ReversePortrait}};
      // The whole local name must match, so "ReverseLandscape" is not taken for "Landscape".
      for (const auto& option : options)
        if (namesKeyword(doc, o, option.name)) found = option.value;
      break;
    }
  }
  xmlFreeDoc(doc);
  return found;
}

TicketTraffic::TicketTraffic(kxps::Interp& in, const kxzip::Archive& archive) : in_(in), archive_(archive) {
  // Without a usable mount device_ stays null; start, end and details then return at once and
  // orientation() gives None. The device belongs to the mount, which must outlive this object.
  kxcore::Mount* m = kxcore::findMount("xpspt");
  if (m && m->typed && m->enabled) device_ = &m->device;
}

void TicketTraffic::deviceFailure() {
  in_.currentCommand = "%xpspt%";
  in_.fail(kxps::deviceErrorName(device_->type->dev_last_error(device_)));
}

// Never returns a negative descriptor: a failed open ends in deviceFailure, which does not return.
int32_t TicketTraffic::open(const char* name, int32_t flags) {
  int32_t d = device_->type->dev_open(device_, name, flags);
  if (d < 0) deviceFailure();
  return d;
}

void TicketTraffic::close(int32_t d) { device_->type->dev_close(device_, d); }

// The device's error parameters into the output; the job stops, failed.
void TicketTraffic::ticketFailure(int32_t d) {
  // Asks the device for one parameter by name; false when the device does not supply it.
  auto get = [&](const char* name, KxDeviceParam& p) {
    p = KxDeviceParam{};
    p.name = name;
    p.name_length = static_cast<int32_t>(std::strlen(name));
    return device_->type->dev_get_param(device_, &p) == PARAM_DONE;
  };
  KxDeviceParam code, line, column, message;
  std::string text = "%%[ Error: PrintTicket not valid";
  // The details are added only when all four parameters can be had; otherwise the message is just
  // "%%[ Error: PrintTicket not valid ]%%".
  if (get("ErrorNo", code) && get("ErrorLine", line) && get("ErrorColumn", column) && get("ErrorMessage", message)) {
    text += " (error " + std::to_string(code.value.integer) + " at line " + std::to_string(line.value.integer) +
            ", column " + std::to_string(column.value.integer) + "): ";
    if (message.type == PARAM_STRING && message.value.string)
      text.append(message.value.string, static_cast<size_t>(message.length));
  }
  text += " ]%%\n";
  // The stream is given up only after the parameters have been read, and the job is marked failed
  // before the signal unwinds it.
  device_->type->dev_abort(device_, d);
  in_.writeOutput(text);
  failJob();
  throw kxps::StopSignal{};
}

void TicketTraffic::write(int32_t d, const std::string& bytes) {
  // The device's own buffer size sets the chunk, with 16384 when it offers none. 40000 bytes then
  // go out as 16384, 16384 and 7232; an empty ticket causes no write at all.
  int32_t chunk = device_->type->dev_buffer_size ? device_->type->dev_buffer_size(device_) : 0;
  if (chunk <= 0) chunk = 16384;
  for (size_t at = 0; at < bytes.size();) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(chunk), bytes.size() - at));
    int32_t written = device_->type->dev_write(device_, d, reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
    // A write that takes 0 bytes counts as a refusal too, or the loop would never advance. A short
    // write is fine: the next round starts after the bytes taken.
    if (written <= 0) ticketFailure(d);
    at += static_cast<size_t>(written);
  }
}

std::string TicketTraffic::readAll(int32_t d) {
  std::string text;
  uint8_t buffer[4096];
  for (;;) {
    int32_t n = device_->type->dev_read(device_, d, buffer, static_cast<int32_t>(sizeof buffer));
    // The abort must come first, since deviceFailure throws and the descriptor would otherwise
    // stay open.
    if (n < 0) {
      device_->type->dev_abort(device_, d);
      deviceFailure();
    }
    if (n == 0) return text;
    text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
}

void TicketTraffic::run(const std::string& text) {
  try {
    in_.runString(text);
  } catch (const kxps::StopSignal&) {
    failJob();
    throw;
  }
}

void TicketTraffic::start(int level, const std::string& ticketPart) {
  if (!device_) return;
  std::string bytes;
  if (!ticketPart.empty()) {
    // A ticket that is named but cannot be read fails under the part's own name, before a stream
    // is opened.
    const kxzip::Part* part = archive_.find(ticketPart);
    if (!part || !archive_.read(*part, bytes, kTicketLimit)) {
      in_.currentCommand = ticketPart;
      in_.fail("ioerror");
    }
  }
  orientations_[level] = ticketOrientation(bytes);
  // A new document must not inherit the orientation of the last page before it: start(1) sets
  // entry 1, clears entry 2 and keeps the job's entry 0.
  for (int narrower = level + 1; narrower < 3; ++narrower) orientations_[narrower] = Orientation::None;
  int32_t d = open(kStartStreams[level], KX_OPEN_READ_WRITE);
  // Ticket and answer share one descriptor: the ticket is written in full, then the PostScript is
  // read back from the same stream. The stream is closed before the text runs, so the text finds
  // it free.
  write(d, bytes);
  std::string text = readAll(d);
  close(d);
  run(text);
}

void TicketTraffic::end(int level) {
  // The end streams take no ticket and leave the orientations as they are.
  if (!device_) return;
  int32_t d = open(kEndStreams[level], KX_OPEN_READ);
  std::string text = readAll(d);
  close(d);
  run(text);
}

Orientation TicketTraffic::orientation() const {
  // From page to job, the first level that asks wins. Landscape for the job and None for the
  // document give Landscape, unless the page asks for Portrait.
  for (int level = 2; level >= 0; --level)
    if (orientations_[level] != Orientation::None) return orientations_[level];
  return Orientation::None;
}

void TicketTraffic::details(const kxxps::WalkedPage& page) {
  if (!device_) return;
  // Sizes and boxes are in the units of the page markup, not in pixels. The record is only
  // written; nothing is read back or run.
  std::string record = std::string("<PageDetails xmlns=\"") + kxPageDetailsNamespace + "\"><Page Size=\"" +
                       number(page.width) + "," + number(page.height) + "\" BleedBox=\"" + box(page.bleedBox) +
                       "\" ContentBox=\"" + box(page.contentBox) + "\"/></PageDetails>";
  int32_t d = open("PD", KX_OPEN_WRITE);
  write(d, record);
  close(d);
}

}  // namespace kxjob
