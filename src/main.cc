#include <cstdio>
#include <cstring>
#include <string>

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
    std::printf("usage: nwrecover [--writable] IMAGE...\n       nwrecover --demo\n");
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--demo") == 0 && argc == 2) return RunDemo();
  std::fprintf(stderr, "nwrecover: '%s' is not supported yet\n", argv[1]);
  return 2;
}
