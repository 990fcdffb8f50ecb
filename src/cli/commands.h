// The batch commands. Each takes the parsed command line and returns the
// exit status (kExitOk, kExitFailed, kExitUsage).
#pragma once

#include "cli/options.h"

int RunVolumesCommand(const tagBatchOptions& options);
int RunLsCommand(const tagBatchOptions& options);
int RunCatCommand(const tagBatchOptions& options);
int RunExtractCommand(const tagBatchOptions& options);
int RunScanCommand(const tagBatchOptions& options);
int RunMapCommand(const tagBatchOptions& options);
// report.cc
int RunReportCommand(const tagBatchOptions& options);
// raid_scan_command.cc
int RunRaidScanCommand(const tagBatchOptions& options);

// Runs the command of the parsed command line (options.Command); any
// exception of a library ends it with a message and kExitFailed.
int RunBatchCommand(const tagBatchOptions& options);
