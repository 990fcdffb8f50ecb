// peak_run FD PROGRAM ARGS...: runs PROGRAM from this small process, waits
// for it and writes "STATUS PEAK_KB\n" to descriptor FD: its wait status and
// the peak resident size of the largest process of its tree.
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
  char line[64];
  const int n = snprintf(line, sizeof line, "%d %ld\n", status, use.ru_maxrss);
  return write(report, line, static_cast<size_t>(n)) == n ? 0 : 1;
}
