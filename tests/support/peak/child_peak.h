// The peak memory of a program run by a test or a benchmark, measured so
// that the size of the process that runs it does not show in the figure.
#pragma once

#include <string>

struct tagMeasuredRun {
  int Status = -1;          // exit status; -1 when it could not be run or was killed
  long PeakKilobytes = -1;  // peak resident size of its largest process
  double Seconds = -1;      // wall time, the small helper's start included
  double CpuSeconds = -1;   // processor time (user and system) of its processes
  // With sampleAnonymous: the highest anonymous resident memory of its
  // process tree (heap, stacks; not the pages of files it maps), sampled
  // every few milliseconds; -1 otherwise.
  long AnonPeakKilobytes = -1;
};

// Runs command through /bin/sh, started from a small helper process (a
// program started straight from a grown process begins with that one's
// peak); stdin, stdout and stderr are this process's unless the command
// redirects them.
tagMeasuredRun RunMeasured(const std::string& command, bool sampleAnonymous = false);
