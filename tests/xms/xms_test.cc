/*
 * Exercises the XMS calls through their results and through the globals they leave behind, chiefly
 * _XMSStatus and _XMSError. The fixture clears those globals before each test and resets the
 * driver afterwards, since driver state is shared by the whole process. Most data tests fill a
 * block with a position-dependent pattern, run one transfer, then read the block back and compare
 * it byte by byte, inside and outside the target range. Error globals describe the latest call, so
 * they have to be checked before another call is made.
 */
#include "xms/xms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class XmsTest : public ::testing::Test {
 protected:
  // With the control pointer null and the flag 0, each test starts as if the driver had not been
  // looked for yet.
  void SetUp() override {
    _XMSControl = nullptr;
    _DriverAllocated = 0;
    _XMSStatus = 0;
    _XMSError = 0;
  }
  // gtest runs this after a failed ASSERT as well, so a test that stops before releasing its
  // blocks still gets the reset.
  void TearDown() override { XMSDriverReset(); }
};

// A pattern that differs from chunk to chunk, so a chunk moved to the wrong
// place shows.
uint8_t Pattern(uint32_t i) {
  // The i / 251 term is what separates chunks: i * 7 alone repeats every 256 bytes, so all
  // 4096-byte chunks would look alike. Pattern(0) is 1, while Pattern(4096) is 0 + 16 + 1 = 17
  // after the cast keeps the low 8 bits.
  return static_cast<uint8_t>(i * 7 + i / 251 + 1);
}

// Uses EXPECT because gtest's ASSERT macros need a void function; a failed read is recorded and
// the vector is still returned at full length.
std::vector<uint8_t> Bytes(uint16_t handle, uint32_t offset, uint32_t length) {
  std::vector<uint8_t> out(length);
  EXPECT_EQ(RestoreFromXMS(handle, out.data(), offset, length), 1);
  return out;
}

// Returns a block of kb * 1024 patterned bytes; the caller releases the handle.
uint16_t PatternBlock(uint32_t kb) {
  const uint16_t h = AllocateMemory(kb);
  EXPECT_NE(h, 0);
  std::vector<uint8_t> data(kb * 1024);
  for (uint32_t i = 0; i < data.size(); ++i) data[i] = Pattern(i);
  EXPECT_EQ(SaveToXMS(h, data.data(), 0, static_cast<uint32_t>(data.size())), 1);
  return h;
}

TEST_F(XmsTest, DriverIsLookedForOnce) {
  EXPECT_EQ(QueryXMSDriver(), 1);
  EXPECT_EQ(QueryXMSDriver(), 1);
  // Two queries but one installation check: the second query answers from the state the first one
  // left.
  EXPECT_EQ(XMSDriverInstallationChecks(), 1u);
  EXPECT_EQ(_DriverAllocated, 1);
  EXPECT_NE(_XMSControl, nullptr);
}

