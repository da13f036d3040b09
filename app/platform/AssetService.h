#pragma once

// The asset interface lives in the base layer, so that code without a window reads assets too.
// This header remains for the code of the shell that still includes it from here.
#include "lib/base/AssetService.h"
