// What the block store never asks of the driver, but a direct caller of its
// entry point can: odd move lengths, host sides with offsets, and running out
// of handles.
#include "platform/xms_driver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class XmsDriverTest : public ::testing::Test {
 protected:
  void TearDown() override { XMSDriverReset(); }

  static XMSRegisters Call(uint8_t fn, uint32_t dx = 0, uint32_t bx = 0) {
    XMSRegisters r;
    r.ax = static_cast<uint32_t>(fn) << 8;
    r.dx = dx;
    r.bx = bx;
    XMSDriverEntry(r);
    return r;
  }
};

TEST_F(XmsDriverTest, DirectMovesAreChecked) {
  const uint16_t h = static_cast<uint16_t>(Call(kXmsAllocate, 1).dx);
  ASSERT_NE(h, 0);
  uint8_t host[4] = {1, 2, 3, 4};
  const struct {
    const char* what;
    ExtMemMoveStruct m;
    uint8_t error;
  } cases[] = {
      {"odd length", {3, 0, 0, h, 0}, kXmsBadLength},
      {"host side with an offset", {2, 0, 2, h, 0}, kXmsBadSourceOffset},
      {"offset past the block", {2, 0, 0, h, 1026}, kXmsBadDestOffset},
      {"end past the block", {4, 0, 0, h, 1022}, kXmsBadLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XMSRegisters r;
    r.ax = kXmsMove << 8;
    r.si = &c.m;
    r.sourceHost = host;
    XMSDriverEntry(r);
    EXPECT_EQ(r.ax, 0u);
    EXPECT_EQ(r.bx & 0xFF, c.error);
  }
  // Nothing reached the block.
  std::vector<uint8_t> block(1024, 0xFF);
  const ExtMemMoveStruct back{1024, h, 0, 0, 0};
  XMSRegisters r;
  r.ax = kXmsMove << 8;
  r.si = &back;
  r.destHost = block.data();
  XMSDriverEntry(r);
  ASSERT_EQ(r.ax, 1u);
  EXPECT_EQ(block, std::vector<uint8_t>(1024, 0));
}

TEST_F(XmsDriverTest, RunningOutOfHandlesGivesHandleZero) {
  std::vector<uint16_t> handles;
  for (;;) {
    const XMSRegisters r = Call(kXmsAllocate, 0);
    if (r.ax != 1) {
      EXPECT_EQ(r.dx, 0u);
      EXPECT_EQ(r.bx & 0xFF, kXmsOutOfHandles);
      break;
    }
    ASSERT_NE(r.dx, 0u);
    handles.push_back(static_cast<uint16_t>(r.dx));
    ASSERT_LE(handles.size(), 0xFFFFu);
  }
  EXPECT_EQ(handles.size(), 0xFFFFu);
  // A freed number is handed out again once it is the only one left.
  EXPECT_EQ(Call(kXmsFree, handles[100]).ax, 1u);
  const XMSRegisters again = Call(kXmsAllocate, 1);
  EXPECT_EQ(again.ax, 1u);
  EXPECT_EQ(again.dx, handles[100]);
  EXPECT_EQ(XMSDriverLiveBlocks(), 0xFFFFu);
}

}  // namespace