TEST_F(XmsTest, WithoutDriverEveryCallFails) {
  XMSDriverSetPresent(0);
  EXPECT_EQ(QueryXMSDriver(), 0);
  EXPECT_EQ(_DriverAllocated, 0);
  EXPECT_EQ(AllocateMemory(4), 0);
  EXPECT_EQ(_XMSStatus, 0);
  EXPECT_EQ(_XMSError, kXmsNotImplemented);
  uint8_t byte = 0x5A;
  EXPECT_EQ(RestoreFromXMS(1, &byte, 0, 1), 0);
  // A refused restore must leave the caller's buffer as it was.
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(XmsTest, ErrorTextsByCode) {
  const struct {
    uint8_t code;
    const char* text;
  } cases[] = {
      {0x80, "XMS: if the function is not implemented"},
      {0x82, "XMS: an A20 error occurs"},
      {0x83, "XMS: Unknown"},
      {0x8E, "XMS: a general driver error occurs"},
      {0x94, "XMS: A20 line is still enabled"},
      {0x9F, "XMS: Unknown"},
      {0xA0, "XMS: extended memory is allocated"},
      {0xA8, "XMS: move has an invalid overlap"},
      {0xAD, "XMS: lock fails"},
      {0xAF, "XMS: Unknown"},
      {0xB2, "XMS: UMB segment number is invalid"},
  };
  for (const auto& c : cases) {
    // Codes start at 0x80, so 0xB2 reads entry 50. The gaps in the numbering need entries too, or
    // later texts would shift. The int conversion makes a failure print a number, not a character.
    EXPECT_STREQ(_XMSErrorStrings[c.code - 0x80], c.text) << std::hex << int{c.code};
  }
}

TEST_F(XmsTest, HandlesAndCapacity) {
  XMSDriverSetCapacity(100);
  EXPECT_EQ(QueryFreeMemory(), 100u);
  uint16_t a = 0;
  EXPECT_EQ(AllocateMemory(60, a), 1);
  EXPECT_NE(a, 0);

  // Over the limit: handle 0, never a live one.
  uint16_t b = 0x1234;
  EXPECT_EQ(AllocateMemory(60, b), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(_XMSError, kXmsOutOfMemory);
  // 60 of 100 KB are taken, so 41 is the smallest request that no longer fits.
  EXPECT_EQ(AllocateMemory(41), 0);
  EXPECT_EQ(XMSDriverLiveBlocks(), 1u);

  // Growing past the limit fails and keeps the block.
  const uint8_t mark[2] = {0xAB, 0xCD};
  // 61438 is 60 * 1024 - 2: the mark sits in the last two bytes, where a block damaged by the
  // failed resize would show it.
  EXPECT_EQ(SaveToXMS(a, mark, 61438, 2), 1);
  EXPECT_EQ(ReAllocateMemory(a, 101), 0);
  uint16_t error = 0;
  uint32_t kb = 0;
  EXPECT_EQ(GetHandleInformation(a, error, kb), 1);
  EXPECT_EQ(kb, 60u);
  // The failed resize set no lasting error: the successful query after it leaves 0.
  EXPECT_EQ(_XMSError, 0);
  EXPECT_EQ(Bytes(a, 61438, 2), std::vector<uint8_t>({0xAB, 0xCD}));

  // A released handle is refused, also after its number could have been
  // handed out again.
  EXPECT_EQ(ReleaseMemory(a), 1);
  EXPECT_EQ(ReleaseMemory(a), 0);
  EXPECT_EQ(_XMSError, kXmsBadHandle);
  const uint16_t c = AllocateMemory(10);
  EXPECT_NE(c, 0);
  EXPECT_NE(c, a);
  EXPECT_EQ(SaveToXMS(a, mark, 0, 2), 0);
  EXPECT_EQ(GetHandleInformation(a, error, kb), 0);
  EXPECT_EQ(error, kXmsBadHandle);
  // The write through the old handle did not reach the new block, which still reads as zeros.
  EXPECT_EQ(Bytes(c, 0, 2), std::vector<uint8_t>({0, 0}));
}

TEST_F(XmsTest, FreeMemoryOver64KDoesNotLookLikeFailure) {
  XMSDriverSetCapacity(0x10000);
  EXPECT_EQ(QueryFreeMemory(), 0x10000u);
  // 0x10000 cut to 16 bits would be 0, the failure value, so the status is held at 0xFFFF while
  // the return value keeps the full count.
  EXPECT_EQ(_XMSStatus, 0xFFFF);
}

TEST_F(XmsTest, BlocksOver64MB) {
  const uint32_t kb = 70000;  // a FAT of this size needs a 32-bit KB count
  const uint16_t h = AllocateMemory(kb);
  ASSERT_NE(h, 0);
  const uint8_t mark[4] = {1, 2, 3, 4};
  const uint32_t high = kb * 1024 - 4;
  EXPECT_EQ(SaveToXMS(h, mark, high, 4), 1);
  EXPECT_EQ(ReAllocateMemory(h, 80000), 1);
  uint16_t error = 0;
  uint32_t size = 0;
  EXPECT_EQ(GetHandleInformation(h, error, size), 1);
  EXPECT_EQ(size, 80000u);
  EXPECT_EQ(Bytes(h, high, 4), std::vector<uint8_t>({1, 2, 3, 4}));
  // The memory gained by growing reads as zeros, up to its last two bytes.
  EXPECT_EQ(Bytes(h, 80000u * 1024 - 2, 2), std::vector<uint8_t>({0, 0}));
}

// Tables are filled at a running offset and then cut to used / 1024 + 1 KB;
// nothing used may be lost, also at an exact multiple of 1024.
TEST_F(XmsTest, CuttingDownKeepsUsedBytes) {
  for (uint32_t used : {1u, 1000u, 1024u, 4096u, 5000u, 8191u}) {
    const uint16_t h = PatternBlock(8);
    // At used = 1024 this gives 2 KB, one more than needed; at 1000 it gives 1 KB, and at 8191 it
    // gives 8, the size the block already has.
    EXPECT_EQ(ReAllocateMemory(h, used / 1024 + 1), 1) << used;
    const std::vector<uint8_t> got = Bytes(h, 0, used);
    for (uint32_t i = 0; i < used; ++i) {
      ASSERT_EQ(got[i], Pattern(i)) << "used " << used << " byte " << i;
    }
    ReleaseMemory(h);
  }
}

TEST_F(XmsTest, OddLengthsTouchOnlyTheirRange) {
  const struct {
    uint32_t offset, length;
  } cases[] = {{0, 1}, {1, 1}, {5, 3}, {1023, 1}, {1, 1023}, {0, 1023}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " length " << c.length);
    const uint16_t h = PatternBlock(1);
    std::vector<uint8_t> data(c.length, 0xEE);
    EXPECT_EQ(SaveToXMS(h, data.data(), c.offset, c.length), 1);
    const std::vector<uint8_t> block = Bytes(h, 0, 1024);
    for (uint32_t i = 0; i < 1024; ++i) {
      const bool inside = i >= c.offset && i < c.offset + c.length;
      ASSERT_EQ(block[i], inside ? 0xEE : Pattern(i)) << i;
    }

    // Reading back into a larger buffer leaves the bytes behind alone.
    const uint16_t p = PatternBlock(1);
    // Two spare bytes follow the range, so an odd length rounded up to an even one would overwrite
    // the first of them.
    std::vector<uint8_t> out(c.length + 2, 0x11);
    EXPECT_EQ(RestoreFromXMS(p, out.data(), c.offset, c.length), 1);
    for (uint32_t i = 0; i < c.length; ++i) ASSERT_EQ(out[i], Pattern(c.offset + i)) << i;
    EXPECT_EQ(out[c.length], 0x11);
    EXPECT_EQ(out[c.length + 1], 0x11);

    // Block to block.
    const uint16_t d = AllocateMemory(1);
    // The target range ends exactly at the block's end: for offset 5 and length 3, bytes 5 to 7
    // land at 1021 to 1023 and the rest of the new block stays 0.
    EXPECT_EQ(SaveToXMSFromXMS(d, p, 1024 - c.length, c.offset, c.length), 1);
    const std::vector<uint8_t> moved = Bytes(d, 0, 1024);
    for (uint32_t i = 0; i < 1024; ++i) {
      const bool inside = i >= 1024 - c.length;
      ASSERT_EQ(moved[i], inside ? Pattern(c.offset + i - (1024 - c.length)) : 0) << i;
    }
    ReleaseMemory(h);
    ReleaseMemory(p);
    ReleaseMemory(d);
  }
}

TEST_F(XmsTest, OverlappingOddCopyInsideOneBlock) {
  // The shift is signed 64-bit so that 100 - 3 gives 97 instead of wrapping. For +3, source 100 to
  // 400 goes to 103 to 403, and a plain ascending copy would overwrite byte 103 before reading it.
  for (const int64_t shift : {-3, 3}) {
    const uint16_t h = PatternBlock(1);
    const uint32_t from = 100, length = 301;
    const uint32_t to = static_cast<uint32_t>(from + shift);
    EXPECT_EQ(SaveToXMSFromXMS(h, h, to, from, length), 1);
    const std::vector<uint8_t> got = Bytes(h, to, length);
    for (uint32_t i = 0; i < length; ++i) ASSERT_EQ(got[i], Pattern(from + i)) << shift << " " << i;
    ReleaseMemory(h);
  }
}

// Ranges outside the block (or past 4 GB) are refused and change nothing.
TEST_F(XmsTest, RangesOutsideTheBlockAreRefused) {
  const struct {
    uint32_t offset, length;
  } cases[] = {
      {1024, 2}, {1023, 2}, {0, 1026}, {1024, 1}, {0, 1025}, {0xFFFFFFFF, 1}, {0xFFFFFFF0, 0x21},
  };
  // The last two cases wrap in 32 bits: 0xFFFFFFF0 + 0x21 becomes 0x11, which would seem to lie
  // inside the 1024-byte block if the sum were not checked in a wider type.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " length " << c.length);
    const uint16_t h = PatternBlock(1);
    std::vector<uint8_t> data(c.length, 0xEE);
    EXPECT_EQ(SaveToXMS(h, data.data(), c.offset, c.length), 0);
    EXPECT_EQ(_XMSStatus, 0);
    EXPECT_NE(_XMSError, 0);
    EXPECT_EQ(RestoreFromXMS(h, data.data(), c.offset, c.length), 0);
    EXPECT_EQ(data, std::vector<uint8_t>(c.length, 0xEE));
    const uint16_t other = PatternBlock(1);
    EXPECT_EQ(SaveToXMSFromXMS(h, other, c.offset, 0, c.length), 0);
    EXPECT_EQ(SaveToXMSFromXMS(other, h, 0, c.offset, c.length), 0);
    EXPECT_EQ(MoveXMS(h, c.offset, 0, c.length), 0);
    EXPECT_EQ(MoveXMS(h, 0, c.offset, c.length), 0);
    // Both blocks are compared in full, so a refused call may not have copied even the part of the
    // range that was valid.
    for (const uint16_t b : {h, other}) {
      const std::vector<uint8_t> block = Bytes(b, 0, 1024);
      for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(block[i], Pattern(i)) << b << " " << i;
    }
    ReleaseMemory(h);
    ReleaseMemory(other);
  }
}

