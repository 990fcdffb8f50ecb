// touch_memory MB: allocates MB megabytes, writes every page of them and
// exits 0; the known peak that the measuring test compares with.
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const size_t bytes = static_cast<size_t>(atol(argv[1])) << 20;
  volatile char* block = static_cast<volatile char*>(malloc(bytes));
  if (!block) return 1;
  for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
  free(const_cast<char*>(block));
  return 0;
}
