// The filter host: the services of a filter record over stores of its own.
#include "filterhost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace flthost {

namespace {
// The host that services without a host argument work for: block sizes, filter lookup, grid and
// new blocks all read it. The constructor sets it and the destructor clears it, so those services
// may run only while a host exists.
FilterHost* active = nullptr;
// Raised by each successful alloc and lowered by each free of a non-null pointer. A new host does
// not reset it, so compare it with a value taken beforehand. Stores are made with new and do not
// count.
int32_t live = 0;
}  // namespace

Image::Image(int32_t w, int32_t h, int32_t b, int32_t n) : width(w), height(h), bits(b), ncomps(n) {
  // The planes start zeroed. The stride rounds up to whole bytes: 10 samples of 1 bit take (10 +
  // 7) / 8 = 2 bytes a line.
  planes.assign(static_cast<size_t>(n), std::vector<uint8_t>(static_cast<size_t>(stride()) * static_cast<size_t>(h)));
}

// At 16 bits a sample is two bytes, high byte first. At other depths x indexes a byte of the line,
// which is a sample only at 8 bits. Nothing checks the coordinates.
uint32_t Image::at(int32_t plane, int32_t x, int32_t y) const {
  const uint8_t* line =
      planes[static_cast<size_t>(plane)].data() + static_cast<size_t>(y) * static_cast<size_t>(stride());
  return bits == 16 ? (static_cast<uint32_t>(line[2 * x]) << 8) | line[2 * x + 1] : line[x];
}

// The counterpart of at: in a 16-bit image 0x1234 is stored as 0x12, then 0x34. Bits above the
// stored size are cut off.
void Image::set(int32_t plane, int32_t x, int32_t y, uint32_t value) {
  uint8_t* line =
      planes[static_cast<size_t>(plane)].data() + static_cast<size_t>(y) * static_cast<size_t>(stride());
  if (bits == 16) {
    line[2 * x] = static_cast<uint8_t>(value >> 8);
    line[2 * x + 1] = static_cast<uint8_t>(value);
  } else {
    line[x] = static_cast<uint8_t>(value);
  }
}

using Store = FilterHost::Store;
using Key = std::tuple<int32_t, int32_t, int32_t>;

// The functions that record puts into every filter record. Their void* store argument is an
// instance's im_store. The struct stands outside the unnamed namespace because FilterHost's friend
// declaration means flthost::Services, and it needs that access to private members.
struct Services {
  static Store* store(void* s) { return static_cast<Store*>(s); }

  static FilterHost::Entry* entry(void* s, int32_t bx, int32_t by, int32_t plane) {
    // A find rather than operator[], which would add an empty entry and make an absent block look
    // present.
    auto it = store(s)->blocks.find(Key{bx, by, plane});
    return it == store(s)->blocks.end() ? nullptr : &it->second;
  }

  // How many of the planes of a request the store holds, and how many were asked.
  static std::pair<int32_t, int32_t> present(void* s, int32_t bx, int32_t by, int32_t plane) {
    // A negative plane asks for all planes: with 3 components, -1 gives the range 0 to 3 (end
    // excluded), while plane 2 gives 2 to 3.
    int32_t first = plane < 0 ? 0 : plane, end = plane < 0 ? store(s)->ncomps : plane + 1, held = 0;
    for (int32_t p = first; p < end; ++p)
      if (entry(s, bx, by, p)) ++held;
    return {held, end - first};
  }

  static void* alloc(void*, size_t size) {
    // malloc(0) may return null, so an empty request takes one byte and null means only that
    // memory ran out.
    void* p = std::malloc(size ? size : 1);
    if (p) ++live;
    return p;
  }
  static void free(void*, void* p) {
    if (!p) return;
    --live;
    std::free(p);
  }

