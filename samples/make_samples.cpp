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
// layout.xps   four A4 pages, each filled with its own colour, with a black
//              square, its number in an embedded font and an image, the
//              font and image named relative to the page (the layout
//              filter's sample; samples/tickets/ holds its job tickets)
// watermark.xps  two pages whose job ticket asks for a transparent outline
//              text watermark and a footer with the date, the time and the
//              user's name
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

// Builds one PNG chunk: a four-byte big-endian length, the type, the data and a CRC. type must
// point to at least four characters. An empty IEND comes out as 12 bytes: four zeros, the type and
// four CRC bytes.
std::string PngChunk(const char* type, const std::string& data) {
  std::string chunk;
  // The length counts the data alone, so the 13 bytes of IHDR are written as 00 00 00 0D.
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(n >> shift));
  std::string body = std::string(type, 4) + data;
  // The CRC covers the type as well as the data but not the length. That is why the two are joined
  // in body first.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  chunk += body;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>(crc >> shift));
  return chunk;
}

// An RGB PNG of a colour gradient.
bool GradientPng(unsigned width, unsigned height, std::string* png) {
  // Each row takes 1 + 3 * width bytes, the first being its filter type. At 96 by 64 that makes 64
  // * 289 = 18496 bytes before compression.
  std::string raw;
  for (unsigned y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (unsigned x = 0; x < width; ++x) {
      // Red rises from left to right, green from top to bottom, and blue falls as red rises.
      // Dividing by width - 1 and height - 1 lets the last column and row reach 255, but both
      // sizes must be at least 2. With width 96, x = 47 gives red 126 and blue 129.
      raw.push_back(static_cast<char>(255 * x / (width - 1)));
      raw.push_back(static_cast<char>(255 * y / (height - 1)));
      raw.push_back(static_cast<char>(255 - 255 * x / (width - 1)));
    }
  }
  // packedSize goes into compress as the capacity of the buffer and comes back as the number of
  // bytes used.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    return false;
  // Cuts off the unused tail, which would otherwise be stored in IDAT after the end of the zlib
  // stream.
  packed.resize(packedSize);
  std::string header;
  for (unsigned v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(v >> shift));
  // The explicit length 5 is needed because the literal contains zero bytes, at which a plain
  // string conversion would stop. With the two sizes, IHDR reaches its 13 bytes.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  *png = std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", packed) +
         PngChunk("IEND", "");
  return true;
}

// Returns a bare fragment that declares no namespaces, so the ticket around it must bind psf and
// the prefixes used in name and option. Both arguments go in unescaped.
std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
}
const std::string kMirrorWidth = Feature("psk:PageMirrorImage", "psk:MirrorImageWidth");
const std::string kReverseOn = Feature("qnpsk:PageReverseImage", "qnpsk:On");

// Returns one Glyphs element, with x and y as the left end of the baseline. The text goes in
// unescaped, so callers write markup characters as entities, as TextJob does with &amp;. A page
// that uses it must list kFontName among its resources.
std::string Text(double x, double y, double size, const std::string& text) {
  char head[256];
  std::snprintf(head, sizeof head,
                "<Glyphs Fill=\"#FF202020\" FontUri=\"%s\" FontRenderingEmSize=\"%g\" OriginX=\"%g\" OriginY=\"%g\" "
                "UnicodeString=\"",
                kFontName, size, x, y);
  // The text is appended after formatting, so its length is not bound by head and a percent sign
  // in it is not read as a conversion.
  return head + text + "\"/>";
}

// A title line, a box with a diagonal and an arrow pointing right, so that
// a mirrored or turned page shows at once.
std::string Drawing(const std::string& title) {
  // The box leaves one inch on each side of the Letter page: 816 - 96 = 720 and 1056 - 96 = 960.
  // Later elements paint over earlier ones, so the arrow covers part of the diagonal.
  return "<Path Data=\"M 96,96 L 720,96 L 720,960 L 96,960 Z\" Stroke=\"#FF1F4E79\" StrokeThickness=\"4\"/>"
         "<Path Data=\"M 96,960 L 720,96\" Stroke=\"#FFC00000\" StrokeThickness=\"2\"/>"
         "<Path Data=\"M 160,520 L 560,520 L 560,460 L 680,560 L 560,660 L 560,600 L 160,600 Z\" "
         "Fill=\"#FF70AD47\"/>" +
         Text(120, 160, 36, title);
}

