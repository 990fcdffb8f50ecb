// The mount command run as the real program in the foreground, in a child
// process, for the tests that read through the kernel: started, waited for
// until the mount is in place, unmounted with fusermount3 -u and waited
// for again, its status and stderr kept. A mount is never left behind: the
// destructor unmounts, and kills the program if it does not end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"

// 1 when something is mounted at path (an absolute path without links).
inline bool IsMounted(const std::string& path) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    if (point == path) return true;
  }
  return false;
}

// Unmounts everything still mounted below folder (a mount whose program
// has died too), so that a failed test leaves no mount behind.
inline void UnmountBelow(const std::string& folder) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  std::vector<std::string> points;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    if (point.compare(0, folder.size() + 1, folder + "/") == 0) points.push_back(point);
  }
  for (const std::string& point : points) {
    const std::string cmd = "fusermount3 -u " + Quote(point) + " 2>/dev/null";
    (void)std::system(cmd.c_str());
  }
}

class CMountRun {
 public:
  CMountRun() = default;
  CMountRun(const CMountRun&) = delete;
  CMountRun& operator=(const CMountRun&) = delete;
  ~CMountRun() {
    if (Pid > 0) {
      Unmount();
      if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
      }
    }
  }

  // `nwrecover mount -f ARGS POINT` (args quoted for the shell), stderr to
  // err; true once POINT is mounted, false when the program ended first
  // (Status then holds its exit status) or 20 s passed.
  bool Start(const std::string& args, const std::string& point, const std::string& err) {
    Point = point;
    ErrFile = err;
    const std::string cmd = "exec env TZ=UTC " + Quote(NWR_BINARY) + " mount -f " + args + " " +
                            Quote(point) + " 2>" + Quote(err) + " </dev/null >/dev/null";
    Pid = fork();
    if (Pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 2000; ++i) {
      if (IsMounted(point)) return true;
      if (Reap(WNOHANG)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // fusermount3 -u, then the program's exit status (-1 when it did not end
  // within 20 s).
  int Unmount() {
    if (IsMounted(Point)) {
      const std::string cmd = "fusermount3 -u " + Quote(Point) + " 2>/dev/null";
      (void)std::system(cmd.c_str());
    }
    return Wait();
  }
  // Sends sig and waits for the program.
  int Signal(int sig) {
    if (Pid > 0) kill(Pid, sig);
    return Wait();
  }
  int Wait() {
    for (int i = 0; i < 2000 && Pid > 0; ++i) {
      if (Reap(WNOHANG)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Pid > 0 ? -1 : Status;
  }
  std::string Err() const { return ReadAll(ErrFile); }

  int Status = -1;

 private:
  bool Reap(int flags) {
    int status = 0;
    if (Pid <= 0 || waitpid(Pid, &status, flags) != Pid) return false;
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Pid = -1;
    return true;
  }
  pid_t Pid = -1;
  std::string Point, ErrFile;
};
