// failing_fs MOUNTPOINT IMAGE SECTOR...: a FUSE file system of one file,
// "disk", holding the bytes of IMAGE, whose reads fail with EIO when they
// touch one of the sectors given. The file is opened with direct_io, so a
// loop device over it passes O_DIRECT reads through at 512-byte
// granularity: only a read that holds a bad sector fails, as on a failing
// drive. Runs in the foreground until unmounted.
//
// For the benchmarks: FAILING_FS_DELAY_MS makes each failed read take that
// long (a drive that retries), and FAILING_FS_COUNTS names a file that gets,
// when the file system is unmounted, the reads received, the failed ones,
// and for each bad sector the reads whose range held it ("reads N",
// "failed N", then "sector S N" lines).
//
// For a test that must act while a read is under way: FAILING_FS_HOLD=
// OFFSET:PATH holds the first read that holds byte OFFSET: it creates
// PATH.held (the read's offset and size in it) and answers once PATH.go exists (or after two
// minutes).
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace {

int g_image = -1;
off_t g_size = 0;
std::set<unsigned long long> g_bad;
long g_delayMs = 0;
unsigned long long g_reads = 0, g_failed = 0;
std::map<unsigned long long, unsigned long long> g_readsOfBad;
long long g_holdAt = -1;
std::string g_holdPath;

void HoldOnce(off_t offset, size_t size) {
  if (g_holdAt < 0 || offset > g_holdAt || offset + static_cast<off_t>(size) <= g_holdAt) return;
  g_holdAt = -1;
  if (FILE* held = std::fopen((g_holdPath + ".held").c_str(), "w")) {
    std::fprintf(held, "%lld %zu\n", static_cast<long long>(offset), size);
    std::fclose(held);
  }
  const std::string go = g_holdPath + ".go";
  for (int i = 0; i < 24000 && access(go.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, "/disk") != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = g_size;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "disk", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, "/disk") != 0) return -ENOENT;
  fi->direct_io = 1;
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (offset >= g_size) return 0;
  if (static_cast<off_t>(size) > g_size - offset) size = static_cast<size_t>(g_size - offset);
  const unsigned long long first = static_cast<unsigned long long>(offset) / 512;
  const unsigned long long end = (static_cast<unsigned long long>(offset) + size + 511) / 512;
  ++g_reads;
  HoldOnce(offset, size);
  uint8_t failed = 0;
  for (auto it = g_bad.lower_bound(first); it != g_bad.end() && *it < end; ++it) {
    ++g_readsOfBad[*it];
    failed = 1;
  }
  if (failed) {
    ++g_failed;
    if (g_delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_delayMs));
    return -EIO;
  }
  const ssize_t got = pread(g_image, buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_image = open(argv[2], O_RDONLY);
  if (g_image < 0) return 2;
  struct stat st;
  if (fstat(g_image, &st) != 0) return 2;
  g_size = st.st_size;
  for (int i = 3; i < argc; ++i) g_bad.insert(std::strtoull(argv[i], nullptr, 10));
  if (const char* delay = std::getenv("FAILING_FS_DELAY_MS")) g_delayMs = std::atol(delay);
  const char* counts = std::getenv("FAILING_FS_COUNTS");
  if (const char* hold = std::getenv("FAILING_FS_HOLD")) {
    const char* colon = std::strchr(hold, ':');
    if (colon == nullptr) return 2;
    g_holdAt = std::atoll(hold);
    g_holdPath = colon + 1;
  }
  fuse_operations ops = {};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  char* args[] = {argv[0],
                  const_cast<char*>("-f"),
                  const_cast<char*>("-s"),
                  const_cast<char*>("-o"),
                  const_cast<char*>("allow_other"),
                  argv[1],
                  nullptr};
  const int status = fuse_main(6, args, &ops, nullptr);
  if (counts) {
    if (FILE* f = std::fopen(counts, "w")) {
      std::fprintf(f, "reads %llu\nfailed %llu\n", g_reads, g_failed);
      for (const auto& [sector, reads] : g_readsOfBad)
        std::fprintf(f, "sector %llu %llu\n", sector, reads);
      std::fclose(f);
    }
  }
  return status;
}
