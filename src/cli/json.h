// Small pieces of JSON output for the batch commands: quoted strings from
// UTF-8 or from code page 437 names as the disks store them.
#pragma once

#include <string>
#include <string_view>

// text (UTF-8) as a JSON string, quotes included: '"', '\' and control
// characters are escaped, everything else is copied as it is.
std::string JsonString(std::string_view text);
// A name as the disk stores it (code page 437) as a JSON string in UTF-8.
std::string JsonCp437(std::string_view name);
