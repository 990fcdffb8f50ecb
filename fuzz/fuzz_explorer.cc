// libFuzzer target: the full-screen program on the fixed disk
// (fuzz_fixture.h), every byte of the input a key: a printable byte as
// itself, any other as one of the keys the screens use (arrows, function
// keys, Enter, Esc, Alt + a letter, ...). It starts on the main screen, so
// the volume list, the menus, the scans, the explorer, its viewers, filters
// and the path chooser are all reached. Once the input is used up, runs of
// Esc, each ended by Enter, are typed until the program ends (Esc leaves a
// view, Enter confirms leaving the explorer); if it does not end within
// kMaxKeysAfter keys it hangs, and the target aborts. The keyboard script
// never runs dry. Saved files go into the folder tree in memory; the places
// list and the current folder (the save folder) are a scratch folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "fuzz_fixture.h"
#include "fuzz_input.h"
#include "platform/bios_disk.h"
#include "platform/dos_files.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/save_files.h"
#include "xms/xms.h"

namespace {

constexpr uint32_t kMaxKeysAfter = 2000;

const uint16_t kKeys[] = {
    kKeyEnter,   kKeyEsc,     kKeyTab,     kKeyShiftTab, kKeySpace,   kKeyBackspace, kKeyUp,
    kKeyDown,    kKeyLeft,    kKeyRight,   kKeyHome,     kKeyEnd,     kKeyPgUp,      kKeyPgDn,
    kKeyIns,     kKeyDel,     kKeyF1,      kKeyF2,       kKeyF3,      kKeyF4,        kKeyF5,
    kKeyF6,      kKeyF7,      kKeyF8,      kKeyF9,       kKeyF10,     kKeyCtrlEnd,   kKeyCtrlHome,
    kKeyCtrlDel, kKeyAltF,    kKeyAltH,    kKeyAltS,     kKeyAltT,    AltKey('e'),   AltKey('v'),
    AltKey('o'), AltKey('x'), AltKey('c'), AltKey('d'),  AltKey('m'), AltKey('p')};

std::vector<uint8_t> gImage;
std::string gScratch;   // the folder of the fixed image: the places list and the save folder
int gStartFolder = -1;  // the current folder libFuzzer was started in
const uint8_t* gData = nullptr;
size_t gSize = 0;
size_t gPos = 0;
uint32_t gAfter = 0;
uint32_t gRun = 1;
uint32_t gEscs = 0;

uint16_t KeyOf(uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return b;
  return kKeys[b % (sizeof kKeys / sizeof kKeys[0])];
}

// Called when the program waits for a key and none is queued.
void Feed() {
  if (gPos < gSize) {
    KeyboardPush(KeyOf(gData[gPos++]));
    return;
  }
  if (++gAfter > kMaxKeysAfter) std::abort();  // the program does not end
  // Runs of Esc one longer each time, each ended by Enter, so that no short
  // cycle of screens keeps the program from ending.
  if (gEscs < gRun) {
    ++gEscs;
    KeyboardPush(kKeyEsc);
  } else {
    gEscs = 0;
    ++gRun;
    KeyboardPush(kKeyEnter);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tagNwImages images;
  std::string errorText;
  if (!BuildNwImages(FuzzFixedSpec(), images, errorText)) return 1;
  gImage = images.Disks[0];
  const std::string image = FuzzWriteFixedImage();
  if (image.empty()) return 1;
  gScratch = image.substr(0, image.rfind('/'));
  gStartFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (gStartFolder < 0) return 1;
  SetPlaces({gScratch});
  KeyboardUseScript();
  KeyboardSetFeeder(Feed);
  if (!QueryXMSDriver()) return 1;
  SaveFilesUseMemory(4096, 16u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gData = data;
  gSize = size;
  gPos = 0;
  gAfter = 0;
  gRun = 1;
  gEscs = 0;
  KeyboardClear();
  SaveFilesResetMemory();
  // Choosing a save folder changes the current folder: every input starts
  // in the scratch folder, not in the last one chosen or the corpus's, and
  // ends back where libFuzzer reads its inputs by their relative paths.
  if (chdir(gScratch.c_str()) != 0) return 0;
  tagFuzzDisk disk;
  disk.Sectors = gImage.size() / 512;
  disk.Shared = &gImage;
  std::vector<tagFuzzDisk> disks;
  disks.push_back(std::move(disk));
  FuzzAttach(std::move(disks));
  {
    CMainScreen screen;
    if (screen.Create()) screen.Run();
  }
  BiosDetachAll();
  if (fchdir(gStartFolder) != 0) std::abort();
  return 0;
}
