// Packing the parse object into the relocatable DEVICEDESC image: two passes
// over the parse object (measure, then copy into one zeroed block), every
// reference written as an offset from the start of the image.
#include "desc_compile.h"

#include <cstring>
#include <initializer_list>

namespace {

// Rounds up to the next multiple of 4, so 5 becomes 8 while 0 and 8 stay as they are. Every string
// and record takes a rounded share of the image, which keeps each following offset a multiple of 4
// as long as the starting offset is one.
constexpr size_t Round4(size_t n) { return (n + 3) & ~size_t{3}; }

// Cursor shared by the measuring and the writing pass. Both passes run the same code and advance
// offset the same way; only the copying depends on image. Anything that moved offset in one pass
// alone would make the measured size wrong for the second.
struct Packer {
  uint8_t* image;  // none while measuring
  size_t offset;
};

// Patches a single field in a record that was already written, which is how a list node learns the
// offset of its successor.
void Put32(Packer& k, size_t at, uint32_t value) {
  if (k.image) std::memcpy(k.image + at, &value, sizeof(value));
}

// A null string takes no room and yields offset 0, which DescText reads as absent. An empty string
// still takes 4 bytes and gets a real offset, so the two stay distinguishable. "abc" needs 4 bytes
// with its terminator, "abcd" needs 5 and takes 8.
uint32_t PutString(Packer& k, const char* s) {
  if (!s) return 0;
  size_t n = std::strlen(s) + 1;
  auto at = static_cast<uint32_t>(k.offset);
  if (k.image) std::memcpy(k.image + at, s, n);
  k.offset += Round4(n);
  return at;
}

// Reserves room for a record; the caller writes it once its fields are known.
size_t Reserve(Packer& k, size_t size) {
  size_t at = k.offset;
  k.offset += Round4(size);
  return at;
}

// Copies the raw bytes of the record, so T must be plain data holding offsets rather than
// pointers, and the room reserved at this offset must be at least sizeof(T).
template <class T>
void PutRecord(Packer& k, size_t at, const T& record) {
  if (k.image) std::memcpy(k.image + at, &record, sizeof(T));
}

// The leading decimal number of a text, or 0 when it has none or it does not fit.
uint32_t LeadingNumber(const char* text) {
  uint32_t n = 0;
  const char* end;
  // The text need not be all digits: "600x600dpi" gives 600. DescParseInteger accepts a minus
  // sign, so the sign is tested here as well.
  if (!text || DescParseInteger(text, &n, &end) != DESC_OK || *text == '-') return 0;
  return n;
}

// Zero-based position of a keyword in a parse list, or -1. The hash only sorts out candidates;
// strcmp decides, because different keywords may share a hash. With duplicates the first node
// wins.
template <class Node>
int PositionOf(Node* first, const char* keyword) {
  if (!keyword) return -1;
  uint32_t h = HashKeyword(keyword);
  int i = 0;
  for (Node* n = first; n; n = n->next, ++i)
    if (n->hash == h && std::strcmp(n->keyword, keyword) == 0) return i;
  return -1;
}

// The node at a zero-based position. A negative position skips the loop and fails the final test,
// and a position past the end runs out of nodes, so both give null.
DescParseFeature* FeatureAt(DescParseFeature* first, int position) {
  for (; first && position > 0; --position) first = first->next;
  return position == 0 ? first : nullptr;
}

// Feature and option positions of a name pair: option 255 when none was
// named, feature -1 when a name matches nothing.
void Resolve(DescParseFeature* features, const char* feature, const char* option, int* fpos, int* opos) {
  *fpos = PositionOf(features, feature);
  *opos = 255;
  if (*fpos < 0) return;
  // The feature was just found at *fpos, so FeatureAt cannot return null here. An unknown option
  // discards the feature too, otherwise the entry would widen from one option to the whole
  // feature.
  if (option) {
    *opos = PositionOf(FeatureAt(features, *fpos)->options, option);
    if (*opos < 0) {
      *fpos = -1;
      *opos = 255;
    }
  }
}

void NormalisePaper(DescParseOption* o) {
  // A paper with only one known dimension is treated as having none, and the limits below then
  // work against 0 by 0.
  if (o->width == 0 || o->height == 0) o->width = o->height = 0;
  // The same limits apply to both areas. Elements 2 and 3 are cut down to the paper's width and
  // height.
  for (uint32_t* a : {o->area, o->areaL}) {
    if (a[2] > o->width) a[2] = o->width;
    if (a[3] > o->height) a[3] = o->height;
    if (a[0] >= a[2] || a[1] >= a[3]) {
      a[0] = a[1] = 0;
      a[3] = o->height;
    }
    if (a[4] > o->width) a[4] = 0;
    if (a[5] > o->height) a[5] = 0;
  }
}

// The resolution feature keeps its dpi number as the default, while the other features keep an
// option position. DescDefaultResolution and DescStoreDocumentSelections rely on this difference.
uint32_t FeatureDefault(const DescParseFeature* f) {
  if (f->index == DESC_RESOLUTION) {
    // Without a named default the first option's keyword supplies the number. If there is no
    // option either, or the number is 0 or above INT32_MAX, 300 is used.
    const char* name = f->defaultName ? f->defaultName : f->options ? f->options->keyword : nullptr;
    uint32_t dpi = LeadingNumber(name);
    return dpi > 0 && dpi <= INT32_MAX ? dpi : 300;
  }
  int position = PositionOf(f->options, f->defaultName);
  // A default that is missing or names no option falls back to the first option.
  return position < 0 ? 0 : static_cast<uint32_t>(position);
}

// Writes one option at an offset the caller has reserved, with its strings going behind the
// reserved room. The feature's index selects the record type, so f->optionSize must cover that
// type. The next field is written as 0 and patched only when a following option exists.
void PackOption(Packer& k, const DescParseFeature* f, DescParseOption* o, size_t at) {
  DESCOPTION head{};
  head.hash = o->hash;
  head.keyword = PutString(k, o->keyword);
  head.translation = PutString(k, o->translation);
  head.invocation = PutString(k, o->invocation);
  switch (f->index) {
    case DESC_PAGESIZE: {
      // Done in the measuring pass only; it changes the parse object itself, so the writing pass
      // finds the corrected numbers. The writing pass therefore has to come second. No size
      // depends on these values.
      if (!k.image) NormalisePaper(o);
      DESCPAGESIZE rec{};
      rec.head = head;
      rec.pageSizeL = PutString(k, o->pageSizeL);
      rec.pageRegion = PutString(k, o->pageRegion);
      rec.width = o->width;
      rec.height = o->height;
      std::memcpy(rec.area, o->area, sizeof(rec.area));
      std::memcpy(rec.areaL, o->areaL, sizeof(rec.areaL));
      PutRecord(k, at, rec);
      return;
    }
    case DESC_INPUTSLOT: {
      DESCINPUTSLOT rec{head, o->requiresPageRegion};
      PutRecord(k, at, rec);
      return;
    }
    case DESC_RESOLUTION: {
      DESCRESOLUTION rec{};
      rec.head = head;
      rec.jclResolution = PutString(k, o->jclResolution);
      rec.setResolution = PutString(k, o->setResolution);
      rec.screenAngle = o->screenAngle;
      rec.screenFreq = o->screenFreq;
      PutRecord(k, at, rec);
      return;
    }
    case DESC_VMOPTION: {
      DESCVMOPTION rec{head, o->vm};
      PutRecord(k, at, rec);
      return;
    }
    default:
      PutRecord(k, at, head);
  }
}

}  // namespace

