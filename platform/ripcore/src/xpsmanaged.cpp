// Packages on the front end's managed-package device. Its listing holds only
// the structural parts the front end wrote; every other part is fetched by
// name from the host, which learns from the order of the opens which page a
// part belongs to. So the parts are read by name, following the
// relationships: the content types and root relationships, the document
// sequence and its relationships (the job ticket), each fixed document and
// its relationships (its ticket), and for each page its markup, its
// relationships, its ticket and its resources. A part without a
// relationships part has no relationships. Each part is read to its end
// (a host's part gives its extent for either dev_bytes reason, so the count
// left is never asked), closed, and stored in a temporary ZIP file that the
// job then checks and renders as any other package.
#include <zip.h>

#include <set>

#include "xpsjob.h"

namespace kxjob {
namespace {

class Gather {
 public:
  Gather(kxps::Interp& in, kxcore::Mount* mount, void* zip) : in_(in), dev_(&mount->device), zip_(zip) {}

  // Fetches a part into the ZIP file (once per part), its text into *keep
  // when given. False with the refusal set when it cannot be had. With
  // `present` the part is optional: *present says whether it was fetched.
  bool fetch(const std::string& name, std::string* keep = nullptr, bool* present = nullptr) {
    if (present) *present = false;
    size_t start = name.find_first_not_of('/');
    if (start == std::string::npos) return refuse("part without a name", name);
    if (!fetched_.insert(kxzip::partKey(name)).second) return true;
    int32_t d = dev_->type->dev_open(dev_, name.c_str(), KX_OPEN_READ);
    if (d < 0 && present) return true;
    if (d < 0) return refuse("part cannot be opened", name);
    int copied = copyIntoZip(dev_, d, zip_, name.substr(start), keep);
    int32_t closed = dev_->type->dev_close(dev_, d);
    if (copied < 0) return refuse("part cannot be read", name);
    if (copied == 0) in_.fail("ioerror");
    if (closed < 0) return refuse("part cannot be closed", name);
    if (present) *present = true;
    return true;
  }

  // The targets of a part's relationships of each type, its relationships
  // part fetched on the way (none when it has no such part).
  bool related(const std::string& part, std::initializer_list<std::pair<const char*, std::vector<std::string>*>> types) {
    std::string rels = kxxps::relationshipsPartOf(part), text;
    bool present = false;
    if (!fetch(rels, &text, &present)) return false;
    if (!present) return true;
    for (auto& [type, targets] : types)
      if (!kxxps::relationshipTargets(text, part, type, *targets))
        return refuse("relationships cut or not well-formed", rels);
    return true;
  }

  // A part's tickets (one at most is used).
  bool tickets(const std::string& part) {
    std::vector<std::string> targets;
    if (!related(part, {{kxxps::kPrintTicketRelationship, &targets}})) return false;
    for (const std::string& t : targets)
      if (!fetch(t)) return false;
    return true;
  }

  // A markup part and the Source of its children of one kind.
  bool markup(const std::string& part, const char* element, std::vector<std::string>& sources) {
    std::string text;
    if (!fetch(part, &text)) return false;
    if (!kxxps::markupSources(text, part, element, sources)) return refuse("markup cut or not well-formed", part);
    return true;
  }

  bool page(const std::string& name) {
    if (!fetch(name)) return false;
    std::vector<std::string> tickets, resources;
    if (!related(name, {{kxxps::kPrintTicketRelationship, &tickets}, {kxxps::kRequiredResource, &resources}}))
      return false;
    for (const std::string& t : tickets)
      if (!fetch(t)) return false;
    for (const std::string& r : resources)
      if (!fetch(r)) return false;
    return true;
  }

  bool run() {
    if (!fetch("/[Content_Types].xml")) return false;
    std::vector<std::string> sequences;
    if (!related("/", {{kxxps::kFixedRepresentation, &sequences}})) return false;
    if (sequences.empty()) return refuse("no fixed document sequence", "/_rels/.rels");
    const std::string& sequence = sequences.front();
    std::vector<std::string> documents;
    if (!markup(sequence, "DocumentReference", documents) || !tickets(sequence)) return false;
    for (const std::string& document : documents) {
      std::vector<std::string> pages;
      if (!markup(document, "PageContent", pages) || !tickets(document)) return false;
      for (const std::string& p : pages)
        if (!page(p)) return false;
    }
    return true;
  }

  const kxxps::Refusal& refusal() const { return refusal_; }

 private:
  bool refuse(const char* reason, const std::string& part) {
    refusal_ = kxxps::Refusal{reason, part};
    return false;
  }

  kxps::Interp& in_;
  KxDevice* dev_;
  void* zip_;
  std::set<std::string> fetched_;
  kxxps::Refusal refusal_;
};

}  // namespace

bool gatherPackage(kxps::Interp& in, kxcore::Mount* mount, Package& package) {
  FILE* probe = createTempFile(package.path);
  if (!probe) in.fail("ioerror");
  std::fclose(probe);
  zipFile zf = zipOpen64(package.path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) in.fail("ioerror");
  Gather gather(in, mount, zf);
  bool gathered;
  try {
    gathered = gather.run();
  } catch (...) {
    zipClose(zf, nullptr);
    throw;
  }
  if (zipClose(zf, nullptr) != ZIP_OK && gathered) in.fail("ioerror");
  if (!gathered) {
    refuse(in, gather.refusal());
    return false;
  }
  checkArchive(package, mount->name);
  return true;
}

}  // namespace kxjob