  static int32_t blockBytes() { return active->blockBytes_; }
  static int32_t blockLines() { return active->blockLines_; }
  static int32_t hasBlock(void* s, int32_t bx, int32_t by, int32_t plane) {
    return present(s, bx, by, plane).first > 0 ? 1 : 0;
  }
  // Lends a pointer into the store without raising the keep count; it lasts until the entry is
  // erased or made anew. The plane must be a single one, as entries are never stored under a
  // negative plane. When the entry is absent, the outputs stay untouched.
  static int32_t blockData(void* s, int32_t bx, int32_t by, int32_t plane, uint8_t** data, int32_t* length) {
    FilterHost::Entry* e = entry(s, bx, by, plane);
    if (!e) return 0;
    *data = e->data.data();
    *length = static_cast<int32_t>(e->data.size());
    return 1;
  }
  static int32_t keep(void* s, int32_t bx, int32_t by, int32_t plane) {
    FilterHost::Entry* e = entry(s, bx, by, plane);
    if (!e) return 0;
    ++e->keeps;
    return 1;
  }
  static void release(void* s, int32_t bx, int32_t by, int32_t plane, int32_t) {
    FilterHost::Entry* e = entry(s, bx, by, plane);
    // The count stops at 0, and the entry stays in the store even then; only purge, drop or the
    // end of the store removes it.
    if (e && e->keeps > 0) --e->keeps;
  }
  // Drops a block plane nobody keeps; *freed becomes 1 when one went.
  static void purge(void* s, int32_t bx, int32_t by, int32_t plane, int32_t* freed) {
    auto it = store(s)->blocks.find(Key{bx, by, plane});
    // On this path *freed is left as it was, so a caller that tests it must clear it first.
    if (it == store(s)->blocks.end() || it->second.keeps > 0) return;
    store(s)->blocks.erase(it);
    if (freed) *freed = 1;
  }
  static void destroy(void* s) { delete store(s); }
  // A: every plane of the request is held; B: any of them is.
  static int32_t presentA(void* s, int32_t bx, int32_t by, int32_t plane) {
    // With 2 of 3 planes held, a request for all planes gives 0 here and 1 from presentB.
    auto [held, asked] = present(s, bx, by, plane);
    return held == asked ? 1 : 0;
  }
  static int32_t presentB(void* s, int32_t bx, int32_t by, int32_t plane) {
    return present(s, bx, by, plane).first > 0 ? 1 : 0;
  }

  // Nothing to free: the plane data that newBlock hands out belongs to the store's entries.
  static void freePlaneData(void*, void*) {}
  static int32_t findFilter(const char* name, KxFilter** filter) {
    KxFilter* f = active->find(name ? name : "");
    if (filter) *filter = f;
    return f ? 0 : 1;
  }

  static void grid(KxFilterInstance* instance, int32_t* columns, int32_t* rows, int32_t* planes) {
    // A block is a fixed number of bytes wide, so its width in samples depends on the depth: 256
    // bytes at 16 bits span 128 samples, and a width of 300 gives (300 + 127) / 128 = 3 columns. A
    // depth of 0 takes a span of 1 to avoid dividing by zero.
    int32_t bits = instance->output_bits & kFltBitsMask;
    int32_t span = bits > 0 ? active->blockBytes_ * 8 / bits : 1;
    if (columns) *columns = (instance->output_width + span - 1) / span;
    if (rows) *rows = (instance->output_height + active->blockLines_ - 1) / active->blockLines_;
    if (planes) *planes = instance->output_image_ncomps;
  }

  static int32_t allocPlanes(KxFilterInstance* instance, KxPlane** planes) {
    // At least one record is allocated, even without components. The records are zeroed so that
    // their pointers and lengths start out empty.
    size_t n = static_cast<size_t>(std::max(instance->output_image_ncomps, 1));
    auto* p = static_cast<KxPlane*>(alloc(nullptr, n * sizeof(KxPlane)));
    if (!p) return 1;
    std::memset(p, 0, n * sizeof(KxPlane));
    *planes = p;
    return 0;
  }
  static void freePlanes(KxFilterInstance*, KxPlane* planes) { free(nullptr, planes); }

