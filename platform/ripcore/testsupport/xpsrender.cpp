// MuPDF drawing a package's pages by itself, for comparisons. MuPDF's
// exceptions stay inside the small blocks here, which hold no object with a
// destructor.
#include "xpsrender.h"

#include <mupdf/fitz.h>

#include <cmath>
#include <utility>

#include "xpspipeline/packageview.h"

// Draws each page of an XPS package with MuPDF into an RGB buffer. RenderXpsPages makes one
// context, takes the page sizes from the package's markup, opens the document, and then loads,
// draws and drops one page at a time. Open, Load and Draw each keep their MuPDF calls inside one
// fz_try and report a failure through the shared `failed` pointer, which ends the page loop.
extern "C" fz_document_handler xps_document_handler;

namespace {

// Rounds to the nearest pixel: a side of 793.7 at 96 dpi gives 794.
int Pixels(double side, double dpi) { return static_cast<int>(std::lround(side * dpi / 96.0)); }

fz_document* Open(fz_context* ctx, const char* path, int* count, const char** failed) {
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  // fz_try is built on setjmp: without fz_var, values assigned inside the block could be lost when
  // an exception jumps to the cleanup.
  fz_var(stream);
  fz_var(doc);
  fz_try(ctx) {
    fz_register_document_handler(ctx, &xps_document_handler);
    stream = fz_open_file(ctx, path);
    doc = fz_open_document_with_stream(ctx, "xps", stream);
    *count = fz_count_pages(ctx, doc);
  }
  fz_always(ctx) fz_drop_stream(ctx, stream);
  fz_catch(ctx) {
    *failed = fz_caught_message(ctx);
    // Counting the pages can throw after the document has opened, so it is released here and the
    // caller gets null.
    fz_drop_document(ctx, doc);
    doc = nullptr;
  }
  return doc;
}

fz_page* Load(fz_context* ctx, fz_document* doc, int index, const char** failed) {
  fz_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) page = fz_load_page(ctx, doc, index);
  fz_catch(ctx) *failed = fz_caught_message(ctx);
  return page;
}

void Draw(fz_context* ctx, fz_page* page, fz_matrix ctm, unsigned char* rgb, int width, int height,
          const char** failed) {
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_var(pixmap);
  fz_var(device);
  fz_try(ctx) {
    // The pixmap wraps the caller's buffer, three bytes a pixel without alpha, so dropping it
    // leaves the pixels in place.
    pixmap = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), width, height, nullptr, 0, width * 3, rgb);
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_run_page(ctx, page, device, ctm, nullptr);
    // Closing finishes pending drawing and can itself throw, so it belongs inside the try; the
    // drop alone would not do it.
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);
  }
  fz_catch(ctx) *failed = fz_caught_message(ctx);
}

}  // namespace

bool RenderXpsPages(const std::string& path, std::vector<RenderedPage>* pages, std::string* error,
                    const XpsRenderOptions& options) {
  pages->clear();
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) {
    *error = "MuPDF cannot start";
    return false;
  }
  fz_set_warning_callback(ctx, [](void*, const char*) {}, nullptr);
  fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
  fz_disable_icc(ctx);
  // MuPDF keeps a page's size in whole 1/96 inch: the pages take their
  // FixedPage's own size from the markup.
  XpsPackageView view;
  std::vector<std::pair<double, double>> sizes;
  if (!ReadXpsPackageView(path, &view, error) || !XpsFixedPageSizes(view, &sizes, error)) {
    fz_drop_context(ctx);
    return false;
  }
  const char* failed = nullptr;
  int count = 0;
  fz_document* doc = Open(ctx, path.c_str(), &count, &failed);
  // The loop indexes `sizes` by page number, so the counts must agree. A null document skips this
  // and reaches the common exit with `failed` set.
  if (doc && static_cast<size_t>(count) != sizes.size()) {
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    *error = "MuPDF finds " + std::to_string(count) + " pages, the markup " + std::to_string(sizes.size());
    return false;
  }
  std::vector<uint8_t> shared;
  for (int i = 0; doc && !failed && i < count; ++i) {
    fz_page* page = Load(ctx, doc, i, &failed);
    if (!page) break;
    RenderedPage out;
    out.widthIn96 = sizes[static_cast<size_t>(i)].first;
    out.heightIn96 = sizes[static_cast<size_t>(i)].second;
    // MuPDF's page space has 72 units to the inch: 96 dpi gives a scale of 1.333.
    const float scale = static_cast<float>(options.dpi / 72.0);
    fz_matrix ctm = fz_scale(scale, scale);
    if (options.turn != 0) {
      fz_matrix turn = fz_rotate(static_cast<float>(options.turn));
      fz_rect bounds{0, 0, static_cast<float>(out.widthIn96 * 72.0 / 96.0),
                     static_cast<float>(out.heightIn96 * 72.0 / 96.0)};
      fz_rect turned = fz_transform_rect(bounds, turn);
      // Applied left to right: turn, shift back to the origin, scale. A 612 by 792 page turned by
      // 90 spans x from -792 to 0, so it is shifted right by 792.
      ctm = fz_concat(fz_concat(turn, fz_translate(-turned.x0, -turned.y0)), ctm);
    }
    const bool sideways = options.turn == 90 || options.turn == 270;
    const double w = options.mediumWidth > 0 ? options.mediumWidth : sideways ? out.heightIn96 : out.widthIn96;
    const double h = options.mediumHeight > 0 ? options.mediumHeight : sideways ? out.widthIn96 : out.heightIn96;
    out.width = Pixels(w, options.dpi);
    out.height = Pixels(h, options.dpi);
    std::vector<uint8_t>& rgb = options.keepPixels ? out.rgb : shared;
    // Refilled for every page, or the shared buffer would show the previous page underneath.
    rgb.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3, 0xff);
    Draw(ctx, page, ctm, rgb.data(), out.width, out.height, &failed);
    fz_drop_page(ctx, page);
    if (!failed) pages->push_back(std::move(out));
  }
  // The message lives in the context, so it is copied before the context is dropped.
  if (failed) *error = failed;
  fz_drop_document(ctx, doc);
  fz_drop_context(ctx);
  return failed == nullptr;
}
