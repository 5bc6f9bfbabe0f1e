// qvsamples: writes the demo's small XPS jobs into a folder.
//
//   qvsamples OUTDIR [FONT.ttf]
//
// text.xps     one page of text in an embedded, obfuscated font
// vector.xps   three pages of paths; page tickets ask for a mirror image,
//              nothing, and a reverse image
// image.xps    one page with an image; its document ticket asks for a mirror
//              image; a thumbnail and core properties (parts no filter knows)
// mixed.xps    two documents of text, paths and images, some pages with
//              tickets, one page stored in interleaved pieces, a thumbnail
// booklet.xps  eight pages numbered large; the job ticket asks for a
//              booklet with short-edge duplex
//
// The font is DejaVu Sans unless another is named.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "producer_samples.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFontName[] = "/Resources/6F3B1C2A-94D7-4E15-8A60-2B7C9D0E1F34.odttf";
constexpr char kFontType[] = "application/vnd.ms-package.obfuscated-opentype";
constexpr char kImageName[] = "/Resources/gradient.png";
constexpr char kThumbnailName[] = "/Metadata/thumbnail.png";
constexpr char kThumbnailRel[] = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
constexpr char kCoreName[] = "/docProps/core.xml";
constexpr char kCoreType[] = "application/vnd.openxmlformats-package.core-properties+xml";
constexpr char kCoreRel[] = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// US Letter in 1/96 inch.
constexpr double kWidth = 816, kHeight = 1056;

std::string PngChunk(const char* type, const std::string& data) {
  std::string chunk;
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(n >> shift));
  std::string body = std::string(type, 4) + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  chunk += body;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(crc >> shift));
  return chunk;
}

// An RGB PNG of a colour gradient.
bool GradientPng(unsigned width, unsigned height, std::string* png) {
  std::string raw;
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (unsigned x = 0; x < width; ++x) {
      raw.push_back(static_cast<char>(255 * x / (width - 1)));
      raw.push_back(static_cast<char>(255 * y / (height - 1)));
      raw.push_back(static_cast<char>(255 - 255 * x / (width - 1)));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    return false;
  packed.resize(packedSize);
  std::string header;
  for (unsigned v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(v >> shift));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  *png = std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", packed) +
         PngChunk("IEND", "");
  return true;
}

std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
}
const std::string kMirrorWidth = Feature("psk:PageMirrorImage", "psk:MirrorImageWidth");
const std::string kReverseOn = Feature("qnpsk:PageReverseImage", "qnpsk:On");

std::string Text(double x, double y, double size, const std::string& text) {
  char head[256];
  std::snprintf(head, sizeof head,
                "<Glyphs Fill=\"#FF202020\" FontUri=\"%s\" FontRenderingEmSize=\"%g\" OriginX=\"%g\" OriginY=\"%g\" "
                "UnicodeString=\"",
                kFontName, size, x, y);
  return head + text + "\"/>";
}

// A title line, a box with a diagonal and an arrow pointing right, so that
// a mirrored or turned page shows at once.
std::string Drawing(const std::string& title) {
  return "<Path Data=\"M 96,96 L 720,96 L 720,960 L 96,960 Z\" Stroke=\"#FF1F4E79\" StrokeThickness=\"4\"/>"
         "<Path Data=\"M 96,960 L 720,96\" Stroke=\"#FFC00000\" StrokeThickness=\"2\"/>"
         "<Path Data=\"M 160,520 L 560,520 L 560,460 L 680,560 L 560,660 L 560,600 L 160,600 Z\" "
         "Fill=\"#FF70AD47\"/>" +
         Text(120, 160, 36, title);
}

std::string Image(double x, double y, double w, double h) {
  char path[512];
  std::snprintf(path, sizeof path,
                "<Path Data=\"M %g,%g L %g,%g L %g,%g L %g,%g Z\"><Path.Fill><ImageBrush ImageSource=\"%s\" "
                "Viewbox=\"0,0,96,64\" ViewboxUnits=\"Absolute\" Viewport=\"%g,%g,%g,%g\" "
                "ViewportUnits=\"Absolute\"/></Path.Fill></Path>",
                x, y, x + w, y, x + w, y + h, x, y + h, kImageName, x, y, w, h);
  return path;
}

XpsBuildPage Page(const std::string& body, const std::string& ticketFeatures, std::vector<std::string> resources,
                  bool ticket = true) {
  XpsBuildPage p;
  p.markup = XpsPageMarkup(kWidth, kHeight, body);
  if (ticket) p.ticket = XpsTicket(ticketFeatures);
  p.resources = std::move(resources);
  return p;
}

struct Assets {
  std::string font, image, thumbnail;
};

XpsBuildPart FontPart(const Assets& a) { return {kFontName, kFontType, a.font, true, ""}; }
XpsBuildPart ImagePart(const Assets& a) { return {kImageName, "image/png", a.image, false, ""}; }
XpsBuildPart ThumbnailPart(const Assets& a) { return {kThumbnailName, "image/png", a.thumbnail, false, kThumbnailRel}; }
XpsBuildPart CorePart() {
  return {kCoreName, kCoreType,
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><cp:coreProperties "
          "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Pipeline sample</dc:title>"
          "<dc:creator>qvsamples</dc:creator></cp:coreProperties>",
          false, kCoreRel};
}

XpsBuildJob TextJob(const Assets& a) {
  XpsBuildJob job;
  job.resources = {FontPart(a)};
  XpsBuildDocument d;
  d.pages = {Page(Text(96, 160, 40, "KR-7300ZE series") + Text(96, 240, 20, "Text in an embedded font.") +
                      Text(96, 280, 20, "Printed through the XPS filter pipeline &amp; its filters."),
                  "", {kFontName}, false)};
  job.documents = {d};
  return job;
}