// Returns a rectangle filled with the gradient. Path and Viewport describe the same rectangle, so
// the image fills it once. Viewbox takes in the whole picture because the PNG is 96 by 64 pixels
// and states no resolution, which XPS reads as 96 dpi. A width and height in the ratio 3:2 avoid
// distortion.
std::string Image(double x, double y, double w, double h) {
  char path[512];
  std::snprintf(path, sizeof path,
                "<Path Data=\"M %g,%g L %g,%g L %g,%g L %g,%g Z\"><Path.Fill><ImageBrush ImageSource=\"%s\" "
                "Viewbox=\"0,0,96,64\" ViewboxUnits=\"Absolute\" Viewport=\"%g,%g,%g,%g\" "
                "ViewportUnits=\"Absolute\"/></Path.Fill></Path>",
                x, y, x + w, y, x + w, y + h, x, y + h, kImageName, x, y, w, h);
  return path;
}

// Wraps body as a Letter page. resources must name the parts the markup refers to, and the job
// must supply parts under those same names.
XpsBuildPage Page(const std::string& body, const std::string& ticketFeatures, std::vector<std::string> resources,
                  bool ticket = true) {
  XpsBuildPage p;
  p.markup = XpsPageMarkup(kWidth, kHeight, body);
  // With ticket false, ticketFeatures is ignored and p.ticket keeps its default value.
  if (ticket) p.ticket = XpsTicket(ticketFeatures);
  p.resources = std::move(resources);
  return p;
}

struct Assets {
  std::string font, image, thumbnail;
};

XpsBuildPart FontPart(const Assets& a) { return {kFontName, kFontType, a.font, true, ""}; }
XpsBuildPart ImagePart(const Assets& a) { return {kImageName, "image/png", a.image, false, ""}; }
// Unlike the font and the image, this part and the core properties carry a relationship type. They
// go into a job's extras, since no page refers to them.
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
  // No ticket is set at any level of this job.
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
  // The two requests sit on separate pages with a page without a ticket between them, so a setting
  // carried over from page 1 would show on page 2.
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
  // The request is made at document level and the page has no ticket of its own, so the mirror
  // image has to be inherited. The image is 576 by 384, six times its 96 by 64 Viewbox.
  d.ticket = XpsTicket(kMirrorWidth);
  d.pages = {Page(Text(96, 140, 28, "An image, mirrored by its document's ticket") + Image(96, 200, 576, 384),
                  "", {kFontName, kImageName}, false)};
  job.documents = {d};
  return job;
}

// The watermark as a ticket carries it: the feature with its three
// switches and the data property.
std::string WatermarkFeatures(const std::string& text) {
  // Wraps one value as a typed property. The xsi and xsd prefixes must be bound by the surrounding
  // ticket, and v is inserted unescaped.
  auto value = [](const char* name, const char* type, const std::string& v) {
    return std::string("<psf:Property name=\"qnpsk:") + name + "\"><psf:Value xsi:type=\"xsd:" + type + "\">" + v +
           "</psf:Value></psf:Property>";
  };
  // The three switches are nested inside the PageWatermark feature, after its own option, while
  // the data property follows as a sibling. Numbers are written in decimal, so the colour 0x1F4E79
  // becomes 2051705.
  return "<psf:Feature name=\"psk:PageWatermark\"><psf:Option name=\"qnpsk:On\"/>" +
         Feature("qnpsk:Transparent", "qnpsk:On") + Feature("qnpsk:PrintWatermark", "qnpsk:AllPages") +
         Feature("qnpsk:OutlineTxt", "qnpsk:On") + "</psf:Feature><psf:Property name=\"qnpsk:PageWatermarkData\">" +
         value("Title", "string", "Sample") + value("PostionX", "integer", "0") + value("PostionY", "integer", "0") +
         value("FontColor", "integer", std::to_string(0x1F4E79)) + value("FontSize", "integer", "96") +
         value("Text", "string", text) + value("Angle", "integer", "45") + value("FontName", "string", "Arial") +
         value("FontItalicStyle", "integer", "0") + value("FontBoldStyle", "integer", "1") +
         value("Filename", "string", "") + value("FilenameBk", "string", "") + value("Scaling", "integer", "100") +
         value("SubData", "integer", "0") + value("CustomPrint", "string", "") + "</psf:Property>";
}

