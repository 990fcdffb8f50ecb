// The nwrecover binary: the full-screen program on the images named on the
// command line (or on the demo disks), or one of the batch commands.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "imagebuilder/demo.h"
#include "mount/mount_command.h"
#include "platform/disk_kinds.h"
#include "platform/disk_sources.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/time_zone.h"

#ifndef NWR_VERSION
#define NWR_VERSION "0.1"
#endif

namespace {

constexpr int kExitStartFailed = 1;
constexpr int kExitBadUsage = 2;

// The full-screen program on the attached disks, in the terminal.
int RunFullScreen() {
  if (!TerminalOpen()) {
    std::fprintf(stderr,
                 "nwrecover: the full-screen program needs a terminal on stdin and stdout\n");
    return kExitStartFailed;
  }
  KeyboardUseTerminal();
  // The standard containers and strings below the screens throw when memory
  // runs out; the program then gives the terminal back and says so.
  int status = kExitStartFailed;
  try {
    status = RunMainScreen();
  } catch (const std::bad_alloc&) {
    TerminalFlush(1);
    TerminalClose();
    std::fprintf(stderr, "nwrecover: Out Of Memory\n");
    return kExitStartFailed;
  }
  TerminalFlush(1);
  TerminalClose();
  return status;
}

// Writes the demo disks and starts the program on them; without a terminal
// it lists what they hold instead.
int RunDemo() {
  tagNwImages images;
  std::string folder, errorText;
  if (!WriteNwDemo(images, folder, errorText)) {
    std::fprintf(stderr, "nwrecover: %s\n", errorText.c_str());
    return kExitStartFailed;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::printf("Demo disks written to %s:\n", folder.c_str());
    for (const tagNwManifestDisk& d : images.DiskInfo) std::printf("  %s\n", d.Path.c_str());
    std::printf("\n%s", FormatNwManifest(images).c_str());
    return 0;
  }
  std::vector<std::string> paths;
  for (const tagNwManifestDisk& d : images.DiskInfo) paths.push_back(d.Path);
  if (!BiosAttachDisks(paths, {}, 0, errorText)) {
    std::fprintf(stderr, "nwrecover: %s\n", errorText.c_str());
    return kExitStartFailed;
  }
  // Said before the screen opens too, where a console keeps it.
  std::printf("The demo disks are in %s\n", folder.c_str());
  std::fflush(stdout);
  const int status = RunFullScreen();
  std::printf("The demo disks are in %s:\n", folder.c_str());
  for (const std::string& path : paths) std::printf("  %s\n", path.c_str());
  std::printf("Run the program on them again with: nwrecover");
  for (const std::string& path : paths) std::printf(" %s", path.c_str());
  std::printf("\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  SettleTimeZone();
  SetMountHandler(RunMountCommand);
  // One parser for the batch commands and the full-screen start.
  tagBatchOptions options;
  std::string errorText;
  if (!ParseBatchOptions(argc, argv, options, errorText)) {
    std::fprintf(stderr, "nwrecover: %s\n%s", errorText.c_str(), options.HelpText.c_str());
    return kExitBadUsage;
  }
  if (options.Help) {
    std::fputs(options.HelpText.c_str(), stdout);
    return 0;
  }
  if (!options.Command.empty()) return RunBatchCommand(options);
  if (options.Version) {
    std::printf("nwrecover %s\n", NWR_VERSION);
    return 0;
  }
  KeyboardSetMouse(options.NoMouse ? 0 : 1);
  if (options.Demo) return RunDemo();
  // What the disks' readers say is shown on the screen; what it does not
  // show (the disks could not be opened, or said it after the screen was
  // given back) goes to stderr as in the batch commands.
  DiskSourceKeepNotes(1);
  std::vector<std::string> warnings;
  const uint8_t attached =
      options.HaveRaid
          ? BiosAttachRaid(options.Raid, options.Images, options.Mapfiles, warnings, errorText)
          : BiosAttachDisks(options.Images, options.Mapfiles, options.Writable, errorText);
  for (const std::string& text : warnings)
    std::fprintf(stderr, "nwrecover: warning: %s\n", text.c_str());
  if (!attached) {
    DiskSourceKeepNotes(0);
    std::fprintf(stderr, "nwrecover: %s\n", errorText.c_str());
    return kExitBadUsage;
  }
  const int status = RunFullScreen();
  DiskSourceKeepNotes(0);
  return status;
}
