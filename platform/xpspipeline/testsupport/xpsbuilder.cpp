// Small XPS packages written with minizip.
#include "xpspipeline/xpsbuilder.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdio>
#include <set>

namespace {

// Writes packages through minizip one entry after another, and reads the entries of a ZIP back
// into memory. WriteXpsPackage goes through the job once: extras and resources first, then each
// document with its pages. On the way it gathers the sequence, the package relationships and the
// content types as text, and writes them at the end when they are complete. Part names are
// absolute in the markup and lose their leading slash as entry names. The first failed step ends
// the writing with a message.
constexpr const char* kRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kXpsRel = "http://schemas.microsoft.com/xps/2005/06/";

// Owns the minizip handle. Only Close() reports whether the ZIP directory was written; the
// destructor closes without a result and is there for the early returns.
class Zip {
 public:
  explicit Zip(const std::string& path) : m_zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}
  ~Zip() {
    if (m_zip) zipClose(m_zip, nullptr);
  }
  bool ok() const { return m_zip != nullptr; }
  bool Add(const std::string& name, const std::string& bytes) {
    zip_fileinfo info{};
    info.tmz_date.tm_mday = 1;  // 1980-01-01, 00:00: a date of zero (day 0) is no date
    info.tmz_date.tm_year = 1980;
    // Deflate at level 6; the last argument leaves ZIP64 off for the entry, so its size has to
    // stay below 4 GB.
    if (zipOpenNewFileInZip64(m_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0) != ZIP_OK)
      return false;
    bool ok = zipWriteInFileInZip(m_zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    // The entry is closed even when the write failed, so the archive is not left with an open
    // entry; the write's result is combined afterwards.
    return zipCloseFileInZip(m_zip) == ZIP_OK && ok;
  }
  bool Close() {
    bool ok = zipClose(m_zip, nullptr) == ZIP_OK;
    // Keeps the destructor from closing the same handle again.
    m_zip = nullptr;
    return ok;
  }

 private:
  zipFile m_zip;
};

// Ids are R1, R2 and so on in list order, which makes them unique within the part.
std::string Rels(const std::vector<std::pair<std::string, std::string>>& typeAndTarget) {
  std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships xmlns=\"" + std::string(kRels) + "\">";
  int n = 0;
  for (const auto& [type, target] : typeAndTarget)
    x += "<Relationship Id=\"R" + std::to_string(++n) + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
  return x + "</Relationships>";
}

std::string RelsName(const std::string& part) {
  size_t slash = part.rfind('/');
  // For "/Documents/1/Pages/1.fpage" the last slash is at 18, so the 18 characters from position 1
  // give "Documents/1/Pages/" and the result is "Documents/1/Pages/_rels/1.fpage.rels".
  return part.substr(1, slash) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Takes the file name up to its first dot, drops dashes and braces and needs exactly 32 characters
// to remain. Each pair becomes one key byte in the order written: a name starting "0A1B" gives
// key[0] = 0x0A and key[1] = 0x1B.
bool FontKey(const std::string& name, unsigned char key[16]) {
  size_t slash = name.rfind('/');
  std::string file = name.substr(slash + 1);
  file = file.substr(0, file.find('.'));
  std::string hex;
  for (char c : file)
    if (c != '-' && c != '{' && c != '}') hex.push_back(c);
  if (hex.size() != 32) return false;
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return true;
}

}  // namespace

std::string XpsPageMarkup(double width, double height, const std::string& body) {
  char head[200];
  // %g writes at most six significant digits and no trailing zeros: 816 stays "816", while
  // 1056.1234 becomes "1056.12".
  std::snprintf(head, sizeof head,
                "<FixedPage Width=\"%g\" Height=\"%g\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                "xml:lang=\"en-US\">",
                width, height);
  return std::string(head) + body + "</FixedPage>";
}

std::string XpsTicket(const std::string& features) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:qnpsk=\"http://schemas.quendel.example/kpx/printing/2006/11/printschemakeywords\" version=\"1\">" +
         features + "</psf:PrintTicket>";
}