  // The output planes of a block, made in the instance's store and kept for
  // the caller.
  static int32_t newBlock(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane, KxImageBlock* block) {
    // Counted before any check, so refused calls count too. With a limit of 2, calls 0 and 1 pass
    // and the third is the first refused; a negative limit refuses none.
    int32_t call = active->newBlockCalls_++;
    if (active->refuseAfter_ >= 0 && call >= active->refuseAfter_) return 1;
    if (!instance->im_store) return 1;
    int32_t bits = instance->output_bits & kFltBitsMask;
    int32_t span = active->blockBytes_ * 8 / bits;
    // Blocks at the right and bottom edges are cut to the image. With a span of 128 and a width of
    // 300, column 2 gets 300 - 256 = 44 samples; column 3 would get -84 and is refused below.
    int32_t width = std::min(span, instance->output_width - bx * span);
    int32_t height = std::min(active->blockLines_, instance->output_height - by * active->blockLines_);
    if (width <= 0 || height <= 0) return 1;
    // A plane array that already has the right count is reused, so a caller may pass the same
    // block again.
    if (block->n_planes != instance->output_image_ncomps || !block->planes) {
      block->n_planes = instance->output_image_ncomps;
      if (allocPlanes(instance, &block->planes) != 0) return 1;
    }
    block->width = width;
    block->height = height;
    int32_t first = plane < 0 ? 0 : plane, end = plane < 0 ? instance->output_image_ncomps : plane + 1;
    for (int32_t p = first; p < end; ++p) {
      // Creates the entry or starts an existing one over: its data is zeroed and its keep count
      // becomes 1, whatever it was. Map entries do not move, so the data pointer stays good while
      // other blocks are added.
      FilterHost::Entry& e = store(instance->im_store)->blocks[Key{bx, by, p}];
      e.data.assign(static_cast<size_t>((bits * width + 7) / 8) * static_cast<size_t>(height), 0);
      e.keeps = 1;
      block->planes[p].data = e.data.data();
      block->planes[p].length = static_cast<int32_t>(e.data.size());
      block->planes[p].handle = nullptr;
    }
    return 0;
  }

  static int32_t copyBlock(int32_t bx, int32_t by, int32_t plane, KxFilterInstance*, KxFilterInstance* destination,
                           KxImageBlock* from, KxImageBlock* to) {
    // The destination block is made first and arrives zeroed and kept once, so planes or bytes
    // that the source lacks stay 0.
    int32_t result = newBlock(destination, bx, by, plane, to);
    if (result != 0) return result;
    int32_t first = plane < 0 ? 0 : plane, end = plane < 0 ? destination->output_image_ncomps : plane + 1;
    for (int32_t p = first; p < end && p < from->n_planes; ++p) {
      // The shorter length bounds the copy. It is one flat run of bytes, so the rows line up only
      // if both blocks have the same stride.
      size_t n = static_cast<size_t>(std::min(from->planes[p].length, to->planes[p].length));
      if (from->planes[p].data && n) std::memcpy(to->planes[p].data, from->planes[p].data, n);
    }
    return 0;
  }
};

FilterHost::FilterHost(int32_t blockBytes, int32_t blockLines) : blockBytes_(blockBytes), blockLines_(blockLines) {
  // Thrown before active is touched; the destructor does not run for a host whose constructor
  // threw, so the first host stays active.
  if (active) throw std::logic_error("one filter host at a time");
  // Set before add, since the module's init may already call services that read it.
  active = this;
  // base_ is still null while this record is filled, so the base filter's own base field is null;
  // records added later point to it.
  base_ = add(&filterbase_api);
}

FilterHost::~FilterHost() {
  // Finishes the filters in the order of registration, base first, while the host is still active
  // and all records still exist.
  for (auto& f : filters_)
    if (f->kx_flt_api->flt_finish) f->kx_flt_api->flt_finish(f.get());
  active = nullptr;
}

// Makes a record with all services filled in and stores it in filters_. The records are held by
// pointer, so the returned address stays valid as the list grows.
KxFilter* FilterHost::record(KxFltApi* api) {
  auto f = std::make_unique<KxFilter>();
  f->kx_flt_api = api;
  f->alloc = Services::alloc;
  f->free = Services::free;
  f->block_bytes = Services::blockBytes;
  f->block_lines = Services::blockLines;
  f->has_block = Services::hasBlock;
  f->block_data = Services::blockData;
  f->keep = Services::keep;
  f->release = Services::release;
  f->store_purge = Services::purge;
  f->destroy = Services::destroy;
  f->present_a = Services::presentA;
  f->present_b = Services::presentB;
  f->free_plane_data = Services::freePlaneData;
  f->find_filter = Services::findFilter;
  f->new_block = Services::newBlock;
  f->alloc_planes = Services::allocPlanes;
  f->free_planes = Services::freePlanes;
  f->block_grid = Services::grid;
  f->copy_block = Services::copyBlock;
  f->base = base_;
  f->tag = 0x7a67;
  f->extra = 0x0e57;
  filters_.push_back(std::move(f));
  return filters_.back().get();
}

