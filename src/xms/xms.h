// The extended memory block store: numbered, resizable blocks that hold
// every large table, and copies between the program's memory and blocks,
// or between and within blocks. The callers own the handles and free them;
// a handle of 0 means that no block is held. Offsets inside a block are
// 32-bit byte offsets; sizes are counted in KB.
//
// Every driver call sets _XMSStatus from AX (1 success, 0 failure) and
// _XMSError from BL (from the whole BX for the handle information). The
// copy operations return the low byte of _XMSStatus. The driver moves even
// lengths only; the copies here also take odd lengths, moving the last byte
// through a two-byte window that lies inside the range (or, for a single
// byte, inside the block), so nothing outside the given ranges is changed.
// A copy that fails leaves its destination as it was. A range whose end
// would pass 4 GB is refused as an invalid length. Without a driver every
// call fails with error 80h (the driver is looked for once on first use).
#pragma once

#include <cstdint>

#include "platform/xms_driver.h"

extern XMSEntryPoint _XMSControl;  // the driver's entry point
extern uint8_t _DriverAllocated;   // 1 once the entry point is known
extern uint16_t _XMSStatus;        // AX after the last call
extern uint16_t _XMSError;         // BL (BX for 0Eh) after the last call

inline constexpr int kXMSErrorStringCount = 51;
// Text for error code 0x80 + k at position k.
extern const char* const _XMSErrorStrings[kXMSErrorStringCount];

// 1 when a driver is installed (checked once; later calls answer at once).
uint8_t QueryXMSDriver();
XMSEntryPoint GetXMSControl();

// Total free extended memory in KB.
uint32_t QueryFreeMemory();
// The new handle, valid only when _XMSStatus is 1 afterwards (0 otherwise).
uint16_t AllocateMemory(uint32_t kb);
[[nodiscard]] uint8_t AllocateMemory(uint32_t kb, uint16_t& handle);
// Resizes keeping the contents up to the smaller size; returns _XMSStatus.
uint16_t ReAllocateMemory(uint16_t handle, uint32_t kb);
uint8_t ReleaseMemory(uint16_t handle);
// The driver's move: a side with handle 0 needs the host pointer of the
// second form; Length must be even.
[[nodiscard]] uint8_t MoveExtendedMemory(const ExtMemMoveStruct* move);
[[nodiscard]] uint8_t MoveExtendedMemory(const ExtMemMoveStruct* move, const void* sourceHost,
                                         void* destHost);
// Stores the size in KB; on failure stores the error in error as well as in
// _XMSError, on success sets _XMSError to 0 and leaves error alone.
uint8_t GetHandleInformation(uint16_t handle, uint16_t& error, uint32_t& kb);

// The FAR forms take the host pointer that a real-mode far pointer stood for.
[[nodiscard]] uint8_t SaveToXMS(uint16_t handle, const void* data, uint32_t offset,
                                uint32_t length);
[[nodiscard]] uint8_t SaveToXMSFAR(uint16_t handle, const void* farData, uint32_t offset,
                                   uint32_t length);
[[nodiscard]] uint8_t RestoreFromXMS(uint16_t handle, void* data, uint32_t offset, uint32_t length);
[[nodiscard]] uint8_t RestoreFromXMSFAR(uint16_t handle, void* farData, uint32_t offset,
                                        uint32_t length);
[[nodiscard]] uint8_t SaveToXMSFromXMS(uint16_t destHandle, uint16_t sourceHandle,
                                       uint32_t destOffset, uint32_t sourceOffset, uint32_t length);

// Moves length bytes inside one block from offset from to offset to, in
// chunks of at most 4096 bytes, from the end when the destination lies above
// the source and the ranges overlap. Both ranges are checked against the
// block first, so a refused move changes nothing; returns 1 when everything
// was moved (a length of 0 moves nothing and succeeds).
[[nodiscard]] uint8_t MoveXMS(uint16_t handle, uint32_t from, uint32_t to, uint32_t length);

// One extended-memory block and its owner: the handle (0 when none is held)
// and its size in KB, released by Release, by a new Allocate or Adopt, and
// by the destructor. Moving hands the block over; it is never copied. The
// copy calls above take it where they take a handle.
class CXMSBlock {
 public:
  CXMSBlock() = default;
  ~CXMSBlock() { Release(); }
  CXMSBlock(CXMSBlock&& other) noexcept;
  CXMSBlock& operator=(CXMSBlock&& other) noexcept;
  CXMSBlock(const CXMSBlock&) = delete;
  CXMSBlock& operator=(const CXMSBlock&) = delete;

  // A new block of kb KB in place of the one held; 1 on success, 0 (and
  // none held) otherwise.
  [[nodiscard]] uint8_t Allocate(uint32_t kb);
  // Resizes the block keeping its contents up to the smaller size (a new
  // block when none is held); 1 on success, 0 with the block unchanged.
  [[nodiscard]] uint8_t Resize(uint32_t kb);
  void Release();
  // Takes over handle (of kb KB), releasing the block held before unless it
  // is the same one.
  void Adopt(uint16_t handle, uint32_t kb);
  // Gives the handle up without releasing it; none is held afterwards.
  uint16_t Detach();

  uint16_t GetHandle() const { return Handle; }
  uint32_t GetSizeKB() const { return SizeKB; }
  // The handle, for the copy calls. Not from a temporary, whose block would
  // be gone by the time the handle is used.
  operator uint16_t() const& { return Handle; }
  operator uint16_t() const&& = delete;

 private:
  uint16_t Handle = 0;
  uint32_t SizeKB = 0;
};
