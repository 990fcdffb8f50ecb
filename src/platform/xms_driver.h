// The extended memory driver as DOS offers it, emulated in process memory.
//
// The program finds the driver through the multiplex interrupt (INT 2Fh,
// AX=4300h: installation check, AL=80h when present; AX=4310h: the entry
// point in ES:BX) and then calls the entry point with a register set, the
// function number in AH:
//
//   08h  query free memory     AX = largest free block in KB (at most
//                              FFFFh), DX = total free KB
//   09h  allocate              DX = size in KB; returns DX = handle
//   0Ah  free                  DX = handle
//   0Bh  move                  SI = descriptor; host pointers beside it
//   0Eh  handle information    DX = handle; returns BH = lock count,
//                              BL = free handles, DX = size in KB
//   0Fh  reallocate            DX = handle, BX = new size in KB
//
// AX is 1 on success and 0 on failure, with the error code in BL. Sizes are
// 32-bit KB counts, so a table over 64 MB can be held.
//
// Blocks are zero-filled byte arrays; growing a block zero-fills the new
// bytes. A handle is never 0, never names two live blocks, and a freed
// number is not handed out again until the other numbers have been used.
// A failed allocation returns handle 0.
//
// Conventional memory is reached only through host pointers given beside
// the move descriptor. A descriptor side with handle 0 names the host
// pointer of that side, and its offset must be 0; without a host pointer
// the handle is invalid, so a stray 0 handle never makes an address out of
// an offset.
#pragma once

#include <cstdint>

// XMS error codes (BL after a failed call).
inline constexpr uint8_t kXmsNotImplemented = 0x80;
inline constexpr uint8_t kXmsOutOfMemory = 0xA0;
inline constexpr uint8_t kXmsOutOfHandles = 0xA1;
inline constexpr uint8_t kXmsBadHandle = 0xA2;
inline constexpr uint8_t kXmsBadSourceHandle = 0xA3;
inline constexpr uint8_t kXmsBadSourceOffset = 0xA4;
inline constexpr uint8_t kXmsBadDestHandle = 0xA5;
inline constexpr uint8_t kXmsBadDestOffset = 0xA6;
inline constexpr uint8_t kXmsBadLength = 0xA7;

// Driver function numbers (AH).
inline constexpr uint8_t kXmsQueryFree = 0x08;
inline constexpr uint8_t kXmsAllocate = 0x09;
inline constexpr uint8_t kXmsFree = 0x0A;
inline constexpr uint8_t kXmsMove = 0x0B;
inline constexpr uint8_t kXmsHandleInfo = 0x0E;
inline constexpr uint8_t kXmsReallocate = 0x0F;

// The standard move descriptor. Length must be even.
#pragma pack(push, 1)
struct ExtMemMoveStruct {
  uint32_t Length{};
  uint16_t SourceHandle{};
  uint32_t SourceOffset{};
  uint16_t DestHandle{};
  uint32_t DestOffset{};
};
#pragma pack(pop)
static_assert(sizeof(ExtMemMoveStruct) == 16);

struct XMSRegisters;
using XMSEntryPoint = void (*)(XMSRegisters&);

struct XMSRegisters {
  uint32_t ax{};
  uint32_t bx{};
  uint32_t dx{};
  const ExtMemMoveStruct* si{};  // 0Bh: the descriptor (DS:SI)
  const void* sourceHost{};      // 0Bh: conventional source when SourceHandle is 0
  void* destHost{};              // 0Bh: conventional destination when DestHandle is 0
  XMSEntryPoint esbx{};          // INT 2Fh AX=4310h: the entry point (ES:BX)
};

// INT 2Fh for the XMS functions 4300h and 4310h; other functions leave the
// registers as they were.
void Interrupt2F(XMSRegisters& regs);

// The entry point itself (what 4310h hands out).
void XMSDriverEntry(XMSRegisters& regs);

// Test controls. Reset frees every block, makes the driver present, drops
// the capacity limit and zeroes the installation check count.
void XMSDriverReset();
void XMSDriverSetPresent(uint8_t present);
// Total KB the driver may hand out; 0 restores the default (the machine's
// physical memory).
void XMSDriverSetCapacity(uint32_t kb);
// The moves after the next `after` ones fail (as a move into a block too
// small would); XMSDriverReset, or ~0u, lets every move succeed again.
void XMSDriverFailMovesAfter(uint32_t after);
uint32_t XMSDriverInstallationChecks();
uint32_t XMSDriverLiveBlocks();
uint32_t XMSDriverUsedKB();
