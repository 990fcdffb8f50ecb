// libFuzzer target: the batch command line, argv taken from the input (its
// arguments split at NUL bytes), parsed by the option parser and, when it
// parses, run as the batch command over the fixed disk (fuzz_fixture.h),
// which takes the place of the images named. Files are saved into the
// folder tree in memory, read back from it for their hashes, and the
// records (--dfxml, --hashes, report) go to streams that keep nothing;
// mapfiles are not read or written and other output goes to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "fuzz_fixture.h"
#include "platform/codepage.h"
#include "platform/keyboard.h"
#include "platform/save_files.h"
#include "platform/time_zone.h"
#include "xms/xms.h"

namespace {

constexpr size_t kMaxArgs = 32;
std::string gImage;
std::string gFolder;  // the folder of the image, where extract saves

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gImage = FuzzWriteFixedImage();
  if (gImage.empty()) return 1;
  gFolder = gImage.substr(0, gImage.rfind('/'));
  // What the commands print is not looked at; libFuzzer reports on stderr.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  SaveFilesUseMemory(4096, 16u << 20);
  SelectTimeZone("UTC");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"nwrecover"};
  std::string arg;
  for (size_t i = 0; i < size && args.size() < kMaxArgs; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < kMaxArgs) args.push_back(arg);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  tagBatchOptions options;
  std::string errorText;
  const uint8_t parsed =
      ParseBatchOptions(static_cast<int>(args.size()), argv.data(), options, errorText);
  if (parsed && !options.Help && IsBatchCommand(options.Command.c_str())) {
    for (std::string& image : options.Images) image = gImage;
    if (options.Images.size() > 2) options.Images.resize(2);
    options.Mapfiles.clear();
    options.BadSectorsOut.clear();
    options.OutDir = gFolder;
    SaveFilesResetMemory();
    RunBatchCommand(options);
  }
  // The next input starts with the code page and zone of the program's own
  // start.
  SelectCodePage(437);
  SelectTimeZone("UTC");
  return 0;
}