// Handle 0 stands for the program's memory only where a host pointer is
// given; a handle left at 0 never turns an offset into an address.
TEST_F(XmsTest, HandleZeroNeedsAHostPointer) {
  const uint16_t h = PatternBlock(1);
  ExtMemMoveStruct m;
  m.Length = 2;
  m.SourceHandle = 0;
  m.SourceOffset = 0x12345678;
  m.DestHandle = h;
  // Only offsets are set, no host pointer, so the zero source handle is refused with the source's
  // own error code; the second half does the same for the destination.
  EXPECT_EQ(MoveExtendedMemory(&m), 0);
  EXPECT_EQ(_XMSError, kXmsBadSourceHandle);

  m.SourceHandle = h;
  m.SourceOffset = 0;
  m.DestHandle = 0;
  m.DestOffset = 0x12345678;
  EXPECT_EQ(MoveExtendedMemory(&m), 0);
  EXPECT_EQ(_XMSError, kXmsBadDestHandle);

  uint8_t buf[3] = {7, 7, 7};
  // Lengths 2 and 3 are both tried, so even and odd transfers are each shown to refuse handle 0.
  EXPECT_EQ(SaveToXMS(0, buf, 0, 2), 0);
  EXPECT_EQ(SaveToXMS(0, buf, 0, 3), 0);
  EXPECT_EQ(RestoreFromXMS(0, buf, 0, 2), 0);
  EXPECT_EQ(RestoreFromXMS(h, nullptr, 0, 3), 0);
  EXPECT_EQ(SaveToXMSFromXMS(h, 0, 0, 0, 2), 0);
  EXPECT_EQ(SaveToXMSFromXMS(0, h, 0, 0, 3), 0);
  EXPECT_EQ(_XMSError, kXmsBadDestHandle);
  EXPECT_EQ(Bytes(h, 0, 4), std::vector<uint8_t>({Pattern(0), Pattern(1), Pattern(2), Pattern(3)}));
}

