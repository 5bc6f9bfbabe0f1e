// The PrintTicket traffic of an XPS job with the front end's %xpspt%: the
// job's, each document's and each page's ticket written into its start
// stream and the PostScript read back and run, the page-details record of
// each page before its ticket, and the end streams.
#pragma once

#include <string>

#include "interp.h"
#include "xpswalk.h"
#include "zipread.h"

namespace kxjob {

// A ticket's psk:PageOrientation option.
enum class Orientation { None, Portrait, Landscape, ReverseLandscape, ReversePortrait };

// The PageOrientation that a ticket's markup asks (None for none, or for
// markup that is not well-formed).
Orientation ticketOrientation(const std::string& bytes);

class TicketTraffic {
 public:
  // Active only while %xpspt% is mounted and enabled.
  TicketTraffic(kxps::Interp& in, const kxzip::Archive& archive);
  bool active() const { return device_ != nullptr; }

  // The start stream of a level (0 job, 1 document, 2 page) with the
  // ticket part (empty: none written); its text runs.
  void start(int level, const std::string& ticketPart);
  // The end stream of a level; its text runs.
  void end(int level);
  // The page-details record of a page, written and closed.
  void details(const kxxps::WalkedPage& page);
  // The PageOrientation of the tickets handed over for the levels started
  // now: the narrowest level's that asks one (None while inactive).
  Orientation orientation() const;

 private:
  int32_t open(const char* name, int32_t flags);
  void write(int32_t d, const std::string& bytes);
  std::string readAll(int32_t d);
  void close(int32_t d);
  void run(const std::string& text);
  [[noreturn]] void deviceFailure();
  [[noreturn]] void ticketFailure(int32_t d);

  kxps::Interp& in_;
  const kxzip::Archive& archive_;
  KxDevice* device_ = nullptr;
  Orientation orientations_[3] = {};
};

}  // namespace kxjob
