/*
 * Starts the helper on a shell command, reads its one-line report from a pipe, reaps it and parses
 * the line. A failure on the way returns early with the unset fields still -1; Seconds alone may
 * already be filled.
 */
#include "support/peak/child_peak.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

extern char** environ;

tagMeasuredRun RunMeasured(const std::string& command, bool sampleAnonymous) {
  tagMeasuredRun run;
  int report[2];
  if (pipe(report) != 0) return run;
  std::string fd = std::to_string(report[1]);
  std::string helper = NWR_PEAK_RUN, shell = "/bin/sh", flag = "-c", text = command;
  std::string interval = sampleAnonymous ? "2" : "0";  // milliseconds between samples
  std::vector<char*> argv = {helper.data(), fd.data(),   interval.data(), shell.data(),
                             flag.data(),   text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper needs just the write end, whose number is its first argument.
  posix_spawn_file_actions_addclose(&actions, report[0]);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held its own write end, the read loop would never see end of file.
  close(report[1]);
  std::string line;
  char buffer[64];
  ssize_t n = 0;
  while (spawned == 0 && (n = read(report[0], buffer, sizeof buffer)) > 0)
    line.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int helperStatus = 0;
  if (spawned != 0 || waitpid(pid, &helperStatus, 0) != pid) return run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int status = 0;
  long peak = -1, anon = -1;
  double cpu = -1;
  if (!WIFEXITED(helperStatus) || WEXITSTATUS(helperStatus) != 0 ||
      std::sscanf(line.c_str(), "%d %ld %lf %ld", &status, &peak, &cpu, &anon) != 4)
    return run;
  run.PeakKilobytes = peak;
  run.AnonPeakKilobytes = anon;
  run.CpuSeconds = cpu;
  // The shell's raw wait status: exit code 3 arrives as 768 and gives 3, a kill by signal 9
  // arrives as 9 and gives -1.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
