// The producer-style sample jobs of the RIP.
#include "producer_samples.h"

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kFont[] = "/Resources/Fonts/0B4F2D5E-7A3C-4E81-9F26-3D5C7B1A8E40.odttf";
constexpr char kFontType[] = "application/vnd.ms-package.obfuscated-opentype";
constexpr char kPng[] = "/Resources/Images/gradient.png";
constexpr char kJpeg[] = "/Resources/Images/photo.jpg";
constexpr char kTiff[] = "/Resources/Images/scan.tif";
constexpr char kDict[] = "/Resources/shared.dict";
constexpr char kDictType[] = "application/vnd.ms-package.xps-resourcedictionary+xml";
// ResourcesJob writes this namespace on the roots it builds itself, the dictionary part and its
// two pages. The x prefix for x:Key has a namespace of its own there.
constexpr char kNs[] = "http://schemas.microsoft.com/xps/2005/06";

// Page sizes in 1/96 inch.
constexpr double kLetterW = 816, kLetterH = 1056;
// Checked against the paper: 793.76 / 96 * 25.4 is about 210 mm and 1122.56 / 96 * 25.4 about 297
// mm. The height of A5 is the width of A4.
constexpr double kA4W = 793.76, kA4H = 1122.56;
constexpr double kA5W = 559.37, kA5H = 793.76;

// Returns one Glyphs element whose text starts at x on the baseline y, so the letters stand above
// y. The text goes into an XML attribute as it is: callers must escape it themselves, as FontsJob
// does with "&amp;". Each page that uses this must list kFont among its resources.
std::string Glyphs(double x, double y, double size, const std::string& text, const char* fill = "#FF1A1A1A") {
  char head[320];
  std::snprintf(head, sizeof head,
                "<Glyphs Fill=\"%s\" FontUri=\"%s\" FontRenderingEmSize=\"%g\" StyleSimulations=\"None\" "
                "OriginX=\"%g\" OriginY=\"%g\" UnicodeString=\"",
                fill, kFont, size, x, y);
  // The text is joined on after the formatting, so its length isn't bound by the size of head.
  return head + text + "\"/>";
}

// A pixel colour of the photo-like test images.
void ImagePixel(unsigned x, unsigned y, unsigned w, unsigned h, unsigned char* rgb) {
  // Red climbs from 0 at the left edge to 255 at the right one. For w = 160, x = 80 gives 255 * 80
  // / 159 = 128. The divisors w - 1 and h - 1 mean that both sizes must be at least 2.
  rgb[0] = static_cast<unsigned char>(255 * x / (w - 1));
  // The product wraps at 256, which gives a fine pattern: x = 20, y = 20 is 400, stored as 144.
  rgb[1] = static_cast<unsigned char>((x * y) % 256);
  // Blue runs the other way, from 255 in the top row to 0 in the bottom one. The subtraction is
  // unsigned and needs y < h.
  rgb[2] = static_cast<unsigned char>(255 * (h - 1 - y) / (h - 1));
}

