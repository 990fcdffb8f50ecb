// Writes a differencing VHDX file from the published format (Virtual Hard
// Disk v2), for the tests of the VHDX reader where no tool on Debian
// writes the kind: the child of a VHDX that qemu-img made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes child (whole MiB) as the differencing VHDX childPath over the
// VHDX parentPath, whose disk holds the bytes of parent (the same size):
// only the sectors in which child differs from parent are stored (whole
// blocks of 1 MiB where every sector differs, else the sectors a block's
// bitmap marks, the others filled with 0xEE). The child's parent locator
// holds the parent's data write GUID and the paths given, with Windows
// separators (an empty one is left out): relativePath, as in
// "..\vm\base.vhdx", and absolutePath, as in "C:\vm\base.vhdx" (stored
// with the prefix that marks a long path). 1, or 0 with errorText.
uint8_t WriteDifferencingVhdx(const std::string& parentPath, const std::vector<uint8_t>& parent,
                              const std::string& childPath, const std::vector<uint8_t>& child,
                              const std::string& relativePath, const std::string& absolutePath,
                              std::string& errorText);
