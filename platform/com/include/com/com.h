// Everything of the COM layer in one include.
#pragma once

#include "com/unknwn.h"
#include "com/objbase.h"
#include "com/oleauto.h"
#include "com/objidl.h"
#include "com/atlbase.h"
