// nwrecover mount: the volumes of the images (or the volume or folder that
// -p names) as a read-only folder at the mount point.
#pragma once

#include "cli/options.h"

int RunMountCommand(const tagBatchOptions& options);