KxFilter* FilterHost::add(KxFltApi* api) {
  KxFilter* f = record(api);
  KxFltDetails details{};
  // Init runs only if details succeeded. The record is already in the list by then, and on failure
  // pop_back takes it out again, which relies on it still being the last one.
  if (api->flt_details(&details) != 0 || api->flt_init(f) != 0) {
    filters_.pop_back();
    return nullptr;
  }
  // The entry points through which other modules call this filter.
  f->configure = api->flt_configure;
  f->finish = api->flt_finish;
  f->instance_new = api->flt_instance_new;
  f->get_block = api->flt_get_block;
  f->purge_block = api->flt_purge_block;
  f->release_block = api->flt_release_block;
  f->purge = api->flt_purge;
  f->instance_end = api->flt_instance_end;
  f->instance_delete = api->flt_instance_delete;
  return f;
}

KxFilter* FilterHost::find(const std::string& name) const {
  // The first match in order of registration wins if two modules share a name.
  for (const auto& f : filters_)
    if (name == f->kx_flt_api->name) return f.get();
  return nullptr;
}

KxFilterInstance* FilterHost::source(const Image& image) {
  KxFltImageData data{2, image.bits, image.ncomps, image.width, image.height, nullptr};
  KxFilterInstance* instance = nullptr;
  if (base_->instance_new(base_, &data, &data, &instance, nullptr) != 0) return nullptr;
  auto* s = new Store;
  s->ncomps = image.ncomps;
  int32_t span = blockBytes_ * 8 / image.bits;
  for (int32_t by = 0; by * blockLines_ < image.height; ++by)
    for (int32_t bx = 0; bx * span < image.width; ++bx) {
      // The last column and row of blocks are cut to the image, as in newBlock, so that the stored
      // strides match what a filter expects for that block width.
      int32_t w = std::min(span, image.width - bx * span), h = std::min(blockLines_, image.height - by * blockLines_);
      int32_t stride = (image.bits * w + 7) / 8;
      for (int32_t p = 0; p < image.ncomps; ++p) {
        // The keep count stays 0, so a purge can remove a source block that nobody has kept.
        Entry& e = s->blocks[Key{bx, by, p}];
        e.data.resize(static_cast<size_t>(stride) * static_cast<size_t>(h));
        // Lines are packed at the block's own stride but read at the image's. At 1 bit and 256
        // block bytes the span is 2048, so column 1 starts at byte 1 × 2048 × 1 / 8 = 256 of the
        // line.
        for (int32_t y = 0; y < h; ++y)
          std::memcpy(e.data.data() + static_cast<size_t>(y) * static_cast<size_t>(stride),
                      image.planes[static_cast<size_t>(p)].data() +
                          static_cast<size_t>(by * blockLines_ + y) * static_cast<size_t>(image.stride()) +
                          static_cast<size_t>(bx * span * image.bits / 8),
                      static_cast<size_t>(stride));
      }
    }
  instance->im_store = s;
  return instance;
}

KxFilterInstance* FilterHost::chain(KxFilter* filter, KxFilterInstance* prev, int32_t outWidth, int32_t outHeight,
                                    void* params, int32_t* result) {
  KxFltImageData in{prev->output_type, prev->output_bits, prev->output_image_ncomps, prev->output_width,
                    prev->output_height, nullptr};
  KxFltImageData out = in;
  out.width = outWidth;
  out.height = outHeight;
  KxFilterInstance* instance = nullptr;
  // The store and prev are attached only after this call, so instance_new cannot use them. It gets
  // out by pointer, and the store takes its component count from out afterwards.
  int32_t r = filter->instance_new(filter, &in, &out, &instance, params);
  if (result) *result = r;
  if (r != 0) return nullptr;
  auto* s = new Store;
  s->ncomps = out.ncomps;
  instance->im_store = s;
  instance->prev = prev;
  return instance;
}

