// peak_run FD PROGRAM ARGS...: runs PROGRAM from this small process, waits
// for it and writes "STATUS PEAK_KB CPU_SECONDS\n" to descriptor FD: its wait
// status, the peak resident size of the largest process of its tree and the
// processor time (user and system) of the tree.
//
// A process's peak (ru_maxrss) starts at the peak of the memory it replaced
// on exec, so a program started straight from a grown process (a test or a
// benchmark that built a large image) reports at least that process's size.
// Started from here, it starts from the few hundred KB of this one.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peak_run FD PROGRAM ARGS...\n");
    return 2;
  }
  const int report = atoi(argv[1]);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(report);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage use = {};
  if (wait4(child, &status, 0, &use) != child) return 1;
  const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                     static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  char line[96];
  const int n = snprintf(line, sizeof line, "%d %ld %.6f\n", status, use.ru_maxrss, cpu);
  return write(report, line, static_cast<size_t>(n)) == n ? 0 : 1;
}
