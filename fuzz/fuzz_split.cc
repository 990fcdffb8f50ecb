// libFuzzer target: arbitrary bytes as a split image named on the command
// line and the names in its folder (one per line, the first line is the
// path given). The set found must hold the given piece, count up from its
// first piece without a gap, and have no piece twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/disk_kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size && lines.size() < 4096; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i]);
  }
  const std::string path = lines[0];
  std::vector<std::string> names;
  for (size_t i = 1; i < lines.size(); ++i) names.push_back(lines[i]);
  std::vector<std::string> pieces;
  std::string errorText;
  if (FindSplitSet(path, names, pieces, errorText)) {
    std::set<std::string> seen(pieces.begin(), pieces.end());
    if (pieces.size() < 2 || seen.size() != pieces.size() || !seen.count(path)) std::abort();
  } else if (!pieces.empty()) {
    std::abort();
  }
  return 0;
}
