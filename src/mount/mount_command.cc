#include "mount/mount_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "cli/session.h"
#include "mount/mount_fuse.h"
#include "mount/mount_tree.h"
#include "netware/save_names.h"
#include "netware/volume.h"
#include "platform/codepage.h"

namespace {

// 1 when path is a folder with nothing in it.
uint8_t EmptyFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return 0;
  uint8_t empty = 1;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = 0;
      break;
    }
  }
  closedir(dir);
  return empty;
}

// Detaching: the process forks at once, before any image is opened (so
// what the images need, a child such as qemu-nbd, starts in the process
// that stays), and the parent waits until the mount is ready or has
// failed, and ends with that status.
class CDetach {
 public:
  // In the parent this never returns; 0 in the child (or when the fork
  // failed: then the mount stays in the foreground, with a warning).
  void Start() {
    int fds[2];
    if (pipe(fds) != 0) {
      BatchWarning("cannot detach: " + std::string(std::strerror(errno)));
      return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      BatchWarning("cannot detach: " + std::string(std::strerror(errno)));
      close(fds[0]);
      close(fds[1]);
      return;
    }
    if (pid > 0) {
      close(fds[1]);
      uint8_t status = kExitFailed;
      ssize_t n;
      do n = read(fds[0], &status, 1);
      while (n < 0 && errno == EINTR);
      _exit(n == 1 ? status : kExitFailed);
    }
    close(fds[0]);
    Pipe = fds[1];
    setsid();
  }
  // The status the parent ends with; the child then leaves the terminal,
  // its messages going to report (a descriptor, or -1 for none).
  void Tell(uint8_t status, int report) {
    if (Pipe < 0) return;
    ssize_t n;
    do n = write(Pipe, &status, 1);
    while (n < 0 && errno == EINTR);
    close(Pipe);
    Pipe = -1;
    if (status != kExitOk) return;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(report >= 0 ? report : null, STDERR_FILENO);
      close(null);
    }
  }
  uint8_t Detached() const { return Pipe >= 0; }

 private:
  int Pipe = -1;
};

// A name not yet taken among the volume folders (NAME~1 for the second).
std::string FreeName(std::unordered_set<std::string>& taken, const std::string& name) {
  std::string used = name;
  for (uint32_t n = 1; !taken.insert(used).second; ++n) used = NumberedName(name, n);
  return used;
}

int Mount(const tagBatchOptions& options, CDetach& detach) {
  CBatchSession session;
  int status = session.Start(options);
  if (status != kExitOk) return status;
  CMountTree tree;
  tree.SetZeros(options.Zeros);
  if (options.HavePath) {
    const int index = session.FindVolume(options.Volume);
    if (index < 0) return kExitUsage;
    status = session.OpenVolume(index);
    tagBatchEntry entry;
    if (!session.FindPath(options.Path, entry)) {
      BatchError("no such folder: " + session.VolumeLabel + ":" + options.Path);
      return kExitUsage;
    }
    if (!entry.IsRoot && !(entry.Record.Attributes & kAttrDirectory)) {
      BatchError(entry.Path + " is a file: -p names a volume or a folder to mount");
      return kExitUsage;
    }
    tree.AddVolume(session.Volume, "");
    uint32_t record = 0xFFFFFFFF;
    if (!entry.IsRoot) {
      // The record of the folder found: the first of its id, as the tree
      // shows folders.
      std::vector<tagNWDIRENTRY> records;
      std::vector<uint32_t> numbers;
      const int8_t shown = session.Volume->DeletedEntriesDisplayed();
      session.Volume->ShowDeletedEntries(1);  // a deleted folder named is found too
      session.Volume->ChildRecords(entry.Record.ParentID, records, numbers);
      session.Volume->ShowDeletedEntries(shown);
      for (size_t i = 0; i < records.size() && record == 0xFFFFFFFF; ++i)
        if (std::memcmp(&records[i], &entry.Record, sizeof entry.Record) == 0) record = numbers[i];
    }
    tree.SetTop(entry.IsRoot ? 0 : static_cast<uint32_t>(entry.Record.EntryID), record);
    if (!entry.IsRoot && record == 0xFFFFFFFF) {
      BatchError("no such folder: " + entry.Path);
      return kExitUsage;
    }
  } else {
    std::unordered_set<std::string> taken;
    for (int k = 0; k < session.Screen.GetNoOfVolumes(); ++k) {
      if (session.OpenVolume(k) != kExitOk) status = kExitFailed;
      const std::string name = VolumeName(session.Volume->GetVolumeInfoPtr());
      tree.AddVolume(session.Volume, FreeName(taken, SavedName(name.c_str())));
    }
    if (session.Screen.GetNoOfVolumes() == 0) {
      BatchError("no NetWare volume found");
      return kExitFailed;
    }
  }
  int report = -1;
  if (!options.Report.empty()) {
    report = open(options.Report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (report < 0) {
      BatchError("cannot write the report " + options.Report + ": " + std::strerror(errno));
      return kExitUsage;
    }
  }
  tagMountServe how;
  how.MountPoint = options.MountPoint;
  how.FuseOptions = options.FuseOptions;
  how.SingleThread = options.SingleThread;
  const int served = ServeMount(tree, how, [&]() { detach.Tell(kExitOk, report); });
  if (served != kExitOk) {
    if (report >= 0) close(report);
    return served;
  }
  // In the foreground the report goes to stderr (and to --report too).
  if (report >= 0 && !detach.Detached()) dup2(report, STDERR_FILENO);
  if (!session.Unreadable().empty() || tree.FailedReads() || tree.ZeroedFiles())
    status = kExitFailed;
  if (tree.FailedReads())
    BatchError(std::to_string(tree.FailedReads()) + " read(s) failed on unreadable sectors");
  session.ReportUnreadable();
  if (report >= 0) close(report);
  return status;
}

}  // namespace

int RunMountCommand(const tagBatchOptions& options) {
  if (!MountBuiltIn()) {
    BatchError("this program was built without FUSE (libfuse3-dev): mount is not available");
    return kExitUsage;
  }
  struct stat st;
  if (stat(options.MountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      !EmptyFolder(options.MountPoint)) {
    BatchError("the mount point " + options.MountPoint + " is not an empty folder");
    return kExitUsage;
  }
  CDetach detach;
  if (!options.Foreground) detach.Start();
  const int status = Mount(options, detach);
  // A failure before the mount was ready: the waiting parent ends with it.
  detach.Tell(static_cast<uint8_t>(status == kExitOk ? kExitFailed : status), -1);
  return status;
}
