// The package walker: from the root relationships down to the page list,
// with every page's markup and the resources it names checked, before the
// first page is rendered.
#pragma once

#include <string>
#include <vector>

#include "zipread.h"

namespace kxxps {

// The largest page side in pixels.
inline constexpr long kMaxPageSide = 32767;

struct WalkedPage {
  std::string part;
  int document = 0;        // 1-based
  double width = 0, height = 0;  // in 1/96 inch
  long pixelWidth = 0, pixelHeight = 0;
  double bleedBox[4] = {}, contentBox[4] = {};  // x, y, width, height in 1/96 inch
  std::string ticket;      // the page's PrintTicket part, empty when it has none
};

// The PrintTicket parts of the sequence and of each document (in order),
// empty where there is none.
struct WalkedTickets {
  std::string job;
  std::vector<std::string> documents;
};

struct Refusal {
  std::string reason;
  std::string part;
};

// Pixels of a side at a resolution: side × dpi / 96, rounded.
long pagePixels(double side, double dpi);

// Relationship types of a package.
inline constexpr char kFixedRepresentation[] = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
inline constexpr char kPrintTicketRelationship[] = "http://schemas.microsoft.com/xps/2005/06/printticket";
inline constexpr char kRequiredResource[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";

// A part name from a URI relative to the folder of `base`: escapes undone,
// the fragment dropped, "." and ".." resolved.
std::string resolvePart(const std::string& base, const std::string& uri);
// The relationships part of a part, "<folder>/_rels/<name>.rels".
std::string relationshipsPartOf(const std::string& part);
// The targets of the relationships of one type that a part's relationships
// part gives, resolved against that part ("/" for the package). False when
// the text is not well-formed.
bool relationshipTargets(const std::string& bytes, const std::string& source, const char* type,
                         std::vector<std::string>& targets);
// The Source of every element of a local name (DocumentReference,
// PageContent) in a part's markup, resolved against the part. False when the
// markup is not well-formed.
bool markupSources(const std::string& bytes, const std::string& part, const char* element,
                   std::vector<std::string>& sources);

// Whether the walker reads a part of this name as a font (by its extension).
bool isFontName(const std::string& name);

// Walks the checked archive. False with the refusal filled. `fontsToTurn`
// gets the fonts (as the markup names them) whose obfuscation MuPDF's reader
// would take the other way from their content type: each must reach it
// obfuscated, or undone, once more (obfuscateFont). A font's content kept
// since the archive's check is taken from it.
bool walkPackage(kxzip::Archive& archive, double xdpi, double ydpi, std::vector<WalkedPage>& pages,
                 Refusal& refusal, WalkedTickets* tickets = nullptr, std::vector<std::string>* fontsToTurn = nullptr);

// Obfuscates a font's first 32 bytes with the GUID of its name, which also
// undoes an obfuscated one. False when the name holds no GUID.
bool obfuscateFont(const std::string& name, std::string& bytes);

}  // namespace kxxps