// Runs one pass and returns the number of bytes the image needs; a null image means measuring.
// PackDescriptionImage must have regrouped the features first, because the positions stored in the
// blocks below refer to the final list order.
size_t PackDescriptionNodes(uint8_t* image, DESCPARSER* p) {
  DescParseHeader& h = p->header;
  Packer k{image, sizeof(DEVICEDESC)};
  // The header is collected here and copied at the very end, since its offsets become known one by
  // one while the rest is packed.
  DEVICEDESC d{};

  // The path has to be the first item behind the header: DescDataFilePath accepts no offset other
  // than sizeof(DEVICEDESC). Its length is counted in WCHAR units and the terminator is copied
  // along.
  size_t pathUnits = 0;
  while (h.dataFilePath[pathUnits]) ++pathUnits;
  d.dataFilePath = static_cast<uint32_t>(k.offset);
  if (image) std::memcpy(image + k.offset, h.dataFilePath, (pathUnits + 1) * sizeof(WCHAR));
  k.offset += Round4((pathUnits + 1) * sizeof(WCHAR));

  d.nickName = PutString(k, h.nickName);
  d.password = PutString(k, h.password);
  d.exitServer = PutString(k, h.exitServer);
  d.customPageSize = PutString(k, h.customPageSize);
  d.jclBegin = PutString(k, h.jclBegin);
  d.jclToPSInterpreter = PutString(k, h.jclToPSInterpreter);
  d.jclEnd = PutString(k, h.jclEnd);
  d.sleepMode = PutString(k, h.sleepMode);
  d.memorySize = PutString(k, h.memorySize);

  // Order-dependency block.
  d.orderDependencies = static_cast<uint32_t>(k.offset);
  {
    // The count comes from the parser while the entries come from the list, so the two must agree.
    // PackDescriptionImage refuses counts above 65535, which the cast would wrap.
    DESCBLOCK block{static_cast<uint16_t>(p->orderCount), sizeof(DESCORDERDEP)};
    size_t at = Reserve(k, sizeof(block));
    PutRecord(k, at, block);
    for (DescParseOrder* n = h.orderDependencies; n; n = n->next) {
      int f, o;
      Resolve(h.features, n->feature, n->option, &f, &o);
      // An entry whose names match nothing is still written, with feature -1, so that the number
      // of entries keeps matching the block's count.
      DESCORDERDEP e{static_cast<int16_t>(f), static_cast<int16_t>(o), static_cast<int32_t>(n->order), n->section, 0};
      PutRecord(k, Reserve(k, sizeof(e)), e);
    }
  }
  // Constraint block.
  d.uiConstraints = static_cast<uint32_t>(k.offset);
  {
    // Entries must follow the block head without a gap, since DescIsConstrained computes their
    // offsets as head size plus i times entry size. Nothing else may be packed between them.
    DESCBLOCK block{static_cast<uint16_t>(p->constraintCount), sizeof(DESCCONSTRAINT)};
    size_t at = Reserve(k, sizeof(block));
    PutRecord(k, at, block);
    for (DescParseConstraint* n = h.constraints; n; n = n->next) {
      int f1, o1, f2, o2;
      Resolve(h.features, n->feature1, n->option1, &f1, &o1);
      Resolve(h.features, n->feature2, n->option2, &f2, &o2);
      // DescIsConstrained tests only feature1 for -1, so an unresolved second name has to disable
      // the entry through the first field.
      if (f2 < 0) f1 = -1;
      DESCCONSTRAINT e{static_cast<int16_t>(f1), static_cast<int16_t>(o1), static_cast<int16_t>(f2),
                       static_cast<int16_t>(o2)};
      PutRecord(k, Reserve(k, sizeof(e)), e);
    }
  }

  // Features, each followed by its strings and its options.
  size_t link = offsetof(DEVICEDESC, features);
  // The first feature's offset goes into d instead of the image, because the final header copy
  // would overwrite anything patched there.
  bool linkInHeader = true;
  for (DescParseFeature* f = h.features; f; f = f->next) {
    size_t at = Reserve(k, sizeof(DESCFEATURE));
    if (linkInHeader)
      d.features = static_cast<uint32_t>(at);
    else
      Put32(k, link, static_cast<uint32_t>(at));
    linkInHeader = false;
    // Remembers where this record's next field lies. The following feature patches it on its own
    // turn, after this record has been written; patching earlier would be undone by PutRecord.
    link = at + offsetof(DESCFEATURE, next);

    DESCFEATURE rec{};
    rec.hash = f->hash;
    rec.keyword = PutString(k, f->keyword);
    rec.translation = PutString(k, f->translation);
    // The default does not affect the size, so the measuring pass skips the lookup.
    rec.defaultOption = image ? FeatureDefault(f) : 0;
    rec.optionSize = f->optionSize;
    rec.index = f->index;
    rec.flags = f->flags;
    rec.uiType = f->uiType;
    rec.classIndex = f->classIndex;
    rec.printerSticky = f->printerSticky;
    // Zero means no option came before; a real link can never be 0, because options lie behind the
    // header.
    size_t optionLink = 0;
    for (DescParseOption* o = f->options; o; o = o->next) {
      size_t oat = Reserve(k, f->optionSize);
      if (optionLink)
        Put32(k, optionLink, static_cast<uint32_t>(oat));
      else
        rec.options = static_cast<uint32_t>(oat);
      optionLink = oat + offsetof(DESCOPTION, next);
      PackOption(k, f, o, oat);
    }
    PutRecord(k, at, rec);
  }

  // Fonts, each followed by its name and value.
  bool firstFont = true;
  // Fonts reuse link from the feature loop, but its old value is never patched, since the first
  // font goes into d.fonts and then sets link anew.
  for (DescParseFont* f = h.fonts; f; f = f->next) {
    size_t at = Reserve(k, sizeof(DESCFONT));
    if (firstFont)
      d.fonts = static_cast<uint32_t>(at);
    else
      Put32(k, link, static_cast<uint32_t>(at));
    firstFont = false;
    link = at + offsetof(DESCFONT, next);
    DESCFONT rec{};
    rec.hash = f->hash;
    rec.name = PutString(k, f->name);
    rec.value = PutString(k, f->value);
    rec.number = f->number;
    PutRecord(k, at, rec);
  }

  // These values take no room beyond the header, so only the writing pass needs them. The header
  // copy comes last, when all offsets in d are final.
  if (image) {
    d.textCrc = h.textCrc;
    d.protocols = h.protocols;
    d.landscapeOrientation = h.landscapeOrientation;
    d.ttRasterizer = h.ttRasterizer;
    d.language = h.language;
    d.freeVM = h.freeVM;
    d.languageLevel = h.languageLevel;
    d.suggestedJobTimeout = h.suggestedJobTimeout;
    d.suggestedWaitTimeout = h.suggestedWaitTimeout;
    d.colorDevice = h.colorDevice;
    d.printPSError = h.printPSError;
    d.customPageSizeOffered = h.customPageSizeOffered;
    d.hwMarginsGiven = h.hwMarginsGiven;
    std::memcpy(d.hwMargins, h.hwMargins, sizeof(d.hwMargins));
    std::memcpy(d.customParams, h.customParams, sizeof(d.customParams));
    d.maxMediaWidth = h.maxMediaWidth;
    d.maxMediaHeight = h.maxMediaHeight;
    d.extensions = h.extensions;
    d.resolutionKind = h.resolutionKind;
    d.screenAngle = h.screenAngle;
    d.screenFreq = h.screenFreq;
    d.fileVersion = h.fileVersion;
    d.printerCaps = h.printerCaps;
    d.modelFeatures = h.modelFeatures;
    d.languageDllNo = h.languageDllNo;
    d.macroSetting = h.macroSetting;
    d.defaultFontSetting = h.defaultFontSetting;
    d.twoColor = h.twoColor;
    d.defaultOriginalPrintProcessor = h.defaultOriginalPrintProcessor;
    d.documentFeatureCount = h.documentFeatureCount;
    d.printerFeatureCount = h.printerFeatureCount;
    std::memcpy(image, &d, sizeof(d));
  }
  return k.offset;
}

