// Page drawing with MuPDF. Only MuPDF's XPS reader is registered, and its
// colour management stays off, so that the RGB a page gives is the RGB the
// job wrote. MuPDF's exceptions (fz_try/fz_catch) never cross into the
// core: every call that can throw runs in a block of its own here, which
// holds no object with a destructor.
#include "xpsdraw.h"

#include <mupdf/fitz.h>
#include <pthread.h>

#include <mutex>
#include <utility>

// MuPDF's XPS document handler (its build declares it in its own sources).
extern "C" fz_document_handler xps_document_handler;

namespace kxdraw {
namespace {

// A thread's MuPDF context and what MuPDF said while it drew.
struct ThreadContext {
  fz_context* ctx = nullptr;
  std::vector<std::string> warnings;
};

// Every thread's context, for the process's life (never destroyed, so that
// the contexts of threads still running at the end are not taken for lost);
// a thread's own is found through a thread key, whose destructor drops it
// when the thread ends. (No thread_local: the core is loaded with the front
// end at run time.)
std::mutex contextsLock;
auto* const contexts = new std::vector<ThreadContext*>;
pthread_key_t contextKey;
std::once_flag contextKeyMade;

void dropContext(void* p) {
  auto* t = static_cast<ThreadContext*>(p);
  {
    std::lock_guard<std::mutex> hold(contextsLock);
    std::erase(*contexts, t);
  }
  fz_drop_context(t->ctx);
  delete t;
}

// The calling thread's context; null when MuPDF could not make one.
ThreadContext* threadContext() {
  std::call_once(contextKeyMade, [] { pthread_key_create(&contextKey, dropContext); });
  if (auto* t = static_cast<ThreadContext*>(pthread_getspecific(contextKey))) return t;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return nullptr;
  auto* t = new ThreadContext{ctx, {}};
  // MuPDF's messages come to the core, never to standard error: errors
  // through fz_caught_message, warnings gathered for the page.
  fz_set_error_callback(ctx, [](void*, const char*) {}, nullptr);
  fz_set_warning_callback(
      ctx,
      [](void* user, const char* message) {
        auto* list = static_cast<std::vector<std::string>*>(user);
        if (list->size() < 16) list->emplace_back(message);
      },
      &t->warnings);
  fz_disable_icc(ctx);
  int registered = 1;
  fz_try(ctx) fz_register_document_handler(ctx, &xps_document_handler);
  fz_catch(ctx) registered = 0;
  if (!registered) {
    fz_drop_context(ctx);
    delete t;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(contextsLock);
    contexts->push_back(t);
  }
  pthread_setspecific(contextKey, t);
  return t;
}

// The page's transform: its own space (points) scaled to the resolution,
// turned, with the turned page's top-left corner at the origin.
fz_matrix pageTransform(const Placement& placement) {
  fz_matrix scale = fz_scale(static_cast<float>(placement.xdpi / 72.0), static_cast<float>(placement.ydpi / 72.0));
  if (placement.turn == 0) return scale;
  fz_matrix turn = fz_rotate(static_cast<float>(placement.turn));
  fz_rect page{0, 0, static_cast<float>(placement.width * 72.0 / 96.0),
               static_cast<float>(placement.height * 72.0 / 96.0)};
  fz_rect turned = fz_transform_rect(page, turn);
  return fz_concat(fz_concat(turn, fz_translate(-turned.x0, -turned.y0)), scale);
}

}  // namespace

Document::~Document() {
  if (doc_) fz_drop_document(threadContext()->ctx, doc_);
}

bool Document::open(const std::string& path, std::string& error) {
  ThreadContext* t = threadContext();
  if (!t) {
    error = "MuPDF cannot start";
    return false;
  }
  fz_context* ctx = t->ctx;
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  int pages = 0;
  const char* failed = nullptr;
  fz_var(stream);
  fz_var(doc);
  fz_var(pages);
  fz_try(ctx) {
    stream = fz_open_file(ctx, path.c_str());
    doc = fz_open_document_with_stream(ctx, "xps", stream);
    pages = fz_count_pages(ctx, doc);
  }
  fz_always(ctx) fz_drop_stream(ctx, stream);
  fz_catch(ctx) {
    failed = fz_caught_message(ctx);
    fz_drop_document(ctx, doc);
    doc = nullptr;
  }
  t->warnings.clear();
  if (failed) {
    error = failed;
    return false;
  }
  doc_ = doc;
  pages_ = pages;
  return true;
}

bool Document::draw(int index, const Surface& surface, const Placement& placement, std::string& error,
                    bool& unreadable, std::vector<std::string>& warnings) {
  ThreadContext& t = *threadContext();  // the one that opened the document
  fz_context* ctx = t.ctx;
  t.warnings.clear();
  fz_page* page = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  int loaded = 0;
  const char* failed = nullptr;
  fz_var(page);
  fz_var(pixmap);
  fz_var(device);
  fz_var(loaded);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc_, index);
    loaded = 1;
    fz_matrix ctm = pageTransform(placement);
    pixmap = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), surface.width, surface.height, nullptr, 0,
                                     static_cast<int>(surface.stride), surface.pixels);
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_run_page(ctx, page, device, ctm, nullptr);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) failed = fz_caught_message(ctx);
  fz_flush_warnings(ctx);
  warnings = std::move(t.warnings);
  t.warnings.clear();
  if (failed) {
    error = failed;
    unreadable = !loaded;
    return false;
  }
  return true;
}

}  // namespace kxdraw
