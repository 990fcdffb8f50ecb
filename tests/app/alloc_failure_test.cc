// Every allocation of making the main screen and finding its volumes is
// made to fail in turn: each run ends with the volumes a run with memory to
// spare finds or with a message, and cleaning up after it, twice, frees
// everything (the sanitizer build checks the leaks).
#include "app/app_script.h"
#include "util/heap.h"

namespace {

uint32_t messages = 0;
void CloseMessage() {
  ++messages;
  KeyboardPush(kKeyEnter);
}

class MainScreenAllocationTest : public MainScreenFixture {
 protected:
  void TearDown() override {
    HeapFailAfter(-1);
    KeyboardSetFeeder(nullptr);
    MainScreenFixture::TearDown();
  }
  // One run with the allocations failing after successes of them (-1: none
  // fails); the volumes found, count the allocations asked for.
  uint8_t Run(int32_t successes, uint32_t& count) {
    messages = 0;
    HeapFailAfter(successes);
    uint8_t volumes = 0;
    if (screen.Create() && screen.CreateVolumesFromPartitions()) volumes = screen.GetNoOfVolumes();
    count = HeapAllocationCount();
    HeapFailAfter(-1);
    screen.CleanUp();
    screen.CleanUp();
    screen.TotalCleanUp();
    screen.TotalCleanUp();
    return volumes;
  }
};

TEST_F(MainScreenAllocationTest, EachFailureFindsTheVolumesOrSaysSoAndCleansUp) {
  tagNwImageSpec spec;
  spec.Disks = {{}, {}};
  spec.Volumes = {NamedVolume("SYS", {{0, 512}}), NamedVolume("DATA", {{1, 300}, {0, 200}})};
  Build(spec);
  AttachImages(images.Disks);
  KeyboardSetFeeder(&CloseMessage);
  uint32_t count = 0;
  ASSERT_EQ(Run(-1, count), 2);
  ASSERT_EQ(messages, 0u);
  ASSERT_GT(count, 0u);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t asked = 0;
    const uint8_t volumes = Run(static_cast<int32_t>(k), asked);
    if (volumes != 2) {
      EXPECT_GT(messages, 0u) << "allocation " << k << " of " << count;
    }
  }
}

}  // namespace