bool WriteXpsPackage(const std::string& path, const XpsBuildJob& job, std::string* error) {
  Zip zip(path);
  if (!zip.ok()) {
    *error = "cannot create " + path;
    return false;
  }
  std::string types =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/>"
      "<Override PartName=\"/FixedDocumentSequence.fdseq\" "
      "ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>";
  auto fail = [&](const std::string& what) {
    *error = "cannot write " + what;
    return false;
  };
  std::vector<std::pair<std::string, std::string>> root = {
      {std::string(kXpsRel) + "fixedrepresentation", "/FixedDocumentSequence.fdseq"}};
  for (const auto& e : job.extras) {
    // A part gets its content type by an override of its own, so its extension need not be among
    // the defaults.
    if (!zip.Add(e.name.substr(1), e.bytes)) return fail(e.name);
    types += "<Override PartName=\"" + e.name + "\" ContentType=\"" + e.contentType + "\"/>";
    if (!e.rootRelationship.empty()) root.push_back({e.rootRelationship, e.name});
  }
  for (const auto& r : job.resources) {
    std::string bytes = r.bytes;
    if (r.obfuscate) {
      unsigned char key[16];
      if (!FontKey(r.name, key)) return fail(r.name + " (not a GUID name)");
      // XORs the first 32 bytes with the key read backwards, twice over: byte 0 uses key[15], byte
      // 15 uses key[0], and byte 16 starts again at key[15]. A shorter font is changed only as far
      // as it goes, and the same step applied again restores the bytes.
      for (size_t i = 0; i < 32 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[15 - i % 16]);
    }
    if (!zip.Add(r.name.substr(1), bytes)) return fail(r.name);
    types += "<Override PartName=\"" + r.name + "\" ContentType=\"" + r.contentType + "\"/>";
  }
  std::string seq = "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  // A generator takes precedence: the job then has one document, and the documents list and its
  // tickets are not used.
  size_t documents = job.generator ? 1 : job.documents.size();
  for (size_t d = 0; d < documents; ++d) {
    std::string dir = "/Documents/" + std::to_string(d + 1);
    std::string docName = dir + "/FixedDocument.fdoc";
    seq += "<DocumentReference Source=\"" + docName + "\"/>";
    std::string doc = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
    size_t pages = job.generator ? job.generatedPages : job.documents[d].pages.size();
    for (size_t p = 0; p < pages; ++p) {
      // The generator is called once per page in ascending order, and its page lives only for this
      // turn, so a long job does not hold all its markup at once.
      XpsBuildPage page = job.generator ? job.generator(p) : job.documents[d].pages[p];
      std::string pageName = dir + "/Pages/" + std::to_string(p + 1) + ".fpage";
      doc += "<PageContent Source=\"Pages/" + std::to_string(p + 1) + ".fpage\"/>";
      std::vector<std::pair<std::string, std::string>> rels;
      if (!page.ticket.empty()) {
        std::string ticketName = dir + "/Pages/" + std::to_string(p + 1) + "_PT.xml";
        if (!zip.Add(ticketName.substr(1), page.ticket)) return fail(ticketName);
        rels.push_back({std::string(kXpsRel) + "printticket", ticketName});
      }
      for (const auto& r : page.resources) rels.push_back({std::string(kXpsRel) + "required-resource", r});
      if (page.pieces > 1) {
        // Rounds up so that the pieces cover the whole markup: 10 bytes in 4 pieces give a step of
        // 3 and pieces of 3, 3, 3 and 1.
        size_t step = (page.markup.size() + page.pieces - 1) / page.pieces;
        for (int i = 0; i < page.pieces; ++i) {
          std::string piece = pageName.substr(1) + "/[" + std::to_string(i) + "]" +
                              (i + 1 == page.pieces ? ".last.piece" : ".piece");
          // Short markup can run out early: 5 bytes in 4 pieces have a step of 2, and the last
          // piece would start at 6. min holds the start at 5, which gives an empty piece, where
          // substr would throw for a start past the end.
          std::string bytes = page.markup.substr(std::min(page.markup.size(), i * step), step);
          if (!zip.Add(piece, bytes)) return fail(piece);
        }
      } else if (!zip.Add(pageName.substr(1), page.markup)) {
        return fail(pageName);
      }
      // A page with neither ticket nor resources gets no relationships part.
      if (!rels.empty() && !zip.Add(RelsName(pageName), Rels(rels))) return fail(pageName + " relationships");
    }
    doc += "</FixedDocument>";
    if (!zip.Add(docName.substr(1), doc)) return fail(docName);
    types += "<Override PartName=\"" + docName + "\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>";
    if (!job.generator && !job.documents[d].ticket.empty()) {
      std::string t = dir + "/Document_PT.xml";
      if (!zip.Add(t.substr(1), job.documents[d].ticket) ||
          !zip.Add(RelsName(docName), Rels({{std::string(kXpsRel) + "printticket", t}})))
        return fail(t);
    }
  }
  seq += "</FixedDocumentSequence>";
  if (!zip.Add("FixedDocumentSequence.fdseq", seq)) return fail("the sequence");
  if (!job.jobTicket.empty() &&
      (!zip.Add("Job_PT.xml", job.jobTicket) ||
       !zip.Add("_rels/FixedDocumentSequence.fdseq.rels", Rels({{std::string(kXpsRel) + "printticket", "/Job_PT.xml"}}))))
    return fail("the job ticket");
  if (!zip.Add("_rels/.rels", Rels(root))) return fail("the package relationships");
  types += "</Types>";
  // Comes last because each document adds an override while it is written.
  if (!zip.Add("[Content_Types].xml", types)) return fail("the content types");
  if (!zip.Close()) return fail(path);
  return true;
}

bool WriteZipEntries(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     std::string* error) {
  Zip zip(path);
  bool ok = zip.ok();
  // After the first failure the remaining entries are skipped, and the destructor closes the file.
  for (const auto& [name, bytes] : entries) ok = ok && zip.Add(name, bytes);
  ok = ok && zip.Close();
  if (!ok) *error = "cannot write " + path;
  return ok;
}

bool ReadZipEntries(const std::string& path, std::vector<std::pair<std::string, std::string>>* entries,
                    std::string* error) {
  entries->clear();
  unzFile z = unzOpen64(path.c_str());
  if (!z) {
    *error = "not a ZIP file: " + path;
    return false;
  }
  bool ok = true;
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK && ok; rc = unzGoToNextFile(z)) {
    char name[1024];
    unz_file_info64 info;
    ok = unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
         unzOpenCurrentFile(z) == UNZ_OK;
    std::string bytes;
    char buffer[65536];
    int got;
    while (ok && (got = unzReadCurrentFile(z, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    // minizip compares the checksum when an entry that was read to its end is closed, so damaged
    // data can show up only here.
    ok = ok && unzCloseCurrentFile(z) == UNZ_OK;
    if (ok) entries->push_back({name, bytes});
  }
  unzClose(z);
  // The entries read before the damaged one remain in the list.
  if (!ok) *error = "damaged ZIP file: " + path;
  return ok;
}
