// A host for the image filter modules in place of a core that chains them:
// the services a filter record offers (memory, an image store per instance
// keyed by (bx, by, plane) with keep counts, new blocks, planes, the block
// grid, copies) and a source filter whose store holds a whole image, so that
// chains of one or two modules run their paths through the previous filter.
// One host is active at a time (the store's block size has no arguments).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "imgfilter.h"

namespace flthost {

// A whole image: each plane's lines of (bits × width + 7) / 8 bytes, 16-bit
// samples high byte first.
struct Image {
  int32_t width = 0, height = 0, bits = 8, ncomps = 1;
  std::vector<std::vector<uint8_t>> planes;

  Image() = default;
  Image(int32_t w, int32_t h, int32_t b, int32_t n);
  int32_t stride() const { return (bits * width + 7) / 8; }
  uint32_t at(int32_t plane, int32_t x, int32_t y) const;
  void set(int32_t plane, int32_t x, int32_t y, uint32_t value);
};

class FilterHost {
 public:
  FilterHost(int32_t blockBytes, int32_t blockLines);
  ~FilterHost();
  FilterHost(const FilterHost&) = delete;
  FilterHost& operator=(const FilterHost&) = delete;

  // Registers a module: details, then init; the record's entry points are
  // the module's slots as init left them. Null when init fails. The base
  // filter "flt_filterbase" is registered first, by the host itself.
  KxFilter* add(KxFltApi* api);
  KxFilter* base() const { return base_; }
  KxFilter* find(const std::string& name) const;

  // An instance of the base filter whose store holds every block of the
  // image: the first filter of a chain.
  KxFilterInstance* source(const Image& image);
  // An instance of a filter over the previous instance's output, made with
  // the given output size (and bits and components of the input): null
  // when instance-new refuses; `result` receives its result.
  KxFilterInstance* chain(KxFilter* filter, KxFilterInstance* prev, int32_t outWidth, int32_t outHeight,
                          void* params, int32_t* result = nullptr);
  // Every block of the instance's output, fetched (all planes), copied and
  // released: the whole image, and the first failing result in `result`.
  Image render(KxFilterInstance* instance, int32_t* result = nullptr);
  // Every block of the instance's output fetched and released again, left
  // in its store: the first failing result, or 0.
  int32_t produce(KxFilterInstance* instance);
  // Ends and deletes an instance (and its store).
  void end(KxFilterInstance* instance);

  // The store's keep count of one block plane of an instance (-1: absent),
  // and the sum over all of them.
  int32_t keeps(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane) const;
  int32_t totalKeeps(KxFilterInstance* instance) const;
  // Removes a block plane from an instance's store (a fetch of it fails).
  void drop(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane);
  // Whether the instance's store holds the block plane.
  bool holds(KxFilterInstance* instance, int32_t bx, int32_t by, int32_t plane) const;
  // Makes new-block refuse (result 1) from the given number of calls on.
  void refuseNewBlocksAfter(int32_t calls);
  // Memory taken from the host and not given back, in blocks.
  int32_t liveAllocations() const;

  int32_t blockBytes() const { return blockBytes_; }
  int32_t blockLines() const { return blockLines_; }

  // The host's store (public for the services).
  struct Entry {
    std::vector<uint8_t> data;
    int32_t keeps = 0;
  };
  struct Store {
    int32_t ncomps = 1;
    std::map<std::tuple<int32_t, int32_t, int32_t>, Entry> blocks;
  };

 private:
  friend struct Services;
  KxFilter* record(KxFltApi* api);

  int32_t blockBytes_, blockLines_;
  std::vector<std::unique_ptr<KxFilter>> filters_;
  KxFilter* base_ = nullptr;
  int32_t newBlockCalls_ = 0;
  int32_t refuseAfter_ = -1;
};

}  // namespace flthost
