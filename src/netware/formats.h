// Every NetWare on-disk structure that the system reads, in one include.
#pragma once

#include "netware/dir_entry.h"
#include "netware/fat.h"
#include "netware/hotfix.h"
#include "netware/ondisk.h"
#include "netware/volume_table.h"
