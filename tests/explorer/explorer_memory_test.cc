// The explorer when a standard container cannot get its memory: it says
// so and gives the screen back to the one it was started from. The
// program's operator new is replaced here so that one allocation can be
// made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "explorer/explorer.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "support/headless.h"
#include "support/nw_disks.h"

namespace {

// Allocations through operator new until the armed one fails (-1: none).
int32_t g_newsBeforeFailing = -1;
uint32_t g_failedNews = 0;

void* Allocate(size_t size) {
  if (g_newsBeforeFailing == 0) {
    g_newsBeforeFailing = -1;
    ++g_failedNews;
    throw std::bad_alloc();
  }
  if (g_newsBeforeFailing > 0) --g_newsBeforeFailing;
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

// What the containers call throws; what the nothrow forms are asked for
// (the heap gate's HeapNew) is not counted.
void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace {

bool ScreenHas(const std::string& text) {
  for (int r = 1; r <= 25; ++r)
    if (Row(r).find(text) != std::string::npos) return true;
  return false;
}

// Types "m" (Mark Compressed Files in the open File pad) when the program
// waits for it, and makes the next allocation of a container fail.
void TypeMarkAndFailTheNextAllocation() {
  KeyboardSetFeeder(nullptr);
  KeyboardPush('m');
  g_newsBeforeFailing = 0;
}

bool g_sawOutOfMemory = false;
void OnDry() {
  g_sawOutOfMemory = ScreenHas("Out Of Memory");
}

TEST(ExplorerMemory, AFailedContainerAllocationShowsOutOfMemoryAndLeaves) {
  ResetHeadless();
  ASSERT_TRUE(QueryXMSDriver());
  tagOpenVolume v;
  tagNwImageSpec image;
  image.Disks = {tagNwDiskSpec{}};
  tagNwVolumeSpec spec;
  spec.Name = "SYS";
  spec.Segments = {{0, 600}};
  spec.Root = {NwFile("A.TXT", std::vector<uint8_t>(3000, 'a'))};
  image.Volumes = {spec};
  ASSERT_TRUE(v.Build(image, 1));
  ASSERT_TRUE(v.Open());
  CExplorerDisplay explorer;
  ASSERT_TRUE(explorer.Create(&v.Volume));
  const std::string before = Snapshot();

  // Mark Compressed Files lists the directory's blocks in a vector, whose
  // allocation fails; the Esc of the dry script closes the box.
  for (uint16_t k : {kKeyTab, kKeySpace, kKeyAltF}) KeyboardPush(k);
  KeyboardSetFeeder(TypeMarkAndFailTheNextAllocation);
  KeyboardSetDryHandler(OnDry);
  explorer.Run();
  KeyboardSetFeeder(nullptr);
  EXPECT_EQ(g_failedNews, 1u);
  EXPECT_TRUE(g_sawOutOfMemory);
  // The explorer has ended without a key to leave it, and put the screen
  // back; the volume holds no filter record of it.
  EXPECT_EQ(KeyboardDryCount(), 1u);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(v.Volume.GetFileFilters(), nullptr);
}

}  // namespace
