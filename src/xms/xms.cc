#include "xms/xms.h"

#include <cstring>

#include "util/heap.h"

XMSEntryPoint _XMSControl = nullptr;
uint8_t _DriverAllocated = 0;
uint16_t _XMSStatus = 0;
uint16_t _XMSError = 0;

namespace {

constexpr const char* kUnknown = "XMS: Unknown";

}  // namespace

const char* const _XMSErrorStrings[kXMSErrorStringCount] = {
    "XMS: if the function is not implemented",            // 80h
    "XMS: VDISK device is detected",                      // 81h
    "XMS: an A20 error occurs",                           // 82h
    kUnknown,                                             // 83h
    kUnknown,                                             // 84h
    kUnknown,                                             // 85h
    kUnknown,                                             // 86h
    kUnknown,                                             // 87h
    kUnknown,                                             // 88h
    kUnknown,                                             // 89h
    kUnknown,                                             // 8Ah
    kUnknown,                                             // 8Bh
    kUnknown,                                             // 8Ch
    kUnknown,                                             // 8Dh
    "XMS: a general driver error occurs",                 // 8Eh
    "XMS: an unrecoverable driver error occurs",          // 8Fh
    "XMS: HMA does not exist",                            // 90h
    "XMS: HMA is already in use",                         // 91h
    "XMS: DX is less than the /HMAMIN= parameter",        // 92h
    "XMS: HMA is not allocated",                          // 93h
    "XMS: A20 line is still enabled",                     // 94h
    kUnknown,                                             // 95h
    kUnknown,                                             // 96h
    kUnknown,                                             // 97h
    kUnknown,                                             // 98h
    kUnknown,                                             // 99h
    kUnknown,                                             // 9Ah
    kUnknown,                                             // 9Bh
    kUnknown,                                             // 9Ch
    kUnknown,                                             // 9Dh
    kUnknown,                                             // 9Eh
    kUnknown,                                             // 9Fh
    "XMS: extended memory is allocated",                  // A0h
    "XMS: available extended memory handles are in use",  // A1h
    "XMS: handle is invalid",                             // A2h
    "XMS: SourceHandle is invalid",                       // A3h
    "XMS: SourceOffset is invalid",                       // A4h
    "XMS: DestHandle is invalid",                         // A5h
    "XMS: DestOffset is invalid",                         // A6h
    "XMS: Length is invalid",                             // A7h
    "XMS: move has an invalid overlap",                   // A8h
    "XMS: parity error occurs",                           // A9h
    "XMS: block is not locked",                           // AAh
    "XMS: block is locked",                               // ABh
    "XMS: block's lock count overflows",                  // ACh
    "XMS: lock fails",                                    // ADh
    kUnknown,                                             // AEh
    kUnknown,                                             // AFh
    "XMS: smaller UMB is available",                      // B0h
    "XMS: UMBs are available",                            // B1h
    "XMS: UMB segment number is invalid",                 // B2h
};

namespace {

constexpr uint32_t kMoveChunk = 4096;
constexpr uint64_t kAddressSpace = 0x100000000ull;

// Calls the driver with function fn in AH. Without a driver the call fails
// as an unimplemented function instead of jumping through a null entry.
void CallDriver(uint8_t fn, XMSRegisters& r) {
  if (!_XMSControl && !QueryXMSDriver()) {
    r.ax = 0;
    r.bx = kXmsNotImplemented;
  } else {
    r.ax = static_cast<uint32_t>(fn) << 8;
    _XMSControl(r);
  }
  _XMSStatus = static_cast<uint16_t>(r.ax);
  _XMSError = static_cast<uint16_t>(r.bx & 0xFF);
}

uint8_t FailCopy(uint8_t error) {
  _XMSStatus = 0;
  _XMSError = error;
  return 0;
}

// One even-length driver move. A side with handle 0 is the host pointer of
// that side.
uint8_t Move(uint16_t destHandle, uint32_t destOffset, void* destHost, uint16_t sourceHandle,
             uint32_t sourceOffset, const void* sourceHost, uint32_t length) {
  ExtMemMoveStruct m;
  m.Length = length;
  m.SourceHandle = sourceHandle;
  m.SourceOffset = sourceOffset;
  m.DestHandle = destHandle;
  m.DestOffset = destOffset;
  return MoveExtendedMemory(&m, sourceHost, destHost);
}

// The two-byte window of a block that holds the byte at offset: it starts
// one byte below when there is one, so it ends at offset + 1 and lies inside
// the block exactly when that byte does (blocks are whole KB).
uint32_t WindowStart(uint32_t offset) {
  return offset ? offset - 1 : 0;
}
uint32_t WindowIndex(uint32_t offset) {
  return offset ? 1 : 0;
}

// Reads the byte at offset of a block through its window.
uint8_t ReadByte(uint16_t handle, uint32_t offset, uint8_t& value) {
  uint8_t window[2] = {};
  if (!Move(0, 0, window, handle, WindowStart(offset), nullptr, 2)) return 0;
  value = window[WindowIndex(offset)];
  return 1;
}

// The error of a block read as the destination's error: the window of a
// destination is read before it is written.
uint8_t AsDestination() {
  if (_XMSError == kXmsBadSourceHandle) _XMSError = kXmsBadDestHandle;
  if (_XMSError == kXmsBadSourceOffset) _XMSError = kXmsBadDestOffset;
  return 0;
}

// Writes the byte at offset of a block, putting the window's other byte
// back as it was.
uint8_t WriteByte(uint16_t handle, uint32_t offset, uint8_t value) {
  uint8_t window[2] = {};
  if (!Move(0, 0, window, handle, WindowStart(offset), nullptr, 2)) return AsDestination();
  window[WindowIndex(offset)] = value;
  return Move(handle, WindowStart(offset), nullptr, 0, 0, window, 2);
}

// A range whose end passes 4 GB cannot lie in a block; refusing it here keeps
// the last byte's offset from wrapping to the start of the block.
uint8_t RangeFits(uint32_t offset, uint32_t length) {
  return static_cast<uint64_t>(offset) + length <= kAddressSpace;
}

}  // namespace

