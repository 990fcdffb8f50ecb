/*
 * Emulates an extended memory driver with a table of heap blocks indexed by handle. Interrupt2F
 * reports the driver and hands out XMSDriverEntry, which picks a function by AH; each function
 * takes its arguments from the register set and leaves its result there through Succeed or Fail.
 * The table, the live count and the used KB are shared state that must change together, since the
 * limits on handles and memory are computed from the two counters. Nothing here locks that state.
 */
#include "platform/xms_driver.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "util/run_state.h"

namespace {

constexpr uint32_t kHandleSlots = 0x10000;  // handles 1..FFFFh
constexpr uint64_t kKB = 1024;

struct Block {
  uint8_t* data = nullptr;
  uint32_t kb = 0;
  // Kept apart from data because a block of 0 KB is live with a null pointer.
  uint8_t live = 0;
};

Block g_blocks[kHandleSlots];
uint32_t g_liveBlocks = 0;
uint64_t g_usedKB = 0;
// The search for a free slot starts here, which is what delays the reuse of a freed number.
uint16_t g_nextHandle = 1;
uint8_t g_present = 1;
uint32_t g_capacityKB = 0;  // 0: the default
uint32_t g_installationChecks = 0;
uint32_t g_movesBeforeFailing = 0xFFFFFFFFu;  // ~0u: never

uint32_t DefaultCapacityKB() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0x400000;  // 4 GB
  const uint64_t kb = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / kKB;
  return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kb);
}

uint32_t CapacityKB() {
  // The machine is asked once; XMSDriverReset drops the set limit but not this value.
  static const uint32_t defaultKB = DefaultCapacityKB();
  return g_capacityKB ? g_capacityKB : defaultKB;
}

uint32_t FreeKB() {
  const uint64_t capacity = CapacityKB();
  // The capacity can be set below what is already in use, and the subtraction would then wrap.
  return g_usedKB >= capacity ? 0 : static_cast<uint32_t>(capacity - g_usedKB);
}

Block* LiveBlock(uint32_t handle) {
  if (handle == 0 || handle >= kHandleSlots) return nullptr;
  Block* b = &g_blocks[handle];
  return b->live ? b : nullptr;
}

void Fail(XMSRegisters& r, uint8_t error) {
  r.ax = 0;
  // Only BL is replaced; the higher bits of BX stay as the caller left them.
  r.bx = (r.bx & ~0xFFu) | error;
}

void Succeed(XMSRegisters& r) {
  r.ax = 1;
  r.bx &= ~0xFFu;
}

void QueryFree(XMSRegisters& r) {
  const uint32_t free = FreeKB();
  r.dx = free;
  if (free == 0) {
    Fail(r, kXmsOutOfMemory);
    return;
  }
  // With 100000 KB free, AX is capped at FFFFh while DX still carries 100000.
  r.ax = free > 0xFFFF ? 0xFFFF : free;  // one block can take all that is free
  r.bx &= ~0xFFu;
}

void Allocate(XMSRegisters& r) {
  const uint32_t kb = r.dx;
  // Cleared before the checks, so each failure below returns handle 0.
  r.dx = 0;
  // Also guarantees that the slot search below ends: with all 65535 handles live it would circle
  // for ever.
  if (g_liveBlocks >= kHandleSlots - 1) {
    Fail(r, kXmsOutOfHandles);
    return;
  }
  if (kb > FreeKB()) {
    Fail(r, kXmsOutOfMemory);
    return;
  }
  uint8_t* data = nullptr;
  if (kb) {
    data = static_cast<uint8_t*>(std::calloc(kb, kKB));
    if (!data) {
      Fail(r, kXmsOutOfMemory);
      return;
    }
  }
  uint16_t handle = g_nextHandle;
  while (g_blocks[handle].live) handle = handle == 0xFFFF ? 1 : handle + 1;
  g_nextHandle = handle == 0xFFFF ? 1 : handle + 1;
  g_blocks[handle] = Block{data, kb, 1};
  ++g_liveBlocks;
  g_usedKB += kb;
  r.dx = handle;
  Succeed(r);
}

// The block must be live, or both counters would be reduced for something they never counted. They
// are adjusted before the slot is cleared, because the size is read from it.
void Release(Block& b) {
  std::free(b.data);
  g_usedKB -= b.kb;
  --g_liveBlocks;
  b = Block{};
}

void Free(XMSRegisters& r) {
  Block* b = LiveBlock(r.dx);
  if (!b) {
    Fail(r, kXmsBadHandle);
    return;
  }
  Release(*b);
  Succeed(r);
}

void HandleInfo(XMSRegisters& r) {
  const Block* b = LiveBlock(r.dx);
  if (!b) {
    r.dx = 0;
    Fail(r, kXmsBadHandle);
    return;
  }
  const uint32_t freeHandles = kHandleSlots - 1 - g_liveBlocks;
  // Succeed is not used here because it clears BL, which carries the free handle count.
  r.ax = 1;
  r.bx = freeHandles > 0xFF ? 0xFF : freeHandles;  // BH: lock count 0
  r.dx = b->kb;
}

