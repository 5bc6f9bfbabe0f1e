// Page drawing with MuPDF: a checked package opened once per job, each page
// drawn by a draw device onto the RGB surface the core keeps. Every thread
// that draws has its own MuPDF context, made on its first page and kept
// until the thread ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct fz_document;

namespace kxdraw {

// Where a page's pixels go: 3 bytes a pixel (R, G, B), `stride` bytes a
// line, already painted white. Nothing outside width × 3 of a line is
// written.
struct Surface {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  size_t stride = 0;
};

// How a page meets its surface: scaled from 1/96 inch to the resolution,
// turned clockwise by `turn` degrees (0, 90, 180 or 270) with the turned
// page's top-left corner at the surface's. The page's size (1/96 inch) is
// the FixedPage's own, which MuPDF keeps only in whole units.
struct Placement {
  double xdpi = 300, ydpi = 300;
  int turn = 0;
  double width = 0, height = 0;
};

// Used on the thread that opened it.
class Document {
 public:
  Document() = default;
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Opens the package file. False with MuPDF's reason.
  bool open(const std::string& path, std::string& error);
  // The pages of every fixed document, in order.
  int pageCount() const { return pages_; }
  // Loads page `index` (from 0) and draws it. False with MuPDF's reason and
  // whether the page could not be read (else it could not be drawn);
  // `warnings` gets what MuPDF said of the page it drew only in part.
  bool draw(int index, const Surface& surface, const Placement& placement, std::string& error, bool& unreadable,
            std::vector<std::string>& warnings);

 private:
  fz_document* doc_ = nullptr;
  int pages_ = 0;
};

}  // namespace kxdraw
