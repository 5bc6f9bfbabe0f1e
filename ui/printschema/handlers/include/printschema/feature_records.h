// The settings records of the feature handlers, one header per feature
// group; printschema/accessors.h takes them in.
#pragma once

#include "printschema/binding_settings.h"
#include "printschema/colormanagement_settings.h"
#include "printschema/copies_settings.h"
#include "printschema/duplex_settings.h"
#include "printschema/headerfooter_settings.h"
#include "printschema/inputbin_settings.h"
#include "printschema/jobspooling_settings.h"
#include "printschema/mediasize_settings.h"
#include "printschema/mediatype_settings.h"
#include "printschema/mirror_settings.h"
#include "printschema/nup_settings.h"
#include "printschema/outputcolor_settings.h"
#include "printschema/poster_settings.h"
#include "printschema/resolution_settings.h"
#include "printschema/scaling_settings.h"
#include "printschema/sleeptime_settings.h"
#include "printschema/outputmode_settings.h"
#include "printschema/tonersave_settings.h"
#include "printschema/watermark_settings.h"
