// The Win32 subset in one include.
#pragma once

#include "win32/base.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/mapping.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/process.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/security.h"
#include "win32/settings.h"
#include "win32/shell.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "win32/system.h"
#include "win32/version.h"
