// A package handed to the RIP part by part: the XPSRIPPackage description and
// an XPSRIPPartProvider over an XPS file that the pipeline stand-in's package
// reader reads (fonts come undone, typed "application/vnd.ms-opentype").
// Resources are typed by the first part interface they answer, as the RIP
// filter types them; each stream is the part's own stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "xpsrip.h"

class XpsFileParts {
 public:
  XpsFileParts();
  ~XpsFileParts();
  XpsFileParts(const XpsFileParts&) = delete;
  XpsFileParts& operator=(const XpsFileParts&) = delete;

  // Reads the package's structure; false with a message.
  bool Open(const std::string& path, std::string* error);

  XPSRIPPackage* Package();
  XPSRIPPartProvider* Provider();

  // Streams handed out and released so far.
  int Opened() const;
  int Released() const;
  // A part for which this answers true is refused (openPart gives none).
  std::function<bool(int32_t document, int32_t page, XPSRIPPartKind kind, const char* uri)> refuse;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