// A footer at the bottom right: the date (Type1), the time (Type4) and the
// user's name, in 11-point Arial.
std::string FooterFeatures() {
  auto value = [](const char* type, const std::string& v) {
    return std::string("<psf:Value xsi:type=\"xsd:") + type + "\">" + v + "</psf:Value>";
  };
  // Builds a feature whose option holds two scored properties, a pattern and a string of field
  // letters. The pattern is stored as text and not formatted here. Pattern and letters correspond
  // in number: four conversions for "wdMy" and three for "Hma".
  auto format = [&](const char* feature, const char* option, const char* pattern, const char* fields) {
    return std::string("<psf:Feature name=\"qnpsk:") + feature + "\"><psf:Option name=\"qnpsk:" + option + "\">" +
           "<psf:ScoredProperty name=\"qnpsk:StringFormat\">" + value("string", pattern) + "</psf:ScoredProperty>" +
           "<psf:ScoredProperty name=\"qnpsk:DataFormat\">" + value("string", fields) + "</psf:ScoredProperty>" +
           "</psf:Option></psf:Feature>";
  };
  // Builds an integer parameter. These stand beside the PageHeaderFooter feature in the result,
  // not inside it.
  auto number = [&](const char* name, int v) {
    return std::string("<psf:ParameterInit name=\"qnpsk:") + name + "\">" + value("integer", std::to_string(v)) +
           "</psf:ParameterInit>";
  };
  return "<psf:Feature name=\"qnpsk:PageHeaderFooter\"><psf:Option name=\"qnpsk:On\"/>" +
         format("DateFormat", "Type1", "%s,%ld %s %ld", "wdMy") + format("TimeFormat", "Type4", "%ld:%02ld %s", "Hma") +
         Feature("qnpsk:IDPrint", "qnpsk:UserName") + Feature("qnpsk:PositionX", "qnpsk:Right") +
         Feature("qnpsk:PositionY", "qnpsk:Bottom") + Feature("qnpsk:Background", "qnpsk:Transparent") +
         "</psf:Feature>" + number("PageHeaderFooterFontItalicStyle", 0) + number("PageHeaderFooterFontBoldStyle", 0) +
         number("PageHeaderFooterFontUnderLine", 0) + number("PageHeaderFooterFontStruckOut", 0) +
         number("PageHeaderFooterFontSize", 11) + number("PageHeaderFooterFontColor", 0) +
         number("PageHeaderFooterBackgroundColor", 0xFFFFFF) +
         "<psf:Property name=\"qnpsk:PageHeaderFooterFontName\">" + value("string", "Arial") + "</psf:Property>" +
         "<psf:Property name=\"qnpsk:PageHeaderFooterFontCharSet\">" + value("integer", "1") + "</psf:Property>";
}

XpsBuildJob WatermarkJob(const Assets& a) {
  XpsBuildJob job;
  job.resources = {FontPart(a)};
  // Both fragments are complete sibling elements, so they can be joined and wrapped in a single
  // job ticket. The pages have no tickets and depend on this one.
  job.jobTicket = XpsTicket(WatermarkFeatures("SAMPLE") + FooterFeatures());
  XpsBuildDocument d;
  d.pages = {Page(Drawing("Page 1 with a watermark"), "", {kFontName}, false),
             Page(Text(96, 160, 28, "Page 2: the same watermark, behind and in front"), "", {kFontName}, false)};
  job.documents = {d};
  return job;
}

