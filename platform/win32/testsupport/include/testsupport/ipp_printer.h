// An IPP printer for tests: ippeveprinter listening on the loopback address
// only, on a free port, keeping every document it takes in its spool
// folder; each job prints through /bin/true. It gets a D-Bus daemon of its own (its service announcement needs
// one; nothing is announced and no service is started through it). Both
// processes end with the object, each by its process id.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class QvIppPrinter {
 public:
  QvIppPrinter() = default;
  QvIppPrinter(const QvIppPrinter&) = delete;
  QvIppPrinter& operator=(const QvIppPrinter&) = delete;
  ~QvIppPrinter();
  // Starts the printer, taking the document formats given (its default:
  // PWG Raster only); false with a message.
  bool Start(std::string* error, const std::string& formats = "image/pwg-raster");
  // "SCHEME://HOST:PORT/ipp/print"; HOST localhost unless given.
  std::string Uri(const std::string& scheme = "ipp", const std::string& host = "localhost") const;
  // The documents the printer kept, oldest first.
  std::vector<std::filesystem::path> Documents() const;
  // What the printer wrote to its standard error.
  std::string Log() const;
  int Port() const { return port_; }

 private:
  std::filesystem::path folder_;
  pid_t bus_ = -1, printer_ = -1;
  int port_ = 0;
};