uint8_t QueryXMSDriver() {
  if (_DriverAllocated) return 1;
  XMSRegisters r;
  r.ax = 0x4300;
  Interrupt2F(r);
  if ((r.ax & 0xFF) != 0x80) return 0;
  XMSEntryPoint entry = GetXMSControl();
  if (!entry) return 0;
  _XMSControl = entry;
  _DriverAllocated = 1;
  return 1;
}

XMSEntryPoint GetXMSControl() {
  XMSRegisters r;
  r.ax = 0x4310;
  Interrupt2F(r);
  return r.esbx;
}

uint32_t QueryFreeMemory() {
  XMSRegisters r;
  CallDriver(kXmsQueryFree, r);
  return _XMSStatus ? r.dx : 0;
}

uint16_t AllocateMemory(uint32_t kb) {
  if (!AllocationAllowed()) return FailCopy(kXmsOutOfMemory);
  XMSRegisters r;
  r.dx = kb;
  CallDriver(kXmsAllocate, r);
  return _XMSStatus == 1 ? static_cast<uint16_t>(r.dx) : 0;
}

uint8_t AllocateMemory(uint32_t kb, uint16_t& handle) {
  handle = AllocateMemory(kb);
  return static_cast<uint8_t>(_XMSStatus);
}

uint16_t ReAllocateMemory(uint16_t handle, uint32_t kb) {
  if (!AllocationAllowed()) return FailCopy(kXmsOutOfMemory);
  XMSRegisters r;
  r.dx = handle;
  r.bx = kb;
  CallDriver(kXmsReallocate, r);
  return _XMSStatus;
}

uint8_t ReleaseMemory(uint16_t handle) {
  XMSRegisters r;
  r.dx = handle;
  CallDriver(kXmsFree, r);
  return static_cast<uint8_t>(_XMSStatus);
}

uint8_t MoveExtendedMemory(const ExtMemMoveStruct* move) {
  return MoveExtendedMemory(move, nullptr, nullptr);
}

uint8_t MoveExtendedMemory(const ExtMemMoveStruct* move, const void* sourceHost, void* destHost) {
  XMSRegisters r;
  r.si = move;
  r.sourceHost = sourceHost;
  r.destHost = destHost;
  CallDriver(kXmsMove, r);
  return static_cast<uint8_t>(_XMSStatus);
}

uint8_t GetHandleInformation(uint16_t handle, uint16_t& error, uint32_t& kb) {
  XMSRegisters r;
  r.dx = handle;
  CallDriver(kXmsHandleInfo, r);
  kb = r.dx;
  if (_XMSStatus) {
    _XMSError = 0;
  } else {
    _XMSError = static_cast<uint16_t>(r.bx);
    error = _XMSError;
  }
  return static_cast<uint8_t>(_XMSStatus);
}

// An odd length moves its last byte through a window first: that checks the
// whole range against the block before anything is written, so a refused
// copy leaves its destination as it was.
uint8_t SaveToXMS(uint16_t handle, const void* data, uint32_t offset, uint32_t length) {
  if (!RangeFits(offset, length)) return FailCopy(kXmsBadLength);
  if (length & 1) {
    if (!data) return FailCopy(kXmsBadSourceHandle);
    const uint8_t last = static_cast<const uint8_t*>(data)[length - 1];
    if (!WriteByte(handle, offset + length - 1, last)) return 0;
    --length;
  }
  return Move(handle, offset, nullptr, 0, 0, data, length);
}

uint8_t SaveToXMSFAR(uint16_t handle, const void* farData, uint32_t offset, uint32_t length) {
  return SaveToXMS(handle, farData, offset, length);
}

