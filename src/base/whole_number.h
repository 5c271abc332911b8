// A text read whole as a number: the one from_chars check the /proc readers, the process
// records and the version parser share.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace norv {

// `text` as a number in `base`; none when it is empty, holds anything else or does not
// fit T. A signed T takes a leading "-"; nothing takes "+" or blanks.
template <class T>
std::optional<T> whole_number(std::string_view text, int base = 10) {
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// As above; none without a text.
template <class T>
std::optional<T> whole_number(std::optional<std::string_view> text, int base = 10) {
  if (!text) return std::nullopt;
  return whole_number<T>(*text, base);
}

}  // namespace norv
