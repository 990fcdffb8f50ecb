#include "cli/json.h"

#include "platform/codepage.h"

std::string JsonText(const JsonValue& value) {
  const std::string text = value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
  // DEL is the one control byte the library copies as it is; outside
  // strings the text holds none, so each one found is inside a string.
  if (text.find('\x7f') == std::string::npos) return text;
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\x7f')
      escaped += "\\u007f";
    else
      escaped.push_back(c);
  }
  return escaped;
}

std::string JsonString(std::string_view text) {
  return JsonText(JsonValue(std::string(text)));
}

std::string JsonDiskName(std::string_view name) {
  return JsonString(CodePageToUtf8(name));
}