namespace {
// Fetches every block of the instance's output (all planes), hands each to
// `use` and releases it; the first failing result, or 0.
template <typename Use>
int32_t eachBlock(KxFilterInstance* instance, Use use) {
  int32_t columns = 0, rows = 0, planes = 0, result = 0;
  Services::grid(instance, &columns, &rows, &planes);
  for (int32_t by = 0; by < rows; ++by)
    for (int32_t bx = 0; bx < columns; ++bx) {
      // Empty for each fetch, so no plane array or size carries over from the block before.
      KxImageBlock block{};
      int32_t r = instance->filter->get_block(instance, bx, by, KX_FLT_ALL_PLANES, &block);
      if (r != 0) {
        // A failed block is neither used nor released, and the loop goes on, so one failure does
        // not hide the remaining blocks.
        if (result == 0) result = r;
        continue;
      }
      // Must come before the release, after which the block's data need no longer be there.
      use(bx, by, block);
      instance->filter->release_block(instance, 0, bx, by, KX_FLT_ALL_PLANES, &block);
    }
  return result;
}
}  // namespace

Image FilterHost::render(KxFilterInstance* instance, int32_t* result) {
  // Starts zeroed, so blocks whose fetch failed show as zeros in the result.
  Image image(instance->output_width, instance->output_height, instance->output_bits & kFltBitsMask,
              instance->output_image_ncomps);
  int32_t span = blockBytes_ * 8 / image.bits;
  int32_t r = eachBlock(instance, [&](int32_t bx, int32_t by, const KxImageBlock& block) {
    int32_t stride = (image.bits * block.width + 7) / 8;
    for (int32_t p = 0; p < image.ncomps; ++p)
      for (int32_t y = 0; y < block.height; ++y)
        std::memcpy(image.planes[static_cast<size_t>(p)].data() +
                        static_cast<size_t>(by * blockLines_ + y) * static_cast<size_t>(image.stride()) +
                        static_cast<size_t>(bx * span * image.bits / 8),
                    block.planes[p].data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                    static_cast<size_t>(stride));
  });
  if (result) *result = r;
  return image;
}

int32_t FilterHost::produce(KxFilterInstance* instance) {
  return eachBlock(instance, [](int32_t, int32_t, const KxImageBlock&) {});
}

void FilterHost::end(KxFilterInstance* instance) {
  if (!instance) return;
  // Read first, because the instance may be gone after instance_delete.
  KxFilter* filter = instance->filter;
  filter->instance_end(instance);
  filter->instance_delete(instance);
  // The base filter leaves its record to the one that made it.
  if (filter == base_) Services::free(nullptr, instance);
}

int32_t FilterHost::keeps(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane) const {
  // Gives -1 for a missing store as well as a missing entry, which keeps both apart from a held
  // block with count 0.
  Entry* e = instance->im_store ? Services::entry(instance->im_store, bx, by, plane) : nullptr;
  return e ? e->keeps : -1;
}

int32_t FilterHost::totalKeeps(KxFilterInstance* instance) const {
  int32_t sum = 0;
  if (instance->im_store)
    for (const auto& [key, e] : Services::store(instance->im_store)->blocks) sum += e.keeps;
  return sum;
}

void FilterHost::drop(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane) {
  // Unlike purge, this ignores the keep count, so data pointers already handed out for the block
  // become invalid. An absent block is no error.
  if (instance->im_store) Services::store(instance->im_store)->blocks.erase(Key{bx, by, plane});
}

bool FilterHost::holds(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane) const {
  return instance->im_store && Services::entry(instance->im_store, bx, by, plane) != nullptr;
}

void FilterHost::refuseNewBlocksAfter(int32_t calls) {
  // Counting starts again here, so the limit applies to calls from now on: 0 refuses the very next
  // one, and a negative value lifts the limit.
  newBlockCalls_ = 0;
  refuseAfter_ = calls;
}

int32_t FilterHost::liveAllocations() const { return live; }

}  // namespace flthost
