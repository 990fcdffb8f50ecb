// touch_memory MB [HOLD_MS [FILE]]: allocates MB megabytes, writes every page
// of them, with FILE also maps that file and reads every page of it, holds
// all of it HOLD_MS milliseconds and exits 0; the known peak that the
// measuring test compares with.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return 2;
  const size_t bytes = static_cast<size_t>(atol(argv[1])) << 20;
  volatile char* block = static_cast<volatile char*>(malloc(bytes));
  if (!block) return 1;
  for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
  if (argc == 4) {
    const int fd = open(argv[3], O_RDONLY | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) return 1;
    const size_t length = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return 1;
    unsigned sum = 0;
    for (size_t i = 0; i < length; i += 4096) sum += static_cast<volatile char*>(map)[i];
    if (sum == 1) block[0] = 2;
  }
  if (argc >= 3) {
    const long ms = atol(argv[2]);
    const struct timespec hold = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&hold, nullptr);
  }
  free(const_cast<char*>(block));
  return 0;
}
