// Tagged text arguments as an alert's data carries them: type 3, the text
// and its zero for each, then the end type.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrel::vexlog::test {

inline std::string TextArguments(std::initializer_list<std::string_view> texts) {
  std::string data;
  for (std::string_view text : texts) {
    data.push_back('\x03');
    data.append(text);
    data.push_back('\0');
  }
  data.push_back('\0');
  return data;
}

}  // namespace kestrel::vexlog::test