// Brings the parse object into its final order, measures, allocates and writes. The parse object
// is consumed on every path, so the caller must not use it afterwards. Null means a limit was
// exceeded or the allocation failed.
DEVICEDESC* PackDescriptionImage(DESCPARSER* p) {
  DescParseHeader& h = p->header;
  DEVICEDESC* image = nullptr;

  // Every tray requires PageRegion, or none does, when RequiresPageRegion All said so.
  if (DescParseFeature* slots = h.predefined[DESC_INPUTSLOT];
      slots && (slots->flags & (DESC_FEATURE_ALL_REQUIRE_REGION | DESC_FEATURE_NONE_REQUIRE_REGION)))
    for (DescParseOption* o = slots->options; o; o = o->next)
      o->requiresPageRegion = slots->flags & DESC_FEATURE_ALL_REQUIRE_REGION;

  // Document-sticky features first, then printer-sticky ones, each group in
  // creation order and numbered by class index.
  DescParseFeature *docFirst = nullptr, *docLast = nullptr, *prnFirst = nullptr, *prnLast = nullptr;
  unsigned docCount = 0, prnCount = 0;
  bool fits = true;
  // Splits the list in two while walking it, so next is saved before the node is cut loose.
  // Clearing f->next also ends whichever list the node becomes the tail of.
  for (DescParseFeature *f = h.features, *next; f; f = next) {
    next = f->next;
    f->next = nullptr;
    if (f->optionCount > DESC_MAX_OPTIONS) fits = false;
    if (f->printerSticky) {
      f->classIndex = static_cast<uint16_t>(prnCount++);
      (prnLast ? prnLast->next : prnFirst) = f;
      prnLast = f;
    } else {
      f->classIndex = static_cast<uint16_t>(docCount++);
      (docLast ? docLast->next : docFirst) = f;
      docLast = f;
    }
  }
  // Joins the groups so that document features hold positions 0 to docCount - 1 and printer
  // features follow directly. DescFindConflict depends on this when it adds the document count to
  // a printer index.
  if (docLast) docLast->next = prnFirst;
  h.features = docFirst ? docFirst : prnFirst;
  h.documentFeatureCount = static_cast<uint16_t>(docCount);
  h.printerFeatureCount = static_cast<uint16_t>(prnCount);
  // The selections of each group are one byte per feature in 64-byte arrays.
  if (docCount > DESC_MAX_GROUP_FEATURES || prnCount > DESC_MAX_GROUP_FEATURES) fits = false;
  // Both counts are stored in 16 bits in their blocks, so larger ones are refused instead of
  // wrapping.
  if (p->orderCount > UINT16_MAX || p->constraintCount > UINT16_MAX) fits = false;

  // Values below 102400 bytes (100 KB), including a missing entry's 0, are raised to that floor.
  if (h.freeVM < 102400) h.freeVM = 102400;
  // A custom page size without any maximum dimension is not offered.
  if (h.customPageSizeOffered && h.maxMediaWidth == 0 && h.maxMediaHeight == 0) h.customPageSizeOffered = 0;

  if (fits) {
    // The measuring pass fixes the allocation size; the parse object must not change between the
    // two calls, or the second could write past the block.
    size_t size = PackDescriptionNodes(nullptr, p);
    image = DescAllocImage(size);
    if (image) {
      PackDescriptionNodes(reinterpret_cast<uint8_t*>(image), p);
      // Set after packing, because the packer's header copy would reset the field to 0. The
      // queries use it as the bound for string offsets.
      image->imageSize = static_cast<uint32_t>(size);
      image->formatVersion = DESC_FORMAT_VERSION;
      std::memset(image->predefined, 0, sizeof(image->predefined));
    }
  }
  FreeParseObject(p);
  return image;
}
