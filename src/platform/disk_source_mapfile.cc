// The mapfile of a rescue as a layer over any disk: only the sectors that
// GNU ddrescue marked finished hold data; every other sector reads as a
// failure, never as ddrescue's zero fill.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/disk_kinds.h"
#include "platform/disk_sources.h"
#include "util/heap.h"

namespace {

constexpr uint64_t kSector = kDiskSourceSector;
// This cap is tested twice, against the size fstat reports and again as bytes arrive, so text
// stays bounded even if the file grows while it is read.
constexpr uint64_t kMaxMapfileBytes = 64ull << 20;

// A whole unsigned number in hex (0x...) or decimal, without overflow.
uint8_t ParseNumber(const std::string& token, uint64_t& value) {
  // On failure value keeps whatever was gathered so far, so callers must use it only after a 1.
  value = 0;
  size_t i = 0;
  unsigned base = 10;
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    base = 16;
    i = 2;
  }
  // Catches the empty token; a bare "0x" stays in base 10 and fails at the 'x'.
  if (i >= token.size()) return 0;
  for (; i < token.size(); ++i) {
    char c = token[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return 0;
    // Tested before multiplying, since a wrapped product could not be told from a valid one. In
    // decimal, 1844674407370955161 may still take a 5 (giving 2^64 - 1), but a 6 lowers the limit
    // to ...160 and is refused.
    if (value > (~0ull - digit) / base) return 0;
    value = value * base + digit;
  }
  return 1;
}

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A '#' opens a comment only where a token would start; inside a token it is an ordinary
    // character.
    if (i >= line.size() || line[i] == '#') break;  // the rest is a comment
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// Returns 0 so that a parser can fail and set its message in one return statement.
uint8_t LineError(size_t lineNo, const std::string& what, std::string& errorText) {
  errorText = "line " + std::to_string(lineNo) + ": " + what;
  return 0;
}

class MapfileLayer : public DiskSourceLayer {
 public:
  MapfileLayer(std::unique_ptr<DiskSource> inner, std::vector<tagSectorRun> finished)
      : DiskSourceLayer(std::move(inner)), Finished(std::move(finished)) {
    // The lookups below stop at the first run that matches, and NotRescued walks the runs in
    // ascending order, so they are merged before any use.
    MergeSectorRuns(Finished);
  }

  // A sector the rescue did not finish is never skipped: it must read as
  // failed, hole or not.
  uint64_t NextData(uint64_t sector) override {
    if (!SectorRunsContain(Finished, sector, 1)) return sector;
    // The inner disk may skip over a hole that reaches beyond this finished run, so its answer is
    // cut at the run's end. With sectors 100-199 finished, sector 150 and an inner answer of 500,
    // the result is 200, and the unfinished sector there is still visited.
    uint64_t next = Inner->NextData(sector);
    for (const tagSectorRun& r : Finished) {
      if (r.First <= sector && sector < r.First + r.Count)
        return next < r.First + r.Count ? next : r.First + r.Count;
    }
    return sector;
  }

  // The gaps between the finished runs, and all behind the last.
  std::vector<tagSectorRun> NotRescued() const override {
    // Starts from what the layer below already misses; the merge at the end joins both sets where
    // they overlap.
    std::vector<tagSectorRun> gaps = Inner->NotRescued();
    uint64_t at = 0;
    for (const tagSectorRun& r : Finished) {
      if (at >= Sectors) break;
      // Runs may reach past the disk, so gaps are clipped to it. With 100 sectors and finished
      // runs 10-19 and 50-119, the gaps are 0-9 and 20-49, and no tail is added because at ends at
      // 120.
      const uint64_t end = r.First < Sectors ? r.First : Sectors;
      if (end > at) gaps.push_back({at, end - at});
      if (r.First + r.Count > at) at = r.First + r.Count;
    }
    if (at < Sectors) gaps.push_back({at, Sectors - at});
    MergeSectorRuns(gaps);
    return gaps;
  }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    if (SectorRunsContain(Finished, sector, count))
      return Inner->Read(sector, count, buffer, sectorOk);
    // Without per-sector results a caller could not tell good sectors from bad, so a mixed range
    // fails before the disk is touched.
    if (!sectorOk) return 0;
    // Part of the range was rescued: read those sectors alone.
    std::memset(sectorOk, 0, count);
    // Alternates between stretches of finished sectors, read in one call, and single unfinished
    // ones, stepped over with their flag left 0. For sector 10, count 8 and finished 12-14, i goes
    // 0, 1, 2, then 5, 6, 7, with one read of three sectors placed two sectors into buffer.
    for (uint32_t i = 0; i < count;) {
      uint32_t n = 0;
      while (i + n < count && SectorRunsContain(Finished, sector + i + n, 1)) ++n;
      // Each sector's result is in sectorOk.
      if (n > 0) (void)Inner->Read(sector + i, n, buffer + uint64_t{i} * kSector, sectorOk + i);
      i += n > 0 ? n : 1;
    }
    // At least one sector of the range was not finished, so the whole read counts as failed even
    // if each inner read succeeded.
    return 0;
  }

 private:
  std::vector<tagSectorRun> Finished;  // sorted, apart
};

}  // namespace

