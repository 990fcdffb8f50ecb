// JSON output of the batch commands through nlohmann-json: documents built
// as ordered_json (fields stay in the order they are set, the order the
// batch commands document) and written as compact text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

using JsonValue = nlohmann::ordered_json;

// value as compact JSON text. Bytes that are not UTF-8 become U+FFFD instead
// of throwing; control characters and DEL are escaped, so no raw control
// byte reaches a terminal. May throw std::bad_alloc only.
std::string JsonText(const JsonValue& value);
// text (UTF-8) as a JSON string, quotes included.
std::string JsonString(std::string_view text);
// A name as the disk stores it (the code page in use) as a JSON string in UTF-8.
std::string JsonDiskName(std::string_view name);