// Compresses the ImagePixel picture in memory and copies the stream to out. The default libjpeg
// error handler ends the process on a fatal error, so a false result means just that the stream
// came out empty.
bool Jpeg(unsigned w, unsigned h, std::string* out) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before jpeg_create_compress, which already reports its
  // own errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as needed.
  // The memory then belongs to this function, which frees it below.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that field is set first. They also set the quality,
  // so jpeg_set_quality must come after them or its 90 would be lost.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // One row of packed RGB, reused for each scanline: 160 pixels take 480 bytes.
  std::vector<unsigned char> row(w * 3);
  // The loop has no counter of its own: jpeg_write_scanlines advances next_scanline, which is also
  // the y of the row being painted.
  while (c.next_scanline < h) {
    for (unsigned x = 0; x < w; ++x) ImagePixel(x, c.next_scanline, w, h, &row[x * 3]);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing flushes the last data and sets the final buffer and size, so neither may be read
  // before this call.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Destroying the compressor leaves the output buffer alone; it is copied here and must be freed
  // after the copy.
  out->assign(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return size > 0;
}

// An uncompressed RGB TIFF in one strip, little-endian.
std::string Tiff(unsigned w, unsigned h) {
  // The length is given because the header holds a zero byte, at which a plain C string would end
  // after three characters. "II" says little-endian, and "*" with the zero is the number 42 that
  // marks a TIFF.
  std::string t = std::string("II*\0", 4);
  // The bytes are pushed low one first by shifting, so the result doesn't depend on the byte order
  // of the machine.
  auto put16 = [&](uint16_t v) { t.push_back(static_cast<char>(v)); t.push_back(static_cast<char>(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(static_cast<uint16_t>(v)); put16(static_cast<uint16_t>(v >> 16)); };
  // The offsets follow the order of writing: an 8-byte header, the directory (a 2-byte count, 10
  // entries of 12 bytes, a 4-byte link), then three 16-bit depths. So bits = 8 + 2 + 120 + 4 = 134
  // and data = 134 + 6 = 140. Adding a tag means raising entries too, or both offsets point to the
  // wrong place.
  const uint32_t entries = 10, ifd = 8, bits = ifd + 2 + entries * 12 + 4, data = bits + 6;
  put32(ifd);
  put16(entries);
  // Writes one 12-byte entry. Type 3 is a 16-bit value and type 4 a 32-bit one. A 16-bit value can
  // go through put32, since in little-endian order it lands in the first two bytes of the field,
  // where TIFF wants it. TIFF also wants the entries in rising order of tag.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(tag);
    put16(type);
    put32(count);
    put32(value);
  };
  entry(256, 4, 1, w);             // width
  entry(257, 4, 1, h);             // height
  // Three 16-bit values need 6 bytes and don't fit the 4-byte value field, so the entry holds
  // their offset instead.
  entry(258, 3, 3, bits);          // 8, 8, 8 bits
  entry(259, 3, 1, 1);             // no compression
  entry(262, 3, 1, 2);             // RGB
  entry(273, 4, 1, data);          // the strip
  entry(277, 3, 1, 3);             // samples per pixel
  entry(278, 4, 1, h);             // rows per strip
  // For the 80 x 60 image that ProducerJobs asks for this is 14400 bytes, and the whole file has
  // 140 + 14400 = 14540.
  entry(279, 4, 1, w * h * 3);     // the strip's bytes
  entry(284, 3, 1, 1);             // chunky
  // A zero link ends the chain of directories: the file has one image.
  put32(0);
  // The three depths that the BitsPerSample entry points to, at offset 134. The pixels must follow
  // directly, at 140.
  put16(8);
  put16(8);
  put16(8);
  // Rows go from top to bottom without padding, which is what the strip's byte count assumes.
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      unsigned char rgb[3];
      ImagePixel(x, y, w, h, rgb);
      t.append(reinterpret_cast<char*>(rgb), 3);
    }
  return t;
}

// The resources are the names of the parts that the body refers to, not the parts themselves;
// those go into the job through OneDocument.
XpsBuildPage Page(double w, double h, const std::string& body, std::vector<std::string> resources) {
  XpsBuildPage p;
  p.markup = XpsPageMarkup(w, h, body);
  p.resources = std::move(resources);
  return p;
}

// Wraps the pages into a job with a single document. The parts are held once, by the job, however
// many pages name them.
XpsBuildJob OneDocument(std::vector<XpsBuildPart> resources, std::vector<XpsBuildPage> pages) {
  XpsBuildJob job;
  job.resources = std::move(resources);
  XpsBuildDocument d;
  d.pages = std::move(pages);
  job.documents = {d};
  return job;
}

// Text laid out by glyph indices and advances, as word processors write it,
// in several sizes, colours and a transformed canvas.
XpsBuildJob FontsJob(const XpsBuildPart& font) {
  // The canvas matrix holds the cosine and sine of 30 degrees (0.866 and 0.5) and a shift to
  // 200,560. As y points down, the text rises to the right: the point 100,0 lands at 286.6,510.
  // The ampersand in the last line is already escaped, since Glyphs doesn't do it.
  std::string body = Glyphs(96, 144, 36, "Obfuscated font glyphs") +
                     Glyphs(96, 200, 14, "The quick brown fox jumps over the lazy dog. 0123456789") +
                     Glyphs(96, 236, 10, "Small print: the glyphs come from an embedded, obfuscated font.", "#FF404040") +
                     "<Canvas RenderTransform=\"0.866,-0.5,0.5,0.866,200,560\">" +
                     Glyphs(0, 0, 28, "A canvas turned by 30 degrees", "#FFC00000") + "</Canvas>" +
                     Glyphs(96, 720, 48, "Bold &amp; large", "#FF1F4E79");
  return OneDocument({font}, {Page(kLetterW, kLetterH, body, {kFont})});
}

XpsBuildJob BrushesJob(const XpsBuildPart& font) {
  // The second rectangle's fill has alpha 0x80, about half opaque, under an opaque outline. With
  // absolute mapping, the gradients use the same coordinates as the paths: the linear one runs
  // from corner to corner. The radial one is centred on its rectangle at 408,850 and its radii of
  // 180 and 150 just reach the sides; the origin at 360,800 moves the light spot up and to the
  // left.
  std::string body =
      Glyphs(96, 110, 28, "Solid, linear and radial gradient brushes") +
      "<Path Data=\"M 96,160 L 376,160 L 376,400 L 96,400 Z\" Fill=\"#FF2E75B6\"/>"
      "<Path Data=\"M 440,160 L 720,160 L 720,400 L 440,400 Z\" Fill=\"#8070AD47\" Stroke=\"#FF375623\" "
      "StrokeThickness=\"6\"/>"
      "<Path Data=\"M 96,460 L 720,460 L 720,640 L 96,640 Z\"><Path.Fill>"
      "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"96,460\" EndPoint=\"720,640\">"
      "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FFFFC000\" Offset=\"0\"/>"
      "<GradientStop Color=\"#FFC00000\" Offset=\"0.5\"/><GradientStop Color=\"#FF7030A0\" Offset=\"1\"/>"
      "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>"
      "<Path Data=\"M 228,700 L 588,700 L 588,1000 L 228,1000 Z\"><Path.Fill>"
      "<RadialGradientBrush MappingMode=\"Absolute\" Center=\"408,850\" GradientOrigin=\"360,800\" "
      "RadiusX=\"180\" RadiusY=\"150\"><RadialGradientBrush.GradientStops>"
      "<GradientStop Color=\"#FFFFFFFF\" Offset=\"0\"/><GradientStop Color=\"#FF00B0F0\" Offset=\"0.6\"/>"
      "<GradientStop Color=\"#FF002060\" Offset=\"1\"/></RadialGradientBrush.GradientStops>"
      "</RadialGradientBrush></Path.Fill></Path>";
  return OneDocument({font}, {Page(kLetterW, kLetterH, body, {kFont})});
}

// Returns a rectangle filled with one copy of an image. The Viewbox takes the part 0,0 to pw,ph of
// the image and the Viewport, equal to the rectangle, stretches it to fit. The extra text goes
// inside the Path start tag straight after a quote, so it must begin with a space.
std::string ImageRect(double x, double y, double w, double h, const char* source, double pw, double ph,
                      const char* extra = "") {
  char path[640];
  std::snprintf(path, sizeof path,
                "<Path Data=\"M %g,%g L %g,%g L %g,%g L %g,%g Z\"%s><Path.Fill><ImageBrush ImageSource=\"%s\" "
                "Viewbox=\"0,0,%g,%g\" ViewboxUnits=\"Absolute\" Viewport=\"%g,%g,%g,%g\" "
                "ViewportUnits=\"Absolute\"/></Path.Fill></Path>",
                x, y, x + w, y, x + w, y + h, x, y + h, extra, source, pw, ph, x, y, w, h);
  return path;
}

XpsBuildJob ImagesJob(const XpsBuildPart& font, const XpsBuildPart& png, const XpsBuildPart& jpeg,
                      const XpsBuildPart& tiff) {
  // The last two numbers of each ImageRect follow the image sizes, 160 x 120 and 80 x 60 being
  // those made in ProducerJobs; change them together. The rectangles keep the proportions, 3:2 for
  // the PNG and 4:3 for the others, so a distorted picture points to the renderer.
  std::string body = Glyphs(96, 110, 28, "PNG, JPEG and TIFF images") + ImageRect(96, 150, 300, 200, kPng, 96, 64) +
                     Glyphs(420, 260, 16, "PNG") + ImageRect(96, 400, 300, 225, kJpeg, 160, 120) +
                     Glyphs(420, 520, 16, "JPEG") + ImageRect(96, 680, 300, 225, kTiff, 80, 60) +
                     Glyphs(420, 800, 16, "TIFF");
  return OneDocument({font, png, jpeg, tiff}, {Page(kLetterW, kLetterH, body, {kFont, kPng, kJpeg, kTiff})});
}

XpsBuildJob OpacityJob(const XpsBuildPart& font, const XpsBuildPart& png) {
  // Two kinds of opacity are set side by side. The red path fades by itself, so the blue shows
  // through it where they overlap. The canvas fades as a group: its two paths are joined first, so
  // the green must not show through the yellow between 300,700 and 400,900. In the mask only the
  // alpha of the gradient counts, and the purple fades out from left to right.
  std::string body =
      Glyphs(96, 110, 28, "Opacity and opacity masks") +
      "<Path Data=\"M 96,160 L 496,160 L 496,460 L 96,460 Z\" Fill=\"#FF1F4E79\"/>"
      "<Path Data=\"M 296,260 L 696,260 L 696,560 L 296,560 Z\" Fill=\"#FFC00000\" Opacity=\"0.5\"/>"
      "<Canvas Opacity=\"0.6\"><Path Data=\"M 160,620 L 400,620 L 400,900 L 160,900 Z\" Fill=\"#FF70AD47\"/>"
      "<Path Data=\"M 300,700 L 560,700 L 560,980 L 300,980 Z\" Fill=\"#FFFFC000\"/></Canvas>" +
      ImageRect(560, 620, 192, 128, kPng, 96, 64, " Opacity=\"0.4\"") +
      "<Path Data=\"M 560,780 L 752,780 L 752,980 L 560,980 Z\" Fill=\"#FF7030A0\"><Path.OpacityMask>"
      "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"560,780\" EndPoint=\"752,780\">"
      "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\"/>"
      "<GradientStop Color=\"#00000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
      "</LinearGradientBrush></Path.OpacityMask></Path>";
  return OneDocument({font, png}, {Page(kLetterW, kLetterH, body, {kFont, kPng})});
}

XpsBuildJob VisualJob(const XpsBuildPart& font) {
  // This string serves as a printf format with a single %s for the viewport, so the markup must
  // hold no other percent sign.
  std::string tile =
      "<VisualBrush Viewbox=\"0,0,40,40\" ViewboxUnits=\"Absolute\" Viewport=\"%s\" "
      "ViewportUnits=\"Absolute\" TileMode=\"Tile\"><VisualBrush.Visual><Canvas>"
      "<Path Data=\"M 0,0 L 40,0 L 40,40 L 0,40 Z\" Fill=\"#FFDEEBF7\"/>"
      "<Path Data=\"M 0,0 L 20,0 L 20,20 L 0,20 Z\" Fill=\"#FF2E75B6\"/>"
      "<Path Data=\"M 20,20 L 40,40\" Stroke=\"#FFC00000\" StrokeThickness=\"3\"/>"
      "</Canvas></VisualBrush.Visual></VisualBrush>";
  char tiled[1024], flipped[1024];
  // Both brushes repeat the same 40 x 40 drawing and differ in scale: here a tile is 80 wide,
  // twice the size, which gives four rows in the 320 high area. The next one is 200 wide, five
  // times the size, and gives two rows in 400.
  std::snprintf(tiled, sizeof tiled, tile.c_str(), "96,160,80,80");
  std::snprintf(flipped, sizeof flipped, tile.c_str(), "96,560,200,200");
  std::string body = Glyphs(96, 110, 28, "Visual brushes") +
                     "<Path Data=\"M 96,160 L 720,160 L 720,480 L 96,480 Z\"><Path.Fill>" + tiled +
                     "</Path.Fill></Path><Path Data=\"M 96,560 L 720,560 L 720,960 L 96,960 Z\" "
                     "Stroke=\"#FF000000\" StrokeThickness=\"2\"><Path.Fill>" +
                     flipped + "</Path.Fill></Path>";
  return OneDocument({font}, {Page(kLetterW, kLetterH, body, {kFont})});
}

XpsBuildJob ResourcesJob(const XpsBuildPart& font) {
  // The star is drawn around the origin, so that the page which uses it can place and scale it
  // with a transform alone.
  XpsBuildPart dict{kDict, kDictType,
                    std::string("<ResourceDictionary xmlns=\"") + kNs +
                        "\" xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
                        "<SolidColorBrush x:Key=\"Accent\" Color=\"#FFED7D31\"/>"
                        "<PathGeometry x:Key=\"Star\" Figures=\"M 0,-100 L 29,-40 L 95,-31 L 47,15 L 59,81 L 0,50 "
                        "L -59,81 L -47,15 L -95,-31 L -29,-40 Z\"/></ResourceDictionary>",
                    false, ""};
  // The Sky gradient is absolute, so it runs from y = 0 to 300 on the page and not over the path
  // it fills. The path starts at 160, which is already at 160 / 300 = 0.53 of the way, and from
  // 300 down to 460 it keeps the last colour.
  std::string local =
      "<FixedPage.Resources><ResourceDictionary>"
      "<SolidColorBrush x:Key=\"Ink\" Color=\"#FF1F4E79\"/>"
      "<LinearGradientBrush x:Key=\"Sky\" MappingMode=\"Absolute\" StartPoint=\"0,0\" EndPoint=\"0,300\">"
      "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FFBDD7EE\" Offset=\"0\"/>"
      "<GradientStop Color=\"#FF2E75B6\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
      "</LinearGradientBrush></ResourceDictionary></FixedPage.Resources>";
  std::string remote =
      std::string("<FixedPage.Resources><ResourceDictionary Source=\"") + kDict + "\"/></FixedPage.Resources>";
  // Writes the page root here, without XpsPageMarkup, so that the x prefix is declared and the
  // dictionary stands before the content that looks up its keys. The size repeats kLetterW and
  // kLetterH as text.
  auto page = [](const std::string& resources, const std::string& body) {
    XpsBuildPage p;
    p.markup = "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"" + std::string(kNs) +
               "\" xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" xml:lang=\"en-US\">" +
               resources + body + "</FixedPage>";
    p.resources = {kFont};
    return p;
  };
  XpsBuildPage p1 = page(local, Glyphs(96, 110, 28, "A page resource dictionary") +
                                    "<Path Data=\"M 96,160 L 720,160 L 720,460 L 96,460 Z\" Fill=\"{StaticResource Sky}\"/>"
                                    "<Path Data=\"M 96,520 L 720,520 L 720,560 L 96,560 Z\" Fill=\"{StaticResource Ink}\"/>");
  // The matrix doubles the star and moves its origin to 408,420, so the tip at 0,-100 lands at
  // 408,220.
  XpsBuildPage p2 = page(remote, Glyphs(96, 110, 28, "A remote resource dictionary") +
                                     "<Path Data=\"{StaticResource Star}\" Fill=\"{StaticResource Accent}\" "
                                     "RenderTransform=\"2,0,0,2,408,420\"/>");
  // Only the second page refers to the dictionary part; the first has its entries inline. The
  // lambda has already listed the font.
  p2.resources.push_back(kDict);
  return OneDocument({font, dict}, {p1, p2});
}

// A frame, an arrow that points up and the page's name: the orientation and
// size show at once.
std::string Frame(double w, double h, const std::string& name) {
  // The frame lies 24 units inside the page edges. The arrow's base is at half the height and its
  // tip 120 above: on a portrait Letter page the base runs from 368 to 448 at y = 528, with the
  // tip at 408,408.
  char path[768];
  std::snprintf(path, sizeof path,
                "<Path Data=\"M 24,24 L %g,24 L %g,%g L 24,%g Z\" Stroke=\"#FF1F4E79\" StrokeThickness=\"4\"/>"
                "<Path Data=\"M %g,%g L %g,%g L %g,%g Z\" Fill=\"#FFC00000\"/>",
                w - 24, w - 24, h - 24, h - 24, w / 2 - 40, h / 2, w / 2, h / 2 - 120, w / 2 + 40, h / 2);
  return path + Glyphs(60, 90, 24, name);
}

XpsBuildJob SizesJob(const XpsBuildPart& font) {
  // Landscape is made by swapping width and height, with no rotation. Page and Frame must get the
  // same pair, or the frame won't fit its page.
  return OneDocument({font}, {Page(kLetterW, kLetterH, Frame(kLetterW, kLetterH, "Letter, portrait"), {kFont}),
                              Page(kA4H, kA4W, Frame(kA4H, kA4W, "A4, landscape"), {kFont}),
                              Page(kA5W, kA5H, Frame(kA5W, kA5H, "A5, portrait"), {kFont}),
                              Page(kLetterH, kLetterW, Frame(kLetterH, kLetterW, "Letter, landscape"), {kFont})});
}

// This job sets no documents: its pages come from the generator, one for each index.
XpsBuildJob ManyPagesJob(const XpsBuildPart& font) {
  XpsBuildJob job;
  job.resources = {font};
  // The count is also written out in the title format below; change both.
  job.generatedPages = 16;
  // The lambda captures nothing, so it stays valid after this function returns and wherever the
  // job is copied. The index starts at 0, and the title adds 1.
  job.generator = [](size_t i) {
    char title[64];
    std::snprintf(title, sizeof title, "Page %zu of 16", i + 1);
    // Each page's bar lies 40 lower and is 28 longer than the one before, so a lost or swapped
    // page shows. The last, i = 15, starts at y = 720, ends at 744 and reaches x = 496, still
    // inside the A5 page.
    double y = 120 + 40.0 * static_cast<double>(i);
    char bar[256];
    std::snprintf(bar, sizeof bar, "<Path Data=\"M 48,%g L %g,%g L %g,%g L 48,%g Z\" Fill=\"#FF2E75B6\"/>", y,
                  48 + 28.0 * static_cast<double>(i + 1), y, 48 + 28.0 * static_cast<double>(i + 1), y + 24, y + 24);
    return Page(kA5W, kA5H, Glyphs(48, 80, 24, title) + bar, {kFont});
  };
  return job;
}

// One page for each drawing feature that a renderer may leave out, each
// drawn so that it shows when it is missing; a page's title says what it
// shows. The road tests probe these pages at the points named here.
XpsBuildJob FeaturesJob(const XpsBuildPart& font, const XpsBuildPart& png) {
  // Adds the font to the list for every page, since the title always needs it; callers name just
  // what their body needs besides.
  auto page = [&](const std::string& title, const std::string& body, std::vector<std::string> resources = {}) {
    resources.insert(resources.begin(), kFont);
    return Page(kLetterW, kLetterH, Glyphs(96, 110, 28, title) + body, std::move(resources));
  };
  // Elliptical arcs: a filled ellipse of two arcs, a dashed ellipse in the
  // long form, a loop of one large arc, and a shape whose top edge is a row
  // of arcs bulging up and down in turn.
  std::string wave = "M 96,860";
  // Each arc spans 80 with a radius of 40, so it is a half circle. The sweep flag alternates: 1
  // bulges up, 0 down, starting with up. The ends run from 176 to 96 + 640 = 736, the x from which
  // the closing lines below go on.
  for (int i = 0; i < 8; ++i) {
    char arc[64];
    std::snprintf(arc, sizeof arc, " A 40,40 0 0 %d %d,860", i % 2 == 0 ? 1 : 0, 96 + 80 * (i + 1));
    wave += arc;
  }
  wave += " L 736,980 L 96,980 Z";
  // The green loop tests the large-arc flag: its ends are just 40 apart on a radius of 80, so a
  // renderer that ignores the flag draws a sliver under 3 units high instead of nearly a full
  // circle.
  XpsBuildPage arcs = page(
      "Elliptical arcs",
      "<Path Data=\"M 96,300 A 200,120 0 1 1 496,300 A 200,120 0 1 1 96,300 Z\" Fill=\"#FFC00000\"/>"
      "<Path Stroke=\"#FF1F4E79\" StrokeThickness=\"8\" StrokeDashArray=\"4 2\"><Path.Data><PathGeometry>"
      "<PathFigure StartPoint=\"96,600\" IsClosed=\"true\">"
      "<ArcSegment Point=\"496,600\" Size=\"200,100\" RotationAngle=\"0\" IsLargeArc=\"false\" "
      "SweepDirection=\"Clockwise\"/>"
      "<ArcSegment Point=\"96,600\" Size=\"200,100\" RotationAngle=\"0\" IsLargeArc=\"false\" "
      "SweepDirection=\"Clockwise\"/></PathFigure></PathGeometry></Path.Data></Path>"
      "<Path Data=\"M 600,560 A 80,80 0 1 1 640,560 Z\" Fill=\"#FF70AD47\"/>"
      "<Path Data=\"" + wave + "\" Fill=\"#FF2E75B6\"/>");
  // scRGB colours, with and without alpha.
  XpsBuildPage scrgb = page(
      "scRGB colours",
      "<Path Data=\"M 96,160 L 396,160 L 396,400 L 96,400 Z\" Fill=\"sc#1,0,0.6\"/>"
      "<Path Data=\"M 420,160 L 720,160 L 720,400 L 420,400 Z\" Fill=\"sc#0.5,0,0,1\"/>"
      "<Path Data=\"M 96,440 L 720,440 L 720,680 L 96,680 Z\" Stroke=\"sc#1,0,0.5,0\" StrokeThickness=\"24\"/>");
  // Radial gradients: a sphere lit from its upper left, and rings that the
  // gradient repeats (SpreadMethod Repeat) beyond its radius.
  XpsBuildPage radial = page(
      "Radial gradients",
      "<Path Data=\"M 96,160 L 496,160 L 496,560 L 96,560 Z\"><Path.Fill>"
      "<RadialGradientBrush MappingMode=\"Absolute\" Center=\"296,360\" GradientOrigin=\"236,300\" RadiusX=\"200\" "
      "RadiusY=\"200\"><RadialGradientBrush.GradientStops><GradientStop Color=\"#FFFFFFFF\" Offset=\"0\"/>"
      "<GradientStop Color=\"#FF00B050\" Offset=\"1\"/></RadialGradientBrush.GradientStops>"
      "</RadialGradientBrush></Path.Fill></Path>"
      "<Path Data=\"M 96,620 L 720,620 L 720,980 L 96,980 Z\"><Path.Fill>"
      "<RadialGradientBrush MappingMode=\"Absolute\" Center=\"408,800\" GradientOrigin=\"408,800\" RadiusX=\"60\" "
      "RadiusY=\"60\" SpreadMethod=\"Repeat\"><RadialGradientBrush.GradientStops>"
      "<GradientStop Color=\"#FFFFC000\" Offset=\"0\"/><GradientStop Color=\"#FF7030A0\" Offset=\"1\"/>"
      "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>");
  // Flipped tiles: a tile with a red corner at its top left, repeated
  // FlipX, FlipY and FlipXY, so that the neighbouring tiles show the corner
  // mirrored.
  auto flipped = [](double y, const char* mode) {
    // The area is 600 x 200 and a tile 100 x 100, which gives six columns and two rows. With FlipX
    // every second column is mirrored, so the red corners of the second and third tiles meet and
    // form one block from x = 256 to 336.
    char brush[900];
    std::snprintf(brush, sizeof brush,
                  "<Path Data=\"M 96,%g L 696,%g L 696,%g L 96,%g Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,100,100\" "
                  "ViewboxUnits=\"Absolute\" Viewport=\"96,%g,100,100\" ViewportUnits=\"Absolute\" TileMode=\"%s\">"
                  "<VisualBrush.Visual><Canvas><Path Data=\"M 0,0 L 100,0 L 100,100 L 0,100 Z\" Fill=\"#FFDEEBF7\"/>"
                  "<Path Data=\"M 0,0 L 40,0 L 40,40 L 0,40 Z\" Fill=\"#FFC00000\"/></Canvas></VisualBrush.Visual>"
                  "</VisualBrush></Path.Fill></Path>",
                  y, y, y + 200, y + 200, y, mode);
    return std::string(brush);
  };
  // The strips are 200 high and start 240 apart, so a gap of 40 keeps the three modes separate.
  XpsBuildPage flips = page("Flipped tiles: FlipX, FlipY, FlipXY",
                            flipped(160, "FlipX") + flipped(400, "FlipY") + flipped(640, "FlipXY"));
  // EvenOdd: two squares wound the same way (NonZero would fill the inner
  // one), a star whose middle stays empty, and a clip with a hole.
  XpsBuildPage evenOdd = page(
      "EvenOdd fills and clips",
      "<Path Data=\"F0 M 96,160 L 396,160 L 396,460 L 96,460 Z M 171,235 L 321,235 L 321,385 L 171,385 Z\" "
      "Fill=\"#FF1F4E79\"/>"
      "<Path Data=\"F0 M 570,160 L 658,430 L 428,263 L 712,263 L 482,430 Z\" Fill=\"#FFC00000\"/>"
      "<Path Data=\"M 96,520 L 720,520 L 720,980 L 96,980 Z\" Fill=\"#FF70AD47\" "
      "Clip=\"F0 M 96,520 L 720,520 L 720,980 L 96,980 Z M 258,620 L 558,620 L 558,880 L 258,880 Z\"/>");
  // A visual brush: three bars drawn in a canvas of their own, stretched
  // over the rectangle.
  XpsBuildPage visual = page(
      "A visual brush",
      "<Path Data=\"M 96,160 L 720,160 L 720,760 L 96,760 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,30,10\" "
      "ViewboxUnits=\"Absolute\" Viewport=\"96,160,624,600\" ViewportUnits=\"Absolute\"><VisualBrush.Visual>"
      "<Canvas><Path Data=\"M 0,0 L 10,0 L 10,10 L 0,10 Z\" Fill=\"#FFFFC000\"/>"
      "<Path Data=\"M 10,0 L 20,0 L 20,10 L 10,10 Z\" Fill=\"#FF00B0F0\"/>"
      "<Path Data=\"M 20,0 L 30,0 L 30,10 L 20,10 Z\" Fill=\"#FF7030A0\"/></Canvas></VisualBrush.Visual>"
      "</VisualBrush></Path.Fill></Path>");
  // An opacity mask from a linear gradient (opaque on the left, clear on the
  // right) and one from a radial gradient (clear in the middle).
  XpsBuildPage mask = page(
      "An opacity mask from a gradient",
      "<Path Data=\"M 96,160 L 720,160 L 720,460 L 96,460 Z\" Fill=\"#FF1F4E79\"><Path.OpacityMask>"
      "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"96,0\" EndPoint=\"720,0\">"
      "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\"/>"
      "<GradientStop Color=\"#00000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
      "</LinearGradientBrush></Path.OpacityMask></Path>"
      "<Path Data=\"M 96,520 L 720,520 L 720,980 L 96,980 Z\" Fill=\"#FFC00000\"><Path.OpacityMask>"
      "<RadialGradientBrush MappingMode=\"Absolute\" Center=\"408,750\" GradientOrigin=\"408,750\" RadiusX=\"200\" "
      "RadiusY=\"200\"><RadialGradientBrush.GradientStops><GradientStop Color=\"#00000000\" Offset=\"0\"/>"
      "<GradientStop Color=\"#FF000000\" Offset=\"1\"/></RadialGradientBrush.GradientStops>"
      "</RadialGradientBrush></Path.OpacityMask></Path>");
  // A tiled image: the 96 x 64 gradient image (blue on the left, red on the
  // right) in tiles of 48 x 32.
  XpsBuildPage tiled = page(
      "A tiled image",
      "<Path Data=\"M 96,160 L 720,160 L 720,640 L 96,640 Z\"><Path.Fill><ImageBrush ImageSource=\"" +
          std::string(kPng) +
          "\" Viewbox=\"0,0,96,64\" ViewboxUnits=\"Absolute\" Viewport=\"96,160,48,32\" ViewportUnits=\"Absolute\" "
          "TileMode=\"Tile\"/></Path.Fill></Path>",
      {kPng});
  // The order of this list is the order of the pages. The PNG part is there for the last one, the
  // tiled image.
  return OneDocument({font, png}, {arcs, scrgb, radial, flips, evenOdd, visual, mask, tiled});
}

}  // namespace

