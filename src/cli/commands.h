// The batch commands. Each takes the parsed command line and returns the
// exit status (kExitOk, kExitFailed, kExitUsage).
#pragma once

#include "cli/options.h"

int RunVolumesCommand(const tagBatchOptions& options);
int RunLsCommand(const tagBatchOptions& options);
int RunCatCommand(const tagBatchOptions& options);
int RunExtractCommand(const tagBatchOptions& options);
int RunScanCommand(const tagBatchOptions& options);

// argv[1] is a batch command word: parses, answers --help, runs it.
int RunBatchCommand(int argc, const char* const* argv);
