// The skeleton builder. Every part is UTF-8 text: the XML declaration and an
// empty line (40 bytes), the root element's start tag on its own line with
// its namespace as its only attribute, one child element a line indented by
// two blanks, LF line ends. Lines are built whole, so a host's URI of any
// length is written as it stands (escaped).
#include "xpsbuild.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mem.h"
#include "settings.h"
#include "skindevs.h"

namespace {

// Walks the host's package record from sequence to documents to pages and, in one pass, writes the
// structural parts into the tree and queues tickets and page markup for fetching. SkeletonBuild
// carries the walk: each level opens its own parts, lets the level below add references to them,
// and closes them on the way out. The first error is kept and turns later writes and appends into
// no-ops while closes still run, so xpsBuildPackage checks once at the end and undoes everything
// through xpsFreeBuild.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n\n";
const char kRelationshipsNamespace[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kContentTypesNamespace[] = "http://schemas.openxmlformats.org/package/2006/content-types";
const char kXpsNamespace[] = "http://schemas.microsoft.com/xps/2005/06";
const char kFixedRepresentation[] = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
const char kRequiredResource[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";
const char kPrintTicket[] = "http://schemas.microsoft.com/xps/2005/06/printticket";

// Covers the parts the builder names itself. The xml extension belongs to tickets here, so a host
// resource ending in .xml depends on its own Override for the right type.
const char* const kDefaults[][2] = {
    {"rels", "application/vnd.openxmlformats-package.relationships+xml"},
    {"fdseq", "application/vnd.ms-package.xps-fixeddocumentsequence+xml"},
    {"fdoc", "application/vnd.ms-package.xps-fixeddocument+xml"},
    {"fpage", "application/vnd.ms-package.xps-fixedpage+xml"},
    {"xml", "application/vnd.ms-printing.printticket+xml"},
};

const char kRootRels[] = "/_rels/.rels";
const char kContentTypes[] = "/[Content_Types].xml";
const char kSequence[] = "/fixeddocumentsequence.fdseq";
const char kSequenceRels[] = "/_rels/fixeddocumentsequence.fdseq.rels";
const char kJobTicket[] = "/metadata/job_pt.xml";

// A name written while [Content_Types].xml is open.
struct ContentOverrideEntry {
  // An unescaped copy from the pool, freed with the builder.
  char* name;
  ContentOverrideEntry* next;
};

// An open relationships part and its next Id number.
struct RelsWriter {
  MemTreeOpenFile* open = nullptr;
  // Ids need to be unique only within one relationships part, so each writer starts again at R0.
  int32_t nextId = 0;
};

// An attribute value with &, <, >, " and ' escaped.
std::string escaped(const char* text) {
  // Input is taken byte by byte and output is not scanned again, so the & of an inserted entity
  // stays as it is. Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p;
    }
  }
  return out;
}

std::string named(const char* format, uint32_t a, uint32_t b = 0) {
  // Room enough for the formats used here: the longest, a page's relationships name, has 35 fixed
  // characters and two numbers of at most 10 digits, 55 in all. Formats with one number ignore b.
  char name[96];
  std::snprintf(name, sizeof name, format, a, b);
  return name;
}

class SkeletonBuild {
 public:
  SkeletonBuild(MemTreeNode* root, ManagedPartList* list, const XPSRIPPackage* package)
      : root_(root), list_(list), package_(package) {}
  // Only the override names die with the builder; the part list and the tree belong to the caller.
  ~SkeletonBuild() {
    while (overrides_) {
      ContentOverrideEntry* next = overrides_->next;
      memFree(overrides_->name);
      memFree(overrides_);
      overrides_ = next;
    }
  }
  SkeletonBuild(const SkeletonBuild&) = delete;
  SkeletonBuild& operator=(const SkeletonBuild&) = delete;

  int32_t error() const { return error_; }

  void build() {
    RelsWriter root;
    // The root relationships and the content types stay open during the whole walk, because
    // buildSequence adds to the first and buildPage adds overrides to the second.
    root.open = create(kRootRels);
    MemTreeOpenFile* types = create(kContentTypes);
    write(types, std::string(kDeclaration) + "<Types xmlns=\"" + kContentTypesNamespace + "\">\n");
    for (const auto& d : kDefaults)
      write(types, std::string("  <Default Extension=\"") + d[0] + "\" ContentType=\"" + d[1] + "\"/>\n");
    startRels(root);
    buildSequence(root, types);
    write(types, "</Types>\n");
    close(types);
    closeRels(root);
  }

 private:
  bool failed() const { return error_ != DEVERR_NONE; }
  void fail(int32_t error) {
    // Later errors are dropped, so the caller sees the cause and not its consequences.
    if (!failed()) error_ = error;
  }

