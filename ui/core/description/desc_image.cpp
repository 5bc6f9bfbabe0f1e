// Making a stored image usable: every reference of a DEVICEDESC image read
// from a cache file is checked against the image before anything follows it,
// and the predefined slots are filled with the features they designate.
#include <cstring>
#include <initializer_list>

#include "desc_compile.h"

namespace {

// Tests offsets against the image's bounds. Offsets count from base, and 0 stands for no
// reference.
struct Checker {
  const uint8_t* base;
  uint32_t size;

  // A record of `bytes` at a 4-aligned offset wholly inside the image, past the header.
  bool Record(uint32_t offset, uint32_t bytes) const {
    // offset <= size must come before the subtraction, which would otherwise wrap. With size 1000,
    // a 12-byte record at 992 fails because only 8 bytes remain; adding offset and bytes instead
    // could overflow.
    return offset >= sizeof(DEVICEDESC) && (offset & 3) == 0 && offset <= size && size - offset >= bytes;
  }
  // None, or an 8-bit string whose terminator lies inside the image.
  bool OptionalText(uint32_t offset) const {
    if (offset == 0) return true;
    return offset >= sizeof(DEVICEDESC) && offset < size && std::memchr(base + offset, 0, size - offset);
  }
  bool Text(uint32_t offset) const { return offset != 0 && OptionalText(offset); }
  // A UTF-16 string whose terminating unit lies inside the image.
  bool WideText(uint32_t offset) const {
    if (offset < sizeof(DEVICEDESC) || (offset & 1) || offset >= size) return false;
    // Two bytes must remain for each unit, so an odd byte at the end of the image is never read as
    // half a unit.
    for (uint32_t at = offset; size - at >= 2; at += 2)
      if (base[at] == 0 && base[at + 1] == 0) return true;
    return false;
  }
  // A block is not optional: offset 0 fails in Record, so an empty one still needs its DESCBLOCK
  // with a count of 0.
  bool Block(uint32_t offset, uint16_t entrySize) const {
    if (!Record(offset, sizeof(DESCBLOCK))) return false;
    DESCBLOCK block;
    std::memcpy(&block, base + offset, sizeof(block));
    return block.entrySize == entrySize &&
           size - offset - sizeof(DESCBLOCK) >= static_cast<uint32_t>(block.count) * entrySize;
  }
};

// Relies on the caller having matched f.optionSize to f.index, since the larger page-size and
// resolution records are copied out on the strength of that size. A feature without options
// passes.
bool CheckOptions(const Checker& c, const DESCFEATURE& f) {
  uint32_t offset = f.options;
  uint32_t previous = 0;
  for (unsigned n = 0; offset; ++n) {
    // Each offset must lie beyond the previous one, so a list cannot loop: an option at 800 whose
    // next is 800 or 600 is refused.
    if (n >= DESC_MAX_OPTIONS || offset <= previous || !c.Record(offset, f.optionSize)) return false;
    DESCOPTION o;
    std::memcpy(&o, c.base + offset, sizeof(o));
    if (!c.Text(o.keyword) || !c.OptionalText(o.translation) || !c.OptionalText(o.invocation)) return false;
    if (f.index == DESC_PAGESIZE) {
      DESCPAGESIZE p;
      std::memcpy(&p, c.base + offset, sizeof(p));
      if (!c.OptionalText(p.pageSizeL) || !c.OptionalText(p.pageRegion)) return false;
    } else if (f.index == DESC_RESOLUTION) {
      DESCRESOLUTION r;
      std::memcpy(&r, c.base + offset, sizeof(r));
      if (!c.OptionalText(r.jclResolution) || !c.OptionalText(r.setResolution)) return false;
    }
    previous = offset;
    offset = o.next;
  }
  return true;
}

}  // namespace

