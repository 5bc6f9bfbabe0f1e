// For the filters' rendering tests: the pages of an XPS package rendered
// with libgxps and cairo at 96 dpi (one pixel per 1/96 inch) on white.
// A test target links PkgConfig libgxps and cairo.
#pragma once

#include <cairo.h>
#include <libgxps/gxps.h>

#include <cstdint>
#include <string>
#include <vector>

struct RenderedPage {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Every page of the package's first document; false with a message when
// the package does not render.
inline bool RenderXpsPages(const std::string& path, std::vector<RenderedPage>* pages, std::string* error) {
  pages->clear();
  GError* gerror = nullptr;
  GFile* file = g_file_new_for_path(path.c_str());
  GXPSFile* xps = gxps_file_new(file, &gerror);
  g_object_unref(file);
  GXPSDocument* document = xps ? gxps_file_get_document(xps, 0, &gerror) : nullptr;
  bool ok = document != nullptr;
  for (guint i = 0; ok && i < gxps_document_get_n_pages(document); ++i) {
    GXPSPage* page = gxps_document_get_page(document, i, &gerror);
    if (!page) {
      ok = false;
      break;
    }
    gdouble w = 0, h = 0;
    gxps_page_get_size(page, &w, &h);
    RenderedPage r;
    r.width = static_cast<int>(w + 0.5);
    r.height = static_cast<int>(h + 0.5);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.width, r.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    ok = gxps_page_render(page, cr, &gerror) != FALSE;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x)
        r.pixels.push_back(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x] & 0xFFFFFF);
    cairo_surface_destroy(surface);
    g_object_unref(page);
    pages->push_back(std::move(r));
  }
  if (!ok) *error = gerror ? gerror->message : "the package has no document";
  if (gerror) g_error_free(gerror);
  if (document) g_object_unref(document);
  if (xps) g_object_unref(xps);
  return ok;
}