  MemTreeOpenFile* create(const char* name) {
    if (failed()) return nullptr;
    MemTreeOpenFile* open = nullptr;
    int32_t error = DEVERR_NONE;
    if (!treeOpenFile(DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE, root_, name, &open, &error)) {
      // A refusal that reports no code still has to count as a failure, or the build would carry
      // on as if it had succeeded.
      fail(error ? error : DEVERR_FAILED);
      return nullptr;
    }
    return open;
  }
  void write(MemTreeOpenFile* open, const std::string& text) {
    if (failed() || !open) return;
    int32_t error = DEVERR_NONE;
    if (treeWriteFile(open, static_cast<int32_t>(text.size()), text.data(), &error) < 0) fail(error);
  }
  void close(MemTreeOpenFile*& open) {
    // Runs after a failure too, so files already opened are closed before the tree is freed. The
    // caller's pointer is cleared, which makes a second close harmless.
    if (open) treeCloseFile(open);
    open = nullptr;
  }
  std::string start(const char* element, const char* ns) {
    return std::string(kDeclaration) + "<" + element + " xmlns=\"" + ns + "\">\n";
  }

  void startRels(RelsWriter& rels) { write(rels.open, start("Relationships", kRelationshipsNamespace)); }
  void addRel(RelsWriter& rels, const char* target, const char* type) {
    write(rels.open, "  <Relationship Target=\"" + escaped(target) + "\" Id=\"R" + std::to_string(rels.nextId++) +
                         "\" Type=\"" + type + "\"/>\n");
  }
  void closeRels(RelsWriter& rels) {
    write(rels.open, "</Relationships>\n");
    close(rels.open);
  }

  // Entries keep the indices from 0, though the part names count from 1. Pages are queued before
  // their document's ticket and the job ticket comes last: one document of two pages, all with
  // tickets, gives markup 1, ticket 1, markup 2, ticket 2, document ticket, job ticket.
  void append(const std::string& name, uint32_t document, uint32_t page, XPSRIPPartKind kind) {
    if (failed()) return;
    auto* entry = static_cast<ManagedPartEntry*>(memAlloc(sizeof(ManagedPartEntry), 1, 0));
    char* copy = entry ? memStrDup(name.c_str()) : nullptr;
    if (!copy) {
      memFree(entry);
      return fail(DEVERR_NO_MEMORY);
    }
    entry->name = copy;
    entry->document = static_cast<int32_t>(document);
    entry->page = static_cast<int32_t>(page);
    entry->kind = kind;
    if (list_->tail)
      list_->tail->next = entry;
    else
      list_->head = entry;
    list_->tail = entry;
  }

  void addContentOverride(MemTreeOpenFile* types, const char* name, const char* contentType) {
    if (failed()) return;
    // A font used on two pages gets a relationship in each page's part but one Override for the
    // package; the content type given first stays. Names are compared unescaped and by exact case.
    for (ContentOverrideEntry* e = overrides_; e; e = e->next)
      if (std::strcmp(e->name, name) == 0) return;
    auto* entry = static_cast<ContentOverrideEntry*>(memAlloc(sizeof(ContentOverrideEntry), 1, 0));
    char* copy = entry ? memStrDup(name) : nullptr;
    if (!copy) {
      memFree(entry);
      return fail(DEVERR_NO_MEMORY);
    }
    entry->name = copy;
    entry->next = overrides_;
    overrides_ = entry;
    write(types, "  <Override PartName=\"" + escaped(name) + "\" ContentType=\"" + escaped(contentType) + "\"/>\n");
  }

  void buildSequence(RelsWriter& root, MemTreeOpenFile* types) {
    RelsWriter rels;
    rels.open = create(kSequenceRels);
    startRels(rels);
    MemTreeOpenFile* sequence = create(kSequence);
    write(sequence, start("FixedDocumentSequence", kXpsNamespace));
    // A count of zero is accepted and leaves an empty sequence; only a count without its array is
    // refused.
    if (package_->documentCount > 0 && !package_->documents) fail(DEVERR_NOT_ALLOWED);
    for (uint32_t d = 0; d < package_->documentCount && !failed(); ++d) buildDocument(d, sequence, types);
    // The root points at the sequence, while the job ticket hangs on the sequence's own
    // relationships.
    addRel(root, kSequence, kFixedRepresentation);
    if (package_->hasJobTicket) {
      append(kJobTicket, 0, 0, XPSRIP_PART_JOB_TICKET);
      addRel(rels, kJobTicket, kPrintTicket);
    }
    write(sequence, "</FixedDocumentSequence>\n");
    close(sequence);
    closeRels(rels);
  }