XpsBuildJob MixedJob(const Assets& a) {
  XpsBuildJob job;
  job.resources = {FontPart(a), ImagePart(a)};
  job.extras = {ThumbnailPart(a)};
  job.jobTicket = XpsTicket("");
  XpsBuildDocument d1, d2;
  // The pages of the first document differ in their own tickets: the second asks for a mirror
  // image, and the other two have none.
  d1.pages = {Page(Drawing("Document 1, page 1"), "", {kFontName}, false),
              Page(Drawing("Document 1, page 2: mirror") + Image(200, 700, 192, 128), kMirrorWidth,
                   {kFontName, kImageName}),
              Page(Text(96, 160, 28, "Document 1, page 3: stored in pieces") + Image(96, 240, 384, 256), "",
                   {kFontName, kImageName}, false)};
  // Index 2 is the third page. This must come after the pages are assigned and before
  // job.documents takes its copies, or the setting would be lost.
  d1.pages[2].pieces = 3;
  // The second document sets reverse for all its pages. Page 1 inherits it, page 2 adds mirror to
  // it, and page 3 overrides it, as a page ticket takes precedence over the document's.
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
  // A booklet puts four pages on a sheet, two on each side, so the eight pages below fill exactly
  // two sheets.
  job.jobTicket = XpsTicket(Feature("psk:JobBindAllDocuments", "psk:Booklet") +
                            Feature("psk:JobDuplexAllDocumentsContiguously", "psk:TwoSidedShortEdge"));
  XpsBuildDocument d;
  // Counting starts at 1 because n is printed on the page. Up to 8 the number stays a single
  // digit, which suits the size of 480 and the fixed origin.
  for (int n = 1; n <= 8; ++n)
    d.pages.push_back(Page("<Path Data=\"M 96,96 L 720,96 L 720,960 L 96,960 Z\" Stroke=\"#FF1F4E79\" "
                           "StrokeThickness=\"4\"/>" +
                               Text(260, 700, 480, std::to_string(n)) + Text(120, 160, 28, "Booklet page"),
                           "", {kFontName}, false));
  job.documents = {d};
  return job;
}

// The layout sample's resources beside its document, named from its pages as
// "../Resources/...".
constexpr char kLayoutFont[] = "/Documents/1/Resources/2D9A4F61-0B7E-4C38-9E15-7A6C3B8D4E02.odttf";
constexpr char kLayoutImage[] = "/Documents/1/Resources/gradient.png";

// Does not use Text, Image or Page, because those fix the absolute part names and the Letter size,
// while this job needs relative names and A4.
XpsBuildJob LayoutJob(const Assets& a) {
  XpsBuildJob job;
  // The same font and image bytes as in the other jobs, stored under this document's folder.
  job.resources = {{kLayoutFont, kFontType, a.font, true, ""}, {kLayoutImage, "image/png", a.image, false, ""}};
  job.jobTicket = XpsTicket("");
  // Indexed by n - 1 below, so there must be at least as many colours as pages.
  static const char* const colours[] = {"#FFFF0000", "#FF00A000", "#FF0000FF", "#FFFFC800"};
  XpsBuildDocument d;
  for (int n = 1; n <= 4; ++n) {
    char body[2048];
    // The relative names repeat the file names of kLayoutFont and kLayoutImage, so each pair must
    // change together. They resolve against the page's own location: from a folder beside
    // Resources, "../Resources/" leads to /Documents/1/Resources/. The output is cut at the size
    // of body, so longer markup needs a larger buffer.
    std::snprintf(body, sizeof body,
                  "<Path Data=\"M 0,0 L 793.7,0 L 793.7,1122.5 L 0,1122.5 Z\" Fill=\"%s\"/>"
                  "<Path Data=\"M 48,48 L 96,48 L 96,96 L 48,96 Z\" Fill=\"#FF000000\"/>"
                  "<Glyphs Fill=\"#FF000000\" FontUri=\"../Resources/2D9A4F61-0B7E-4C38-9E15-7A6C3B8D4E02.odttf\" "
                  "FontRenderingEmSize=\"160\" OriginX=\"560\" OriginY=\"300\" UnicodeString=\"%d\"/>"
                  "<Path Data=\"M 96,840 L 480,840 L 480,1096 L 96,1096 Z\"><Path.Fill><ImageBrush "
                  "ImageSource=\"../Resources/gradient.png\" Viewbox=\"0,0,96,64\" ViewboxUnits=\"Absolute\" "
                  "Viewport=\"96,840,384,256\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>",
                  colours[n - 1], n);
    XpsBuildPage p;
    // A4 in 1/96 inch: 210 / 25.4 * 96 is about 793.7 and 297 / 25.4 * 96 about 1122.5. The
    // background path above uses the same numbers, so it reaches the page edges.
    p.markup = XpsPageMarkup(793.7, 1122.5, body);
    p.resources = {kLayoutFont, kLayoutImage};
    d.pages.push_back(p);
  }
  job.documents = {d};
  return job;
}

}  // namespace