uint8_t RestoreFromXMS(uint16_t handle, void* data, uint32_t offset, uint32_t length) {
  if (!RangeFits(offset, length)) return FailCopy(kXmsBadLength);
  if (length & 1) {
    if (!data) return FailCopy(kXmsBadDestHandle);
    uint8_t last = 0;
    if (!ReadByte(handle, offset + length - 1, last)) return 0;
    if (!Move(0, 0, data, handle, offset, nullptr, length - 1)) return 0;
    static_cast<uint8_t*>(data)[length - 1] = last;
    return 1;
  }
  return Move(0, 0, data, handle, offset, nullptr, length);
}

uint8_t RestoreFromXMSFAR(uint16_t handle, void* farData, uint32_t offset, uint32_t length) {
  return RestoreFromXMS(handle, farData, offset, length);
}

uint8_t SaveToXMSFromXMS(uint16_t destHandle, uint16_t sourceHandle, uint32_t destOffset,
                         uint32_t sourceOffset, uint32_t length) {
  if (!RangeFits(sourceOffset, length) || !RangeFits(destOffset, length)) {
    return FailCopy(kXmsBadLength);
  }
  if (!(length & 1))
    return Move(destHandle, destOffset, nullptr, sourceHandle, sourceOffset, nullptr, length);
  // The source's last byte is read before the even part moves, as a move of
  // overlapping ranges would see it; the destination's window is read after
  // it, so the byte beside the last one keeps what the even part wrote.
  uint8_t last = 0, check = 0;
  const uint32_t tail = length - 1;
  if (!ReadByte(sourceHandle, sourceOffset + tail, last)) return 0;
  if (!ReadByte(destHandle, destOffset + tail, check)) return AsDestination();
  if (!Move(destHandle, destOffset, nullptr, sourceHandle, sourceOffset, nullptr, tail)) return 0;
  return WriteByte(destHandle, destOffset + tail, last);
}

uint8_t MoveXMS(uint16_t handle, uint32_t from, uint32_t to, uint32_t length) {
  if (!length) return 1;
  // Both ranges are checked against the block first, so a refused move
  // changes nothing rather than stopping half way.
  uint16_t error = 0;
  uint32_t kb = 0;
  if (!GetHandleInformation(handle, error, kb)) return 0;
  const uint64_t size = static_cast<uint64_t>(kb) * 1024;
  if (from + static_cast<uint64_t>(length) > size) return FailCopy(kXmsBadSourceOffset);
  if (to + static_cast<uint64_t>(length) > size) return FailCopy(kXmsBadDestOffset);

  static uint8_t buffer[kMoveChunk];
  const uint8_t backwards = to > from && to < from + static_cast<uint64_t>(length);
  const uint32_t chunks = static_cast<uint32_t>((length + uint64_t{kMoveChunk} - 1) / kMoveChunk);
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint32_t chunk = backwards ? chunks - 1 - i : i;
    const uint32_t pos = chunk * kMoveChunk;
    const uint32_t n = length - pos < kMoveChunk ? length - pos : kMoveChunk;
    if (!RestoreFromXMS(handle, buffer, from + pos, n)) return 0;
    if (!SaveToXMS(handle, buffer, to + pos, n)) return 0;
  }
  return 1;
}

CXMSBlock::CXMSBlock(CXMSBlock&& other) noexcept : Handle(other.Handle), SizeKB(other.SizeKB) {
  other.Handle = 0;
  other.SizeKB = 0;
}

CXMSBlock& CXMSBlock::operator=(CXMSBlock&& other) noexcept {
  if (this != &other) {
    Release();
    Handle = other.Handle;
    SizeKB = other.SizeKB;
    other.Handle = 0;
    other.SizeKB = 0;
  }
  return *this;
}

uint8_t CXMSBlock::Allocate(uint32_t kb) {
  Release();
  uint16_t handle = 0;
  if (!AllocateMemory(kb, handle) || handle == 0) return 0;
  Handle = handle;
  SizeKB = kb;
  return 1;
}

uint8_t CXMSBlock::Resize(uint32_t kb) {
  if (Handle == 0) return Allocate(kb);
  if (!ReAllocateMemory(Handle, kb)) return 0;
  SizeKB = kb;
  return 1;
}

void CXMSBlock::Release() {
  if (Handle != 0) ReleaseMemory(Handle);
  Handle = 0;
  SizeKB = 0;
}

void CXMSBlock::Adopt(uint16_t handle, uint32_t kb) {
  if (handle == Handle) {
    SizeKB = kb;
    return;
  }
  Release();
  Handle = handle;
  SizeKB = handle ? kb : 0;
}

uint16_t CXMSBlock::Detach() {
  const uint16_t handle = Handle;
  Handle = 0;
  SizeKB = 0;
  return handle;
}
