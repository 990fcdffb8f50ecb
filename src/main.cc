#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "imagebuilder/demo.h"

namespace {

// Writes the demo disks and lists what they hold.
int RunDemo() {
  tagNwImages images;
  std::string folder, errorText;
  if (!WriteNwDemo(images, folder, errorText)) {
    std::fprintf(stderr, "nwrecover: %s\n", errorText.c_str());
    return 1;
  }
  std::printf("Demo disks written to %s:\n", folder.c_str());
  for (const tagNwManifestDisk& d : images.DiskInfo) std::printf("  %s\n", d.Path.c_str());
  std::printf("\n%s", FormatNwManifest(images).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: nwrecover [--writable] IMAGE...\n"
        "       nwrecover volumes|ls|cat|extract [OPTIONS] IMAGE...  (--help after one for more)\n"
        "       nwrecover --demo\n");
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--demo") == 0 && argc == 2) return RunDemo();
  if (IsBatchCommand(argv[1])) return RunBatchCommand(argc, argv);
  if (argv[1][0] == '-' && std::strcmp(argv[1], "--writable") != 0) {
    std::fprintf(stderr, "nwrecover: unknown option %s\n", argv[1]);
    return 2;
  }
  std::fprintf(stderr,
               "nwrecover: the full-screen program is not available yet; use the batch commands "
               "(nwrecover volumes|ls|cat|extract --help)\n");
  return 2;
}
