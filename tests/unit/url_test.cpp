// The URL parser against the web-platform-tests conformance data, plus the form reader.
#include "base/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/json.h"

namespace norv {
namespace {

Json load_data(const std::string& name) {
  std::ifstream file(std::string(NORV_TESTDATA_DIR) + "/url/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  std::stringstream text;
  text << file.rdbuf();
  auto json = parse_json(text.str());
  EXPECT_TRUE(json.has_value()) << name;
  return json.value_or(Json::array());
}

// What a parse result shows through the getters, compared with the expectation; each
// difference is described as "field: got ... want ...".
std::vector<std::string> compare(const Url& url, const Json& want) {
  const std::pair<const char*, std::string> fields[] = {
      {"href", url.href()},         {"origin", url.origin()},
      {"protocol", url.protocol()}, {"username", url.username()},
      {"password", url.password()}, {"host", url.host_with_port()},
      {"hostname", url.hostname()}, {"port", url.port_text()},
      {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},
  };
  std::vector<std::string> diffs;
  for (const auto& [name, got] : fields) {
    if (!want.contains(name)) continue;
    const std::string expected = want[name].get<std::string>();
    if (got != expected) diffs.push_back(std::string(name) + ": got '" + got + "' want '" + expected + "'");
  }
  return diffs;
}

std::string describe(const std::vector<std::string>& diffs) {
  std::string out;
  for (const auto& d : diffs) out += d + "; ";
  return out;
}

// Checks every case; a case listed in `known` must fail, every other one must pass, and
// every listed case must occur in the data.
void check_cases(const std::vector<std::pair<std::string, std::vector<std::string>>>& results,
                 const std::set<std::string>& known) {
  std::set<std::string> seen;
  for (const auto& [key, diffs] : results) {
    SCOPED_TRACE(key);
    if (known.count(key)) {
      seen.insert(key);
      EXPECT_FALSE(diffs.empty()) << "now passes: take it off the known-differences list";
    } else {
      EXPECT_TRUE(diffs.empty()) << describe(diffs);
    }
  }
  for (const auto& key : known) EXPECT_TRUE(seen.count(key)) << "not in the data: " << key;
}

// Cases that libidn2 decides differently from the data: it applies IDNA2008's stricter
// rules (symbols such as U+2603, hyphen positions, label lengths) and older tables.
const std::set<std::string> kKnownUrlDifferences = {
    "ftp://%e2%98%83",
    "https://%e2%98%83",
};
const std::set<std::string> kKnownToAsciiDifferences = {
    "a\u2020--",
    "-\u2020",
    "-x.\u00DF",
    "x-.\u00DF",
    "ab--c.\u00DF",
    "x01234567890123456789012345678901234567890123456789012345678901\u2020",
    "x01234567890123456789012345678901234567890123456789012345678901x.\u00DF",
    "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
    "01234567890123456789012345678901234567890123456789.01234567890123456789012345678901234567890123456789."
    "0123456789012345678901234567890123456789012345678.\u00DF",
    "www.lookout\u2027net",
    "look\u180Eout.net",
    "look\u206Bout.net",
    "\u2665.net",
    "\u04C0.com",
    "\U0002F868.com",
    "\u2183.com",
    "\u1E9E.com",
    "\u1E9E.foo.com",
};

TEST(UrlConformance, UrlTestData) {
  const Json data = load_data("urltestdata.json");
  std::vector<std::pair<std::string, std::vector<std::string>>> results;
  size_t cases = 0;
  for (const Json& test : data) {
    if (!test.is_object()) continue;  // comments
    ++cases;
    const std::string input = test["input"].get<std::string>();
    const bool has_base = test.contains("base") && test["base"].is_string();
    const std::string base_text = has_base ? test["base"].get<std::string>() : "";
    const std::string key = input + (has_base ? "  (base " + base_text + ")" : "");
    const bool want_failure = test.value("failure", false);

    std::optional<Url> base;
    bool base_failed = false;
    if (has_base) {
      auto parsed = Url::parse(base_text);
      if (parsed) base = *parsed; else base_failed = true;
    }
    std::vector<std::string> diffs;
    if (base_failed) {
      if (!want_failure) diffs.push_back("the base does not parse");
    } else {
      auto url = Url::parse(input, base ? &*base : nullptr);
      if (want_failure) {
        if (url) diffs.push_back("parsed as " + url->href() + ", want failure");
      } else if (!url) {
        diffs.push_back("failed, want " + test["href"].get<std::string>());
      } else {
        diffs = compare(*url, test);
      }
    }
    results.emplace_back(key, std::move(diffs));
  }
  EXPECT_GT(cases, 800u);
  check_cases(results, kKnownUrlDifferences);
}

TEST(UrlConformance, ToAsciiData) {
  const Json data = load_data("toascii.json");
  std::vector<std::pair<std::string, std::vector<std::string>>> results;
  for (const Json& test : data) {
    if (!test.is_object()) continue;
    const std::string input = test["input"].get<std::string>();
    std::vector<std::string> diffs;
    auto url = Url::parse("https://" + input + "/x");
    if (test["output"].is_null()) {
      if (url) diffs.push_back("parsed with host " + url->hostname() + ", want failure");
    } else if (!url) {
      diffs.push_back("failed, want " + test["output"].get<std::string>());
    } else {
      const std::string output = test["output"].get<std::string>();
      diffs = compare(*url, Json{{"host", output}, {"hostname", output}, {"pathname", "/x"},
                                 {"href", "https://" + output + "/x"}});
    }
    results.emplace_back(input, std::move(diffs));
  }
  EXPECT_GT(results.size(), 80u);
  check_cases(results, kKnownToAsciiDifferences);
}

TEST(FormUrlencoded, Pairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string query;
    Pairs pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a=%2B%20x", {{"a", "+ x"}}},                   // encoded "+" stays a plus
      {"k=%zz%4", {{"k", "%zz%4"}}},                    // invalid escapes kept as they are
      {"k=%C3%A9", {{"k", "\xC3\xA9"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},               // invalid UTF-8 becomes U+FFFD
      {"flag", {{"flag", ""}}},                         // no "=": empty value
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},                        // split on the first "=" only
      {"&&a=1&&", {{"a", "1"}}},                        // empty pairs skipped
      {"?a=1", {{"?a", "1"}}},                          // a leading "?" is part of the name
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.query), c.pairs) << c.query;
}

TEST(FormUrlencoded, FormValue) {
  struct Case {
    std::string query, key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"code=abc&state=x%2By", "state", "x+y"},
      {"a=1&a=2", "a", "1"},  // the first pair wins
      {"a=1", "b", std::nullopt},
      {"flag&x=1", "flag", ""},
      {"meeting=m+1", "meeting", "m 1"},
      {"a%20b=1", "a b", "1"},
      {"", "a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(form_value(c.query, c.key), c.value) << c.query;
}

TEST(PercentDecode, Bytes) {
  EXPECT_EQ(percent_decode("%41%2f%2F"), "A//");
  EXPECT_EQ(percent_decode("%zz%4%"), "%zz%4%");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
}

}  // namespace
}  // namespace norv
