// Writes small XPS packages from a description, for the tests, the samples
// and the benchmark: a sequence of documents and pages with optional tickets,
// resources (fonts obfuscated on request), parts that no filter knows, and
// page markup stored as interleaved pieces on request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct XpsBuildPart {
  std::string name;  // absolute part name, e.g. "/Resources/Font.odttf"
  std::string contentType;
  std::string bytes;  // the part's content (a font's plain bytes)
  bool obfuscate = false;  // write as an obfuscated font (the name must be a GUID)
  std::string rootRelationship;  // for extra parts: the package relationship type, if any
};

struct XpsBuildPage {
  std::string markup;
  std::string ticket;                  // empty: no page ticket
  std::vector<std::string> resources;  // part names of resources the page uses
  int pieces = 0;                      // > 1: store the markup as that many pieces
};

struct XpsBuildDocument {
  std::string ticket;
  std::vector<XpsBuildPage> pages;
};

struct XpsBuildJob {
  std::string jobTicket;
  std::vector<XpsBuildPart> resources;
  std::vector<XpsBuildPart> extras;
  // Either documents, or a page generator (count pages in one document).
  std::vector<XpsBuildDocument> documents;
  size_t generatedPages = 0;
  std::function<XpsBuildPage(size_t index)> generator;
};

// The page markup of a page of the given size with the body inside.
std::string XpsPageMarkup(double width, double height, const std::string& body);
// A PrintTicket with the given feature elements inside (psf, psk and the
// maker's namespace declared as psf, psk and qnpsk).
std::string XpsTicket(const std::string& features);

// Writes the package; false with a message on failure.
bool WriteXpsPackage(const std::string& path, const XpsBuildJob& job, std::string* error);

// A ZIP file of the given entries (name, bytes) in order.
bool WriteZipEntries(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     std::string* error);

// The entries of a ZIP file in order: name and uncompressed bytes.
bool ReadZipEntries(const std::string& path, std::vector<std::pair<std::string, std::string>>* entries,
                    std::string* error);
