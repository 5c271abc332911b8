/*
 * Checks the JSON helpers. Strict parsing must refuse duplicate keys, trailing text, a byte-order
 * mark, invalid UTF-8, empty input and non-JSON whitespace. A string member is read only from an
 * object whose value under that key is a string. The ordered type writes keys in insertion order,
 * and the plain type writes them sorted.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(JsonStrict, RejectsWhatLenientParsersAccept) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1})", true},
      {" \t\r\n{\"a\":1}\n ", true},
      {R"({"a":1,"a":2})", false},
      {R"({"o":{"a":1,"a":1}})", false},
      {R"([{"a":1},{"a":2}])", true},  // the same key in two objects is fine
      {R"({"a":{"b":1},"b":2})", true},
      {"{\"a\":1} x", false},
      {"{\"a\":1}{}", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"a\":\"\xFF\"}", false},
      {"", false},
      {"{\"a\":1}\f", false},  // form feed is not JSON whitespace
  };
  // The explicit length keeps the embedded NUL and the bytes after it, so the parser sees all ten
  // bytes; a parser that stopped at the NUL would see only a valid "{}".
  EXPECT_FALSE(parse_json_strict(std::string("{}\0garbage", 10)).ok());
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_strict(c.text).ok(), c.ok) << c.text;
  }
}

TEST(JsonStringMember, OnlyAStringMemberOfAnObjectCounts) {
  struct Case {
    Json value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {Json{{"k", "v"}}, "v"},
      {Json{{"k", ""}}, ""},
      {Json{{"k", 1}}, std::nullopt},
      {Json{{"k", nullptr}}, std::nullopt},
      {Json{{"k", Json::array({"v"})}}, std::nullopt},
      {Json{{"other", "v"}}, std::nullopt},
      {Json::array({"k", "v"}), std::nullopt},
      {Json("k"), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    // dump() labels each failing case, since the cases have no other name.
    EXPECT_EQ(string_member(c.value, "k"), c.expected) << c.value.dump();
  }
}

TEST(JsonWrite, PrettyLayoutAndSortedKeys) {
  OrderedJson file = {{"z", 1}, {"a", OrderedJson::array()}, {"m", {{"k", "v\n\"é"}}}};
  EXPECT_EQ(to_pretty_json(file),
            "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {\n    \"k\": \"v\\n\\\"é\"\n  }\n}");
  Json value = {{"b", 1}, {"B", 2}, {"a", true}};
  // Keys compare by byte value, so uppercase B (0x42) comes before lowercase a (0x61).
  EXPECT_EQ(to_compact_json(value), R"({"B":2,"a":true,"b":1})");
}

}  // namespace
}  // namespace norv