void Reallocate(XMSRegisters& r) {
  Block* b = LiveBlock(r.dx);
  if (!b) {
    Fail(r, kXmsBadHandle);
    return;
  }
  const uint32_t kb = r.bx;
  // Only the growth has to fit: going from 4 KB to 6 KB needs 2 KB free.
  if (kb > b->kb && kb - b->kb > FreeKB()) {
    Fail(r, kXmsOutOfMemory);
    return;
  }
  // Handled apart because realloc with size 0 may return null, which would be taken for a failure.
  if (kb == 0) {
    std::free(b->data);
    b->data = nullptr;
  } else if (kb != b->kb) {
    uint8_t* data = static_cast<uint8_t*>(std::realloc(b->data, kb * kKB));
    // A failed realloc leaves the old bytes in place, so the block and the counters are still
    // right.
    if (!data) {
      Fail(r, kXmsOutOfMemory);
      return;
    }
    // realloc does not clear what it adds; from 4 KB to 6 KB this zeroes 2048 bytes from byte
    // 4096.
    if (kb > b->kb) std::memset(data + b->kb * kKB, 0, (kb - b->kb) * kKB);
    b->data = data;
  }
  g_usedKB = g_usedKB - b->kb + kb;
  b->kb = kb;
  Succeed(r);
}

// Resolves one side of a move to an address, checking that
// [offset, offset + length) lies inside what the side names.
uint8_t* MoveSide(uint16_t handle, uint32_t offset, uint32_t length, void* host, uint8_t badHandle,
                  uint8_t badOffset, uint8_t& error) {
  if (handle == 0) {
    if (!host) {
      error = badHandle;
      return nullptr;
    }
    if (offset != 0) {
      error = badOffset;
      return nullptr;
    }
    // A host pointer comes without a size, so the caller must provide at least length bytes behind
    // it.
    return static_cast<uint8_t*>(host);
  }
  Block* b = LiveBlock(handle);
  if (!b) {
    error = badHandle;
    return nullptr;
  }
  const uint64_t size = b->kb * kKB;
  if (offset > size) {
    error = badOffset;
    return nullptr;
  }
  // Summed in 64 bits so that it cannot wrap. In a 1 KB block, offset 1000 with length 24 just
  // fits, length 26 is a bad length, and offset 1025 is already a bad offset.
  if (static_cast<uint64_t>(offset) + length > size) {
    error = kXmsBadLength;
    return nullptr;
  }
  // A zero-length move into an empty block touches nothing.
  return b->data ? b->data + offset : reinterpret_cast<uint8_t*>(&g_blocks[handle]);
}

void Move(XMSRegisters& r) {
  const ExtMemMoveStruct* m = r.si;
  if (!m) {
    Fail(r, kXmsBadSourceHandle);
    return;
  }
  const ExtMemMoveStruct d = *m;
  // The countdown includes moves that a later check rejects. Set to 2, it lets two moves through
  // to those checks and fails from the third on.
  if (g_movesBeforeFailing != 0xFFFFFFFFu) {
    if (g_movesBeforeFailing == 0) {
      Fail(r, kXmsBadLength);
      return;
    }
    --g_movesBeforeFailing;
  }
  if (d.Length & 1) {
    Fail(r, kXmsBadLength);
    return;
  }
  uint8_t error = 0;
  const uint8_t* src =
      MoveSide(d.SourceHandle, d.SourceOffset, d.Length, const_cast<void*>(r.sourceHost),
               kXmsBadSourceHandle, kXmsBadSourceOffset, error);
  if (!src) {
    Fail(r, error);
    return;
  }
  uint8_t* dst = MoveSide(d.DestHandle, d.DestOffset, d.Length, r.destHost, kXmsBadDestHandle,
                          kXmsBadDestOffset, error);
  if (!dst) {
    Fail(r, error);
    return;
  }
  // Both sides may lie in the same block and overlap, which memcpy does not allow.
  if (d.Length) std::memmove(dst, src, d.Length);
  Succeed(r);
}

}  // namespace

void XMSDriverEntry(XMSRegisters& r) {
  switch ((r.ax >> 8) & 0xFF) {
    case kXmsQueryFree:
      QueryFree(r);
      break;
    case kXmsAllocate:
      Allocate(r);
      break;
    case kXmsFree:
      Free(r);
      break;
    case kXmsMove:
      Move(r);
      break;
    case kXmsHandleInfo:
      HandleInfo(r);
      break;
    case kXmsReallocate:
      Reallocate(r);
      break;
    default:
      Fail(r, kXmsNotImplemented);
      break;
  }
}

void Interrupt2F(XMSRegisters& r) {
  switch (r.ax & 0xFFFF) {
    case 0x4300:
      // Counted even when the driver is set absent; AL then stays as it was.
      ++g_installationChecks;
      if (g_present) r.ax = (r.ax & ~0xFFu) | 0x80;
      break;
    case 0x4310:
      if (g_present) r.esbx = XMSDriverEntry;
      break;
    default:
      break;
  }
}

void XMSDriverReset() {
  for (uint32_t h = 1; h < kHandleSlots; ++h) {
    // Only live slots are released, since Release lowers the counters.
    if (g_blocks[h].live) Release(g_blocks[h]);
  }
  g_liveBlocks = 0;
  g_usedKB = 0;
  g_nextHandle = 1;
  g_present = 1;
  g_capacityKB = 0;
  g_installationChecks = 0;
  g_movesBeforeFailing = 0xFFFFFFFFu;
}

namespace {
const CRunStateReset kResetDriver(XMSDriverReset);
}  // namespace

void XMSDriverFailMovesAfter(uint32_t after) {
  g_movesBeforeFailing = after;
}

void XMSDriverSetPresent(uint8_t present) {
  g_present = present ? 1 : 0;
}

// A limit below the present use frees nothing; FreeKB gives 0 until enough blocks are released.
void XMSDriverSetCapacity(uint32_t kb) {
  g_capacityKB = kb;
}

uint32_t XMSDriverInstallationChecks() {
  return g_installationChecks;
}

uint32_t XMSDriverLiveBlocks() {
  return g_liveBlocks;
}

uint32_t XMSDriverUsedKB() {
  // Fits in 32 bits, because no allocation or growth passes a capacity that is itself 32-bit.
  return static_cast<uint32_t>(g_usedKB);
}
