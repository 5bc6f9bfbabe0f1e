// The feature handlers in the provider's fixed order: page media size, N-up,
// poster, copies and collation, media type, output colour, colour
// management, input bins, resolution and quality, toner save, duplex,
// binding, watermark, page scaling, mirror, job spooling, sleep time, header
// and footer, special output mode. Each feature takes its place in this
// order as its handler is built.
#include "provider/handler_list.h"

#include "printschema/binding_handler.h"
#include "printschema/colormanagement_handler.h"
#include "printschema/copies_handler.h"
#include "printschema/duplex_handler.h"
#include "printschema/headerfooter_handler.h"
#include "printschema/inputbin_handler.h"
#include "printschema/jobspooling_handler.h"
#include "printschema/mediasize_handler.h"
#include "printschema/mediatype_handler.h"
#include "printschema/mirror_handler.h"
#include "printschema/nup_handler.h"
#include "printschema/outputcolor_handler.h"
#include "printschema/poster_handler.h"
#include "printschema/resolution_handler.h"
#include "printschema/scaling_handler.h"
#include "printschema/sleeptime_handler.h"
#include "printschema/outputmode_handler.h"
#include "printschema/tonersave_handler.h"
#include "printschema/watermark_handler.h"

namespace {

// Room first, so that the new handler always lands in the list.
template <class Handler>
void Add(LPCWSTR ns, std::vector<CXDFeatureHandler*>& handlers) {
  handlers.reserve(handlers.size() + 1);
  handlers.push_back(new Handler(ns));
}

}  // namespace

void CreateFeatureHandlers(LPCWSTR ns, std::vector<CXDFeatureHandler*>& handlers) {
  Add<CPageMediaSizeHandler>(ns, handlers);
  Add<CNUpHandler>(ns, handlers);
  Add<CPagePosterHandler>(ns, handlers);
  Add<CCopiesCollateHandler>(ns, handlers);
  Add<CMediaTypeHandler>(ns, handlers);
  Add<COutputColorHandler>(ns, handlers);
  Add<CColorManagementHandler>(ns, handlers);
  Add<CInputBinHandler>(ns, handlers);
  Add<CResolutionQualityHandler>(ns, handlers);
  Add<CTonerSaveHandler>(ns, handlers);
  Add<CDuplexHandler>(ns, handlers);
  Add<CBindingHandler>(ns, handlers);
  Add<CWatermarkHandler>(ns, handlers);
  Add<CPageScalingHandler>(ns, handlers);
  Add<CMirrorImageHandler>(ns, handlers);
  Add<CJobSpoolingHandler>(ns, handlers);
  Add<CJobSleepTimeHandler>(ns, handlers);
  Add<CHeaderFooterHandler>(ns, handlers);
  Add<CSpecialOutputModeHandler>(ns, handlers);
}