XpsBuildJob VectorJob(const Assets& a) {
  XpsBuildJob job;
  job.resources = {FontPart(a)};
  job.jobTicket = XpsTicket("");
  XpsBuildDocument d;
  d.pages = {Page(Drawing("Page 1: mirror image"), kMirrorWidth, {kFontName}),
             Page(Drawing("Page 2: as it is"), "", {kFontName}, false),
             Page(Drawing("Page 3: reverse image"), kReverseOn, {kFontName})};
  job.documents = {d};
  return job;
}

XpsBuildJob ImageJob(const Assets& a) {
  XpsBuildJob job;
  job.resources = {FontPart(a), ImagePart(a)};
  job.extras = {ThumbnailPart(a), CorePart()};
  XpsBuildDocument d;
  d.ticket = XpsTicket(kMirrorWidth);
  d.pages = {Page(Text(96, 140, 28, "An image, mirrored by its document's ticket") + Image(96, 200, 576, 384),
                  "", {kFontName, kImageName}, false)};
  job.documents = {d};
  return job;
}

XpsBuildJob MixedJob(const Assets& a) {
  XpsBuildJob job;
  job.resources = {FontPart(a), ImagePart(a)};
  job.extras = {ThumbnailPart(a)};
  job.jobTicket = XpsTicket("");
  XpsBuildDocument d1, d2;
  d1.pages = {Page(Drawing("Document 1, page 1"), "", {kFontName}, false),
              Page(Drawing("Document 1, page 2: mirror") + Image(200, 700, 192, 128), kMirrorWidth,
                   {kFontName, kImageName}),
              Page(Text(96, 160, 28, "Document 1, page 3: stored in pieces") + Image(96, 240, 384, 256), "",
                   {kFontName, kImageName}, false)};
  d1.pages[2].pieces = 3;
  d2.ticket = XpsTicket(kReverseOn);
  d2.pages = {Page(Drawing("Document 2, page 1: reverse"), "", {kFontName}, false),
              Page(Drawing("Document 2, page 2: reverse and mirror"), kMirrorWidth, {kFontName}),
              Page(Drawing("Document 2, page 3: its own ticket turns reverse off"),
                   Feature("qnpsk:PageReverseImage", "qnpsk:Off"), {kFontName})};
  job.documents = {d1, d2};
  return job;
}

XpsBuildJob BookletJob(const Assets& a) {
  XpsBuildJob job;
  job.resources = {FontPart(a)};
  job.jobTicket = XpsTicket(Feature("psk:JobBindAllDocuments", "psk:Booklet") +
                            Feature("psk:JobDuplexAllDocumentsContiguously", "psk:TwoSidedShortEdge"));
  XpsBuildDocument d;
  for (int n = 1; n <= 8; ++n)
    d.pages.push_back(Page("<Path Data=\"M 96,96 L 720,96 L 720,960 L 96,960 Z\" Stroke=\"#FF1F4E79\" "
                           "StrokeThickness=\"4\"/>" +
                               Text(260, 700, 480, std::to_string(n)) + Text(120, 160, 28, "Booklet page"),
                           "", {kFontName}, false));
  job.documents = {d};
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qvsamples OUTDIR [FONT.ttf]\n");
    return 2;
  }
  fs::path out = argv[1];
  std::string fontPath = argc == 3 ? argv[2] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  Assets assets;
  std::ifstream font(fontPath, std::ios::binary);
  if (font) assets.font.assign(std::istreambuf_iterator<char>(font), {});
  if (assets.font.size() < 32) {  // an obfuscated font needs its first 32 bytes
    std::fprintf(stderr, "qvsamples: cannot read the font %s\n", fontPath.c_str());
    return 1;
  }
  if (!GradientPng(96, 64, &assets.image) || !GradientPng(24, 32, &assets.thumbnail)) {
    std::fprintf(stderr, "qvsamples: cannot make the images\n");
    return 1;
  }
  std::error_code ec;
  fs::create_directories(out, ec);
  struct Sample {
    const char* name;
    XpsBuildJob job;
  } samples[] = {{"text.xps", TextJob(assets)},
                 {"vector.xps", VectorJob(assets)},
                 {"image.xps", ImageJob(assets)},
                 {"mixed.xps", MixedJob(assets)},
                 {"booklet.xps", BookletJob(assets)}};
  std::vector<std::pair<std::string, XpsBuildJob>> all;
  for (const Sample& s : samples) all.emplace_back(s.name, s.job);
  std::vector<std::pair<std::string, XpsBuildJob>> producers;
  std::string producerError;
  if (!ProducerJobs({assets.font, assets.image}, &producers, &producerError)) {
    std::fprintf(stderr, "qvsamples: %s\n", producerError.c_str());
    return 1;
  }
  all.insert(all.end(), producers.begin(), producers.end());
  for (const auto& [name, job] : all) {
    std::string error;
    fs::path target = out / name, partial = out / (name + ".partial");
    if (!WriteXpsPackage(partial.string(), job, &error)) {
      fs::remove(partial, ec);
      std::fprintf(stderr, "qvsamples: %s\n", error.c_str());
      return 1;
    }
    fs::rename(partial, target, ec);
    if (ec) {
      std::fprintf(stderr, "qvsamples: cannot write %s: %s\n", target.c_str(), ec.message().c_str());
      return 1;
    }
    std::printf("%s\n", target.c_str());
  }
  return 0;
}
