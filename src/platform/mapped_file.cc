#include "platform/mapped_file.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstring>

namespace {

// The copy out of a mapping in progress on this thread, if any.
struct tagMapCopy {
  const uint8_t* Start = nullptr;
  uint64_t Length = 0;
  sigjmp_buf Jump;
};
thread_local tagMapCopy* volatile g_copy = nullptr;
struct sigaction g_previousSigbus;
uint8_t g_sigbusInstalled = 0;

void OnSigbus(int signal, siginfo_t* info, void* context) {
  tagMapCopy* copy = g_copy;
  const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
  if (copy && at >= copy->Start && at < copy->Start + copy->Length) {
    g_copy = nullptr;
    siglongjmp(copy->Jump, 1);
  }
  // Not a fault of ours: as before this handler (the fault comes again).
  sigaction(SIGBUS, &g_previousSigbus, nullptr);
  (void)signal;
  (void)context;
}

uint8_t InstallSigbusHandler() {
  if (g_sigbusInstalled) return 1;
  struct sigaction action = {};
  action.sa_sigaction = OnSigbus;
  // SA_NODEFER: a jump out of the handler leaves SIGBUS unblocked, so the
  // copies need not save the signal mask.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &g_previousSigbus) != 0) return 0;
  g_sigbusInstalled = 1;
  return 1;
}

}  // namespace

MappedFile::~MappedFile() {
  Unmap();
}

void MappedFile::Unmap() {
  if (Bytes) munmap(Bytes, Length);
  Bytes = nullptr;
  Length = 0;
}

uint8_t MappedFile::Map(int fd, uint64_t length) {
  if (Bytes || length == 0 || !InstallSigbusHandler()) return 0;
  void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  Bytes = static_cast<uint8_t*>(map);
  Length = length;
  madvise(Bytes, Length, MADV_SEQUENTIAL);
  return 1;
}

uint8_t MappedFile::Copy(uint64_t offset, uint64_t length, uint8_t* buffer) const {
  if (!Bytes || offset > Length || length > Length - offset) return 0;
  tagMapCopy copy;
  copy.Start = Bytes;
  copy.Length = Length;
  if (sigsetjmp(copy.Jump, 0)) return 0;
  g_copy = &copy;
  std::memcpy(buffer, Bytes + offset, length);
  g_copy = nullptr;
  return 1;
}
