// Writes disk images as VHD files from the published format (Virtual Hard
// Disk Image Format Specification), for the tests of the VHD reader where
// no tool on Debian writes the kind: a fixed disk as a parent and a
// differencing disk over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes parent (whole sectors) as the fixed VHD parentPath, and child (the
// same size) as the differencing VHD childPath over it, holding only the
// sectors in which child differs from parent; storedParentName is the
// parent's name as the child stores it (its relative locator and its name
// field). 1, or 0 with errorText.
uint8_t WriteDifferencingVhd(const std::string& parentPath, const std::vector<uint8_t>& parent,
                             const std::string& childPath, const std::vector<uint8_t>& child,
                             const std::string& storedParentName, std::string& errorText);