// MoveXMS over several 4 KB chunks: up (opening a gap) and down (closing
// one), overlapping or not, even and odd lengths.
TEST_F(XmsTest, MoveXMSKeepsTheRange) {
  const struct {
    uint32_t from, to, length;
  } cases[] = {
      {1000, 1078, 10000}, {1078, 1000, 10000}, {1000, 1078, 9999},
      {1078, 1000, 9999},  {0, 4096, 8192},     {4096, 0, 8192},
      {0, 20000, 8193},    {10, 11, 4097},      {500, 500, 3000},
  };
  // Moving 1000 to 1078 must begin with the last chunk: copying 1000 to 5095 first would write up
  // to 5173 and destroy the start of the next chunk, at 5096. Moving down needs the opposite
  // order.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " length " << c.length);
    const uint16_t h = PatternBlock(32);
    EXPECT_EQ(MoveXMS(h, c.from, c.to, c.length), 1);
    const std::vector<uint8_t> block = Bytes(h, 0, 32 * 1024);
    for (uint32_t i = 0; i < block.size(); ++i) {
      // Bytes outside the target keep their old values, including any part of the source that the
      // target does not cover.
      const bool inside = i >= c.to && i < c.to + c.length;
      ASSERT_EQ(block[i], inside ? Pattern(i - c.to + c.from) : Pattern(i)) << i;
    }
    ReleaseMemory(h);
  }
}

}  // namespace
