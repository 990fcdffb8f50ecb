#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: nwrecover [--writable] IMAGE...\n       nwrecover --demo\n");
    return argc < 2 ? 2 : 0;
  }
  std::fprintf(stderr, "nwrecover: '%s' is not supported yet\n", argv[1]);
  return 2;
}