// Builds the shared parts once and hands them to the job functions above. On failure it sets error
// and leaves jobs as it was; on success it replaces the whole content of jobs and doesn't touch
// error.
bool ProducerJobs(const ProducerAssets& assets, std::vector<std::pair<std::string, XpsBuildJob>>* jobs,
                  std::string* error) {
  std::string jpeg;
  if (!Jpeg(160, 120, &jpeg)) {
    *error = "cannot make the JPEG image";
    return false;
  }
  // The font and the PNG come from the caller; the JPEG and the TIFF are made here. Each is stored
  // under the same constant that the markup uses to refer to it.
  XpsBuildPart font{kFont, kFontType, assets.font, true, ""};
  XpsBuildPart png{kPng, "image/png", assets.png, false, ""};
  XpsBuildPart jpg{kJpeg, "image/jpeg", jpeg, false, ""};
  XpsBuildPart tif{kTiff, "image/tiff", Tiff(80, 60), false, ""};
  *jobs = {{"fonts.xps", FontsJob(font)},       {"brushes.xps", BrushesJob(font)},
           {"images.xps", ImagesJob(font, png, jpg, tif)},
           {"opacity.xps", OpacityJob(font, png)}, {"visual.xps", VisualJob(font)},
           {"resources.xps", ResourcesJob(font)}, {"sizes.xps", SizesJob(font)},
           {"many.xps", ManyPagesJob(font)},     {"features.xps", FeaturesJob(font, png)}};
  return true;
}