// Loads the assets, builds all jobs in memory and then writes them one after another. It returns 2
// for wrong usage, 1 for a failure and 0 when all packages are written. Packages finished before a
// failure stay in the folder.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: qvsamples OUTDIR [FONT.ttf]\n");
    return 2;
  }
  fs::path out = argv[1];
  std::string fontPath = argc == 3 ? argv[2] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  Assets assets;
  std::ifstream font(fontPath, std::ios::binary);
  // A font that cannot be opened leaves the string empty, so the size test below catches a missing
  // file as well as one that is too short.
  if (font) assets.font.assign(std::istreambuf_iterator<char>(font), {});
  if (assets.font.size() < 32) {  // an obfuscated font needs its first 32 bytes
    std::fprintf(stderr, "qvsamples: cannot read the font %s\n", fontPath.c_str());
    return 1;
  }
  // The first size must agree with the 96 by 64 Viewbox in Image and LayoutJob. The thumbnail is
  // drawn separately, in portrait shape.
  if (!GradientPng(96, 64, &assets.image) || !GradientPng(24, 32, &assets.thumbnail)) {
    std::fprintf(stderr, "qvsamples: cannot make the images\n");
    return 1;
  }
  std::error_code ec;
  // This overload reports through ec instead of throwing, and a folder that already exists is not
  // an error.
  fs::create_directories(out, ec);
  struct Sample {
    const char* name;
    XpsBuildJob job;
  } samples[] = {{"text.xps", TextJob(assets)},
                 {"vector.xps", VectorJob(assets)},
                 {"image.xps", ImageJob(assets)},
                 {"mixed.xps", MixedJob(assets)},
                 {"booklet.xps", BookletJob(assets)},
                 {"layout.xps", LayoutJob(assets)},
                 {"watermark.xps", WatermarkJob(assets)}};
  std::vector<std::pair<std::string, XpsBuildJob>> all;
  for (const Sample& s : samples) all.emplace_back(s.name, s.job);
  std::vector<std::pair<std::string, XpsBuildJob>> producers;
  std::string producerError;
  // Runs before the writing loop, so a failure here leaves existing packages in the folder
  // untouched.
  if (!ProducerJobs({assets.font, assets.image}, &producers, &producerError)) {
    std::fprintf(stderr, "qvsamples: %s\n", producerError.c_str());
    return 1;
  }
  all.insert(all.end(), producers.begin(), producers.end());
  for (const auto& [name, job] : all) {
    std::string error;
    // Each package is written under a temporary name, such as text.xps.partial, and renamed once
    // complete. An interrupted run therefore does not leave half a package under the final name.
    // Both names are in the same folder, so the rename needs no copy between file systems.
    fs::path target = out / name, partial = out / (name + ".partial");
    if (!WriteXpsPackage(partial.string(), job, &error)) {
      // Uses the ec overload so that a failed removal does not throw and hide the message in
      // error.
      fs::remove(partial, ec);
      std::fprintf(stderr, "qvsamples: %s\n", error.c_str());
      return 1;
    }
    // Replaces an existing file of that name, so the tool can be run again on the same folder. ec
    // is cleared on success, so an earlier value does not affect the test below.
    fs::rename(partial, target, ec);
    if (ec) {
      std::fprintf(stderr, "qvsamples: cannot write %s: %s\n", target.c_str(), ec.message().c_str());
      return 1;
    }
    // Standard output lists the finished packages, while messages about failures go to standard
    // error.
    std::printf("%s\n", target.c_str());
  }
  return 0;
}