  void buildDocument(uint32_t d, MemTreeOpenFile* sequence, MemTreeOpenFile* types) {
    const XPSRIPDocument& document = package_->documents[d];
    RelsWriter rels;
    rels.open = create(named("/documents/%u/_rels/fixeddocument.fdoc.rels", d + 1).c_str());
    startRels(rels);
    std::string name = named("/documents/%u/fixeddocument.fdoc", d + 1);
    MemTreeOpenFile* fixed = create(name.c_str());
    write(fixed, start("FixedDocument", kXpsNamespace));
    if (document.pageCount > 0 && !document.pages) fail(DEVERR_NOT_ALLOWED);
    for (uint32_t p = 0; p < document.pageCount && !failed(); ++p) buildPage(d, p, fixed, types);
    write(sequence, "  <DocumentReference Source=\"" + escaped(name.c_str()) + "\"/>\n");
    if (document.hasDocumentTicket) {
      // Document tickets share one folder beside the numbered document folders, so the number is
      // in the file name: document index 0 gives /documents/metadata/doc1_pt.xml.
      std::string ticket = named("/documents/metadata/doc%u_pt.xml", d + 1);
      append(ticket, d, 0, XPSRIP_PART_DOCUMENT_TICKET);
      addRel(rels, ticket.c_str(), kPrintTicket);
    }
    write(fixed, "</FixedDocument>\n");
    close(fixed);
    closeRels(rels);
  }

  void buildPage(uint32_t d, uint32_t p, MemTreeOpenFile* fixed, MemTreeOpenFile* types) {
    const XPSRIPPage& page = package_->documents[d].pages[p];
    RelsWriter rels;
    rels.open = create(named("/documents/%u/pages/_rels/%u.fpage.rels", d + 1, p + 1).c_str());
    startRels(rels);
    std::string markup = named("/documents/%u/pages/%u.fpage", d + 1, p + 1);
    // The markup is listed but not created in the tree, so that an open of this name misses the
    // tree and goes to the host.
    append(markup, d, p, XPSRIP_PART_PAGE_MARKUP);
    const XPSRIPResourceList* resources = page.resources;
    // A page without resources must still bring a list with count 0; a null list fails the build.
    if (!resources || (resources->count > 0 && !resources->items)) fail(DEVERR_NOT_ALLOWED);
    // The error test has to come first: after a null list it ends the loop before resources is
    // read.
    for (int32_t r = 0; !failed() && r < resources->count; ++r) {
      const XPSRIPResource& resource = resources->items[r];
      if (!resource.uri || !resource.contentType) {
        fail(DEVERR_NOT_ALLOWED);
        break;
      }
      addRel(rels, resource.uri, kRequiredResource);
      addContentOverride(types, resource.uri, resource.contentType);
    }
    write(fixed, "  <PageContent Source=\"" + escaped(markup.c_str()) + "\"/>\n");
    if (page.hasPageTicket) {
      std::string ticket = named("/documents/%u/metadata/page%u_pt.xml", d + 1, p + 1);
      append(ticket, d, p, XPSRIP_PART_PAGE_TICKET);
      addRel(rels, ticket.c_str(), kPrintTicket);
    }
    closeRels(rels);
  }

  MemTreeNode* root_;
  ManagedPartList* list_;
  const XPSRIPPackage* package_;
  ContentOverrideEntry* overrides_ = nullptr;
  int32_t error_ = DEVERR_NONE;
};

}  // namespace

MemTreeNode* xpsBuildPackage(int32_t* error, ManagedPartList* list) {
  *error = DEVERR_NONE;
  if (!managedPackage || !list) {
    *error = DEVERR_UNAVAILABLE;
    return nullptr;
  }
  MemTreeNode* root = treeNew("XPS", true, nullptr);
  if (!root) {
    *error = DEVERR_NO_MEMORY;
    return nullptr;
  }
  int32_t failure;
  {
    // The inner scope destroys the builder, and with it the override names, before the result is
    // handled; the error is copied out first.
    SkeletonBuild build(root, list, managedPackage);
    build.build();
    failure = build.error();
  }
  if (failure != DEVERR_NONE) {
    // Empties the caller's list as well, including entries it held before the call.
    xpsFreeBuild(root, list);
    *error = failure;
    return nullptr;
  }
  return root;
}

ManagedPartEntry* xpsFindManagedPart(const ManagedPartList* list, const char* name) {
  if (!list || !name) return nullptr;
  // The entry returned still belongs to the list and is valid until xpsFreeBuild.
  for (ManagedPartEntry* e = list->head; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

void xpsFreeBuild(MemTreeNode* tree, ManagedPartList* list) {
  if (list) {
    while (list->head) {
      ManagedPartEntry* next = list->head->next;
      memFree(list->head->name);
      memFree(list->head);
      list->head = next;
    }
    // Without this a later append would link its entry to a freed tail.
    list->tail = nullptr;
  }
  if (tree) treeFree(tree, true);
}