// All checks come before the single write at the end, so a refused image is left as it was. The
// block stays the caller's in either case.
bool DescFixupImage(DEVICEDESC* desc, size_t size) {
  if (!desc || size < sizeof(DEVICEDESC) || size > UINT32_MAX || desc->imageSize != size) return false;
  Checker c{reinterpret_cast<const uint8_t*>(desc), static_cast<uint32_t>(size)};
  if (desc->formatVersion != DESC_FORMAT_VERSION) return false;
  // The path has a fixed place, directly behind the header.
  if (desc->dataFilePath != sizeof(DEVICEDESC) || !c.WideText(desc->dataFilePath)) return false;
  for (uint32_t text : {desc->nickName, desc->password, desc->exitServer, desc->customPageSize, desc->jclBegin,
                        desc->jclToPSInterpreter, desc->jclEnd, desc->sleepMode, desc->memorySize})
    if (!c.OptionalText(text)) return false;
  if (!c.Block(desc->orderDependencies, sizeof(DESCORDERDEP)) || !c.Block(desc->uiConstraints, sizeof(DESCCONSTRAINT)))
    return false;

  // Features: document-sticky ones first, each group numbered by class index,
  // exactly as many as the header counts.
  unsigned documents = desc->documentFeatureCount, printers = desc->printerFeatureCount;
  // Capping the groups also bounds the selection arrays that DescExerciseQueries indexes by
  // feature number.
  if (documents > DESC_MAX_GROUP_FEATURES || printers > DESC_MAX_GROUP_FEATURES) return false;
  uint32_t slots[DESC_PREDEFINED_COUNT] = {};
  uint32_t offset = desc->features, previous = 0;
  unsigned n = 0;
  for (; offset; ++n) {
    if (n >= documents + printers || offset <= previous || !c.Record(offset, sizeof(DESCFEATURE))) return false;
    DESCFEATURE f;
    std::memcpy(&f, c.base + offset, sizeof(f));
    if (!c.Text(f.keyword) || !c.OptionalText(f.translation) || f.index > DESC_CUSTOM) return false;
    // f.index has just been limited, so it can pick the table row. Custom features use plain
    // DESCOPTION nodes.
    uint32_t expectedSize = f.index == DESC_CUSTOM ? sizeof(DESCOPTION) : DescPredefinedFeatures[f.index].optionSize;
    if (f.optionSize != expectedSize) return false;
    bool printer = n >= documents;
    // With 3 document and 2 printer features, positions 0 to 2 need printerSticky 0 and classIndex
    // 0 to 2; positions 3 and 4 need it set and classIndex 0 and 1.
    if ((f.printerSticky != 0) != printer || f.classIndex != (printer ? n - documents : n)) return false;
    if (!CheckOptions(c, f)) return false;
    if (f.index < DESC_PREDEFINED_COUNT) {
      // No feature can lie at offset 0, so a nonzero slot means this predefined index was already
      // seen, and the duplicate is refused.
      if (slots[f.index]) return false;
      slots[f.index] = offset;
    }
    previous = offset;
    offset = f.next;
  }
  // The loop stops a list that is too long; this catches one that ends early.
  if (n != documents + printers) return false;

  // Fonts: at most one entry per built-in font.
  offset = desc->fonts;
  previous = 0;
  for (n = 0; offset; ++n) {
    if (n >= 72 || offset <= previous || !c.Record(offset, sizeof(DESCFONT))) return false;
    DESCFONT f;
    std::memcpy(&f, c.base + offset, sizeof(f));
    if (!c.Text(f.name) || !c.OptionalText(f.value)) return false;
    previous = offset;
    offset = f.next;
  }

  // Whatever the file held in these slots is replaced, not checked. Predefined features that are
  // absent get 0.
  std::memcpy(desc->predefined, slots, sizeof(slots));
  return true;
}

// The input stays untouched because the fixup writes into the copy. The caller owns the result and
// releases it with DescFreeImage.
DEVICEDESC* DescImageFromCache(const void* bytes, size_t size) {
  if (!bytes || size <= DESC_MIN_CACHE_SIZE || size > UINT32_MAX) return nullptr;
  uint32_t stored;
  std::memcpy(&stored, bytes, sizeof(stored));
  // The size field leads the image, so a mismatch is found before anything is allocated.
  if (stored != size) return nullptr;
  DEVICEDESC* image = DescAllocImage(size);
  if (!image) return nullptr;
  std::memcpy(image, bytes, size);
  if (!DescFixupImage(image, size)) {
    DescFreeImage(image);
    return nullptr;
  }
  return image;
}

// Needs an image that has passed DescFixupImage. Both selection arrays are filled before the
// conflict loop, which passes them on.
void DescExerciseQueries(const DEVICEDESC* d) {
  uint8_t docs[DESC_MAX_GROUP_FEATURES], printers[DESC_MAX_GROUP_FEATURES];
  DescStoreDocumentSelections(d, docs);
  DescStorePrinterSelections(d, printers);
  for (int i = 0; i < d->documentFeatureCount; ++i) DescFindConflict(d, printers, docs, i, docs[i]);
  (void)DescDefaultResolution(d);
  (void)DescFindResolution(d, 600);
  (void)DescHasDuplex(d);
  (void)DescDefaultBin(d);
  (void)(DescDefaultMediaType(d) + DescDefaultMultiplePage(d) + DescDefaultTonerSave(d) + DescDefaultPageProtect(d) +
         DescDefaultHrc(d) + DescDefaultCapt(d) + DescDefaultColor(d) + DescDefaultDocType(d) + DescDefaultUseDf(d) +
         DescDefaultTtMode(d) + DescDefaultCompression(d) + DescDefaultGMode(d) + DescListValue(d, 2));
  int position = 0;
  for (const DESCFEATURE* f = DescFirstFeature(d); f; f = DescNextFeature(d, f)) {
    int count = DescOptionCount(d, f);
    // Goes one past the last option on purpose, so the query also meets an index that is out of
    // range; the loop from -1 further down does the same.
    for (int o = 0; o <= count; ++o) (void)DescOptionValue(d, f, o);
    (void)DescFindOption(d, DescFirstOption(d, f), "A4", &position);
    (void)DescFindNode(d, DescFirstOption(d, f), "None", &position);
  }
  for (int f = -1; f < 3; ++f) (void)DescIsOptionOff(d, f, 0);
  (void)DescText(d, d->nickName);
  (void)DescDataFilePath(d);
}

// The result points into path itself. Without a backslash it is the whole path, after a trailing
// one it is empty, and null gives null.
LPCWSTR DescFileNamePart(LPCWSTR path) {
  LPCWSTR name = path;
  for (LPCWSTR p = path; p && *p; ++p)
    if (*p == u'\\') name = p + 1;
  return name;
}
