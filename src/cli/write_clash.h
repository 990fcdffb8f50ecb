// The guard that keeps a run from writing what it reads: every path it is
// about to write (the records, the mapfiles of the bad sectors, the folder
// it saves into) is compared with every file it reads (each piece of each
// image, parents, mapfiles) by device and inode after following links, and
// with the other paths it writes, by the path with its folder resolved
// (one that does not exist yet has no inode to compare).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A path with what the command line calls it ("--hashes", "the image
// 'x.E01'", ...).
struct tagNamedPath {
  std::string Path;
  std::string What;
};

// 1 when no output is an input or another output; 0 with errorText naming
// both. An output that is a character device (/dev/null, a terminal) keeps
// nothing, so two of them never clash with each other.
uint8_t FindWriteClash(const std::vector<tagNamedPath>& inputs,
                       const std::vector<tagNamedPath>& outputs, std::string& errorText);

// Where a path to be written lands: the file a link (or a chain of links)
// leads to, the folder of one that does not exist yet resolved; the path
// as typed, made absolute, when its folder cannot be resolved.
std::string ResolvedOutputPath(const std::string& path);
