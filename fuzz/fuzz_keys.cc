// libFuzzer target: the key decoder on bytes as a terminal sends them. The
// first byte chooses text input, settling the end, and a table of
// sequences of a terminal's own entry (some of it from the input); the rest
// is fed in pieces, as reads from a terminal arrive. Every call must take
// what it says and settle everything once the end is final.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const uint8_t textInput = mode & 1;
  std::vector<KeySequence> table = {{"\x1b[11~", 0x3B00},
                                    {"\x1bOP", 0x3B00},
                                    {"\x1b[[A", 0x3B00},
                                    {"\x1b[1;5H", 0x7700},
                                    {"\x1b\x1b", 0x011B}};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // With bit 1, the input starts with a sequence of the table: ESC and up to
  // seven bytes.
  if ((mode & 2) && !rest.empty()) {
    const size_t n = std::min<size_t>(rest.size(), (mode >> 4) & 7);
    table.push_back({"\x1b" + std::string(rest.substr(0, n)), 0x4400});
    rest.remove_prefix(n);
  }
  const size_t piece = 1 + ((mode >> 2) & 3) * 3;
  std::string queue;
  std::vector<uint16_t> keys;
  while (!rest.empty()) {
    const size_t n = std::min(piece, rest.size());
    queue.append(rest.substr(0, n));
    rest.remove_prefix(n);
    const size_t before = queue.size();
    DecodeKeys(queue, table, 0, keys, textInput);
    if (queue.size() > before) std::abort();
  }
  DecodeKeys(queue, table, 1, keys, textInput);
  if (!queue.empty()) std::abort();
  // One key at a time over what is left, as the keyboard reads it.
  std::string_view all(reinterpret_cast<const char*>(data), size);
  while (!all.empty()) {
    uint16_t key = 0;
    const size_t taken = DecodeKey(all, table, 1, key, textInput);
    if (taken == 0 || taken > all.size()) std::abort();
    all.remove_prefix(taken);
  }
  for (uint16_t key : keys) {
    uint8_t out[2];
    const size_t n = KeyToDosBytes(key, out);
    if (n < 1 || n > 2) std::abort();
  }
  return 0;
}
