// Writes disk images as VDI files of VirtualBox from the published header
// layout (version 1.1), for the tests of the VDI reader where no tool on
// Debian writes the kind: a dynamic disk as a parent and a differencing
// disk over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes parent (whole MiB) as the dynamic VDI parentPath, and child (the
// same size) as the differencing VDI childPath over it, holding only the
// blocks of 1 MiB in which child differs from parent and naming the parent
// by its UUID, as VirtualBox does. 1, or 0 with errorText.
uint8_t WriteDifferencingVdi(const std::string& parentPath, const std::vector<uint8_t>& parent,
                             const std::string& childPath, const std::vector<uint8_t>& child,
                             std::string& errorText);
