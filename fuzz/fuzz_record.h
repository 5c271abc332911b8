// Records built from fuzz bytes, for the targets that write a record, read it back and
// compare every field: texts are valid UTF-8 (what a JSON file can hold) and lean on
// the characters a writer must escape or a reader must decode.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

// Up to `max_chars` characters: any ASCII byte (controls and NUL included), or one of a
// few multi-byte characters.
inline std::string fuzz_utf8(FuzzedDataProvider& in, size_t max_chars = 16) {
  static constexpr const char* WIDE[] = {"\u00e9", "\u20ac", "\u2028", "\U0001F600",
                                         "\uFFFD", "\u00a0", "\u0130", "\u212A"};
  std::string text;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, max_chars);
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    const auto byte = in.ConsumeIntegral<uint8_t>();
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += WIDE[byte % (sizeof WIDE / sizeof WIDE[0])];
    }
  }
  return text;
}

inline std::vector<std::string> fuzz_texts(FuzzedDataProvider& in, size_t max_items = 3) {
  std::vector<std::string> texts(in.ConsumeIntegralInRange<size_t>(0, max_items));
  for (std::string& text : texts) text = fuzz_utf8(in);
  return texts;
}
