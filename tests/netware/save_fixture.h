// Moved to support/nw_disks.h; kept for tests written against this name.
#pragma once

#include "support/nw_disks.h"

using tagTempFolder = tagSaveFolder;
