// The nwrecover binary: the full-screen program on the images named on the
// command line (or on the demo disks), or one of the batch commands.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "imagebuilder/demo.h"
#include "platform/disk_sources.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

#ifndef NWR_VERSION
#define NWR_VERSION "0.1"
#endif

namespace {

constexpr int kExitStartFailed = 1;
constexpr int kExitBadUsage = 2;

const char kUsage[] =
    "usage: nwrecover [--writable] [--mapfile IMAGE=MAPFILE]... IMAGE...\n"
    "       nwrecover --demo\n"
    "       nwrecover volumes|ls|cat|extract|scan [OPTIONS] IMAGE...  (--help after one for "
    "more)\n"
    "       nwrecover --help | --version\n"
    "\n"
    "Without a command, nwrecover starts the full-screen program on the images\n"
    "(image i is BIOS drive 0x80 + i). Images open read-only unless --writable\n"
    "is given. See nwrecover(1).\n";

// The full-screen program on the attached disks, in the terminal.
int RunFullScreen() {
  if (!TerminalOpen()) {
    std::fprintf(stderr,
                 "nwrecover: the full-screen program needs a terminal on stdin and stdout\n");
    return kExitStartFailed;
  }
  KeyboardUseTerminal();
  const int status = RunMainScreen();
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
  const int status = RunFullScreen();
  std::printf("The demo disks are in %s:\n", folder.c_str());
  for (const std::string& path : paths) std::printf("  %s\n", path.c_str());
  std::printf("Run the program on them again with: nwrecover");
  for (const std::string& path : paths) std::printf(" %s", path.c_str());
  std::printf("\n");
  return status;
}

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "nwrecover: %s\n%s", message.c_str(), kUsage);
  return kExitBadUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitBadUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("nwrecover %s\n", NWR_VERSION);
    return 0;
  }
  if (first == "--demo") {
    if (argc != 2) return BadUsage("--demo takes no other arguments");
    return RunDemo();
  }
  if (IsBatchCommand(argv[1])) return RunBatchCommand(argc, argv);

  uint8_t writable = 0;
  std::vector<std::string> images;
  std::vector<tagMapfileOption> mapfiles;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
      images.push_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--writable") {
      writable = 1;
    } else if (arg == "--mapfile" || arg.rfind("--mapfile=", 0) == 0) {
      std::string value;
      if (arg == "--mapfile") {
        if (i + 1 >= argc) return BadUsage("--mapfile needs IMAGE=MAPFILE");
        value = argv[++i];
      } else {
        value = arg.substr(std::strlen("--mapfile="));
      }
      tagMapfileOption option;
      std::string errorText;
      if (!ParseMapfileOption(value, option, errorText)) return BadUsage(errorText);
      mapfiles.push_back(option);
    } else {
      return BadUsage("unknown option " + arg);
    }
  }
  if (images.empty()) return BadUsage("no disk image given");
  std::string errorText;
  if (!BiosAttachDisks(images, mapfiles, writable, errorText)) {
    std::fprintf(stderr, "nwrecover: %s\n", errorText.c_str());
    return kExitBadUsage;
  }
  return RunFullScreen();
}
