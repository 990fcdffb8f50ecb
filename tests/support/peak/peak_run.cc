// peak_run FD MS PROGRAM ARGS...: runs PROGRAM from this small process, waits
// for it and writes "STATUS PEAK_KB CPU_SECONDS ANON_KB\n" to descriptor FD:
// its wait status, the peak resident size of the largest process of its
// tree, the processor time (user and system) of the tree, and with MS above
// 0 the highest anonymous resident memory of the whole tree, sampled every
// MS milliseconds from /proc (-1 when MS is 0).
//
// A process's peak (ru_maxrss) starts at the peak of the memory it replaced
// on exec, so a program started straight from a grown process (a test or a
// benchmark that built a large image) reports at least that process's size.
// Started from here, it starts from the few hundred KB of this one. Its
// resident size also counts the pages of files it maps (a disk image read
// through a mapping), which the anonymous figure leaves out.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// The RssAnon of pid in KB, 0 when it is gone.
long AnonKilobytes(long pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/status", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "RssAnon: %ld", &kb) == 1) break;
  fclose(f);
  return kb;
}

// The anonymous resident memory of pid and every process below it, in KB.
long TreeAnonKilobytes(long pid, int depth) {
  long kb = AnonKilobytes(pid);
  if (depth > 64) return kb;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/task", pid);
  DIR* tasks = opendir(path);
  if (!tasks) return kb;
  while (dirent* t = readdir(tasks)) {
    if (t->d_name[0] == '.') continue;
    char list[320];
    snprintf(list, sizeof list, "/proc/%ld/task/%s/children", pid, t->d_name);
    FILE* f = fopen(list, "r");
    if (!f) continue;
    long child = 0;
    while (fscanf(f, "%ld", &child) == 1) kb += TreeAnonKilobytes(child, depth + 1);
    fclose(f);
  }
  closedir(tasks);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: peak_run FD MS PROGRAM ARGS...\n");
    return 2;
  }
  const int report = atoi(argv[1]);
  const long interval = atol(argv[2]);
  // The child's end interrupts the wait between two samples at once.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, nullptr);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(report);
    sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status = 0;
  struct rusage use = {};
  long anon = interval > 0 ? 0 : -1;
  for (;;) {
    const pid_t done = wait4(child, &status, interval > 0 ? WNOHANG : 0, &use);
    if (done == child) break;
    if (done != 0) return 1;
    const long now = TreeAnonKilobytes(child, 0);
    if (now > anon) anon = now;
    const struct timespec pause = {interval / 1000, (interval % 1000) * 1000000};
    (void)sigtimedwait(&chld, nullptr, &pause);
  }
  const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                     static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  char line[128];
  const int n = snprintf(line, sizeof line, "%d %ld %.6f %ld\n", status, use.ru_maxrss, cpu, anon);
  return write(report, line, static_cast<size_t>(n)) == n ? 0 : 1;
}