std::unique_ptr<DiskSource> AddMapfileLayer(std::unique_ptr<DiskSource> inner,
                                            std::vector<tagSectorRun> finished) {
  // The result can be null when memory runs out, so it needs a check before use.
  return std::unique_ptr<DiskSource>(HeapNew<MapfileLayer>(std::move(inner), std::move(finished)));
}

// After a failure finished may hold the runs before the bad line; use it only after a 1. A valid
// map with nothing rescued succeeds with an empty list.
uint8_t ParseRescueMap(const std::string& text, std::vector<tagSectorRun>& finished,
                       std::string& errorText) {
  finished.clear();
  uint8_t haveStatus = 0;
  uint64_t previousEnd = 0;
  // The finished byte run being gathered; touching '+' blocks join it.
  uint64_t runStart = 0, runEnd = 0;
  // Rounds inward, so a sector counts only if all its bytes were rescued. With 512-byte sectors,
  // bytes 256 to 1792 give sectors 1 and 2; a run within one sector may give none.
  auto closeRun = [&]() {
    uint64_t first = (runStart + kSector - 1) / kSector;
    uint64_t end = runEnd / kSector;
    if (end > first) finished.push_back({first, end - first});
    runStart = runEnd = 0;
  };
  size_t lineNo = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(at, eol - at);
    at = eol + 1;
    // Blank and comment lines count too, so reported numbers match the file.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> t = Tokens(line);
    if (t.empty()) continue;
    if (!haveStatus) {
      uint64_t pos = 0, pass = 0;
      uint64_t number = 0;
      // Three tokens with a number in the middle are a block line, such as "0x0 0x1000 +", which
      // means the status line is absent.
      if (t.size() < 2 || t.size() > 3 || (t.size() == 3 && ParseNumber(t[1], number)))
        return LineError(lineNo, "expected the status line 'pos status [pass]' first", errorText);
      if (!ParseNumber(t[0], pos))
        return LineError(lineNo, "bad position '" + t[0] + "'", errorText);
      if (t[1].size() != 1 || !std::strchr("?*/-FG+", t[1][0]))
        return LineError(lineNo, "bad status '" + t[1] + "'", errorText);
      if (t.size() == 3 && (!ParseNumber(t[2], pass) || t[2].starts_with("0x")))
        return LineError(lineNo, "bad pass '" + t[2] + "'", errorText);
      haveStatus = 1;
      continue;
    }
    uint64_t pos = 0, size = 0;
    if (t.size() != 3) return LineError(lineNo, "expected 'pos size status'", errorText);
    if (!ParseNumber(t[0], pos)) return LineError(lineNo, "bad position '" + t[0] + "'", errorText);
    if (!ParseNumber(t[1], size)) return LineError(lineNo, "bad size '" + t[1] + "'", errorText);
    if (t[2].size() != 1 || !std::strchr("?*/-+", t[2][0]))
      return LineError(lineNo, "bad status '" + t[2] + "'", errorText);
    // Must precede every use of pos + size, which could otherwise wrap and defeat the order test
    // below.
    if (size > ~0ull - pos) return LineError(lineNo, "block ends beyond 2^64", errorText);
    // A block may start exactly at the previous end or leave a gap; bytes in a gap simply never
    // become finished.
    if (pos < previousEnd)
      return LineError(lineNo, "block overlaps or comes before the one above", errorText);
    previousEnd = pos + size;
    // Empty blocks are dropped because runStart == runEnd means that no run is open. Other
    // statuses need not close the run: the next '+' block then starts elsewhere and closes it.
    if (t[2][0] != '+' || size == 0) continue;
    // Touching blocks are joined before rounding. With 512-byte sectors, blocks 0-768 and 768-1024
    // together give sectors 0 and 1; rounded separately they would lose sector 1.
    if (runEnd != runStart && pos != runEnd) closeRun();
    if (runEnd == runStart) runStart = pos;
    runEnd = pos + size;
  }
  if (!haveStatus) return LineError(lineNo + 1, "no status line", errorText);
  // The last run has no later block to close it.
  if (runEnd != runStart) closeRun();
  return 1;
}

uint8_t ReadRescueMap(const std::string& path, std::vector<tagSectorRun>& finished,
                      std::string& errorText) {
  // Only a regular file is a mapfile: a FIFO or a device named by mistake
  // is refused before it is opened (opening a FIFO waits for a writer), and
  // the open does not wait either should the name change in between.
  struct stat st;
  // A failed stat is not reported here; the open that follows gives the reason.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errorText = "'" + path + "' is not a mapfile";
    return 0;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    errorText = "cannot open the mapfile '" + path + "': " + std::strerror(errno);
    return 0;
  }
  // Repeats the type check on the descriptor itself, since the path may name another file by now.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxMapfileBytes) {
    errorText = "'" + path + "' is not a mapfile";
    close(fd);
    return 0;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      errorText = "cannot read the mapfile '" + path + "': " + std::strerror(errno);
      close(fd);
      return 0;
    }
    if (got == 0) break;
    if (text.size() + static_cast<size_t>(got) > kMaxMapfileBytes) {
      errorText = "'" + path + "' is not a mapfile";
      close(fd);
      return 0;
    }
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  std::string why;
  // The parser knows only line numbers, so the path is put in front of its message here.
  if (!ParseRescueMap(text, finished, why)) {
    errorText = "mapfile '" + path + "', " + why;
    return 0;
  }
  return 1;
}
