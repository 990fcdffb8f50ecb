// What the batch command tests share: the program run through the shell
// with its output kept, and the bytes of the files they describe.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct tagRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// The argument quoted for the shell.
inline std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// n bytes that differ with the seed.
inline std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// The program with args (in UTC), stdout and stderr kept apart through the
// files out and err of folder, or stdout into stdoutTo when given
// (/dev/full, say); prefix (such as "timeout 20 " or "TMPDIR=x ") goes
// before it.
inline tagRun RunProgramWith(const std::string& prefix, const std::string& args,
                             const std::string& folder, const std::string& stdoutTo = "") {
  tagRun r;
  const std::string out = stdoutTo.empty() ? folder + "/out" : stdoutTo;
  const std::string cmd = "TZ=UTC " + prefix + Quote(NWR_BINARY) + " " + args + " >" + Quote(out) +
                          " 2>" + Quote(folder + "/err");
  const int status = std::system(cmd.c_str());
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (stdoutTo.empty()) r.Out = ReadAll(out);
  r.Err = ReadAll(folder + "/err");
  return r;
}

inline tagRun RunProgram(const std::string& args, const std::string& folder,
                         const std::string& prefix = "") {
  return RunProgramWith(prefix, args, folder);
}
