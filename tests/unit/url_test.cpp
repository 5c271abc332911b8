// The URL parser against the web-platform-tests conformance data, plus the form reader.
#include "base/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/json.h"
#include "test_paths.h"

namespace norv {
namespace {

// Reads a fixture from the url folder and parses it as JSON. A missing file or bad JSON records a
// failure and yields an empty array, so the loops below see no cases and the case-count checks
// then fail.
Json load_data(const std::string& name) {
  std::ifstream file(norv::testing::fixtures_dir() + "/url/" + name, std::ios::binary);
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
  // Pairs each expectation key in the conformance data with the matching getter; "host" maps to
  // host_with_port and "port" to port_text.
  const std::pair<const char*, std::string> fields[] = {
      {"href", url.href()},         {"origin", url.origin()},     {"protocol", url.protocol()},
      {"username", url.username()}, {"password", url.password()}, {"host", url.host_with_port()},
      {"hostname", url.hostname()}, {"port", url.port_text()},    {"pathname", url.pathname()},
      {"search", url.search()},     {"hash", url.hash()},
  };
  std::vector<std::string> diffs;
  for (const auto& [name, got] : fields) {
    // Keys absent from the expectation are not checked, so callers can pass a partial object such
    // as the one built in ToAsciiData.
    if (!want.contains(name)) continue;
    const std::string expected = want[name].get<std::string>();
    if (got != expected)
      diffs.push_back(std::string(name) + ": got '" + got + "' want '" + expected + "'");
  }
  return diffs;
}

// Appends "; " after every difference, including the last one.
std::string describe(const std::vector<std::string>& diffs) {
  std::string out;
  for (const auto& d : diffs) out += d + "; ";
  return out;
}

// Checks every case; a case listed in `known` must fail, every other one must pass, and
// every listed case must occur in the data.
void check_cases(const std::vector<std::pair<std::string, std::vector<std::string>>>& results,
                 const std::set<std::string>& known) {
  // Collects the known keys actually met, so the last loop can flag list entries that never occur
  // in the data.
  std::set<std::string> seen;
  for (const auto& [key, diffs] : results) {
    SCOPED_TRACE(key);
    if (known.count(key)) {
      seen.insert(key);
      // A known case that now passes also fails the test, which keeps the list from going stale.
      EXPECT_FALSE(diffs.empty()) << "now passes: take it off the known-differences list";
    } else {
      EXPECT_TRUE(diffs.empty()) << describe(diffs);
    }
  }
  for (const auto& key : known) EXPECT_TRUE(seen.count(key)) << "not in the data: " << key;
}

// Cases where the installed ICU (Unicode 15.0 tables) differs from the data, which follows
// the Unicode 15.1 IDNA table: U+1E9E now maps to U+00DF, U+180E and U+206B are ignored,
// and U+04C0, U+2F868 and U+2183 became valid.
const std::set<std::string> KNOWN_URL_DIFFERENCES = {};
// Seven toascii inputs are expected to fail; each one must also appear in toascii.json, or
// check_cases reports it.
const std::set<std::string> KNOWN_TO_ASCII_DIFFERENCES = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
    "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
};

// Runs each object case in urltestdata.json. The key is the input plus the base when there is one,
// so the same input parsed against different bases stays distinct in failure traces.
TEST(UrlConformance, UrlTestData) {
  const Json data = load_data("urltestdata.json");
  std::vector<std::pair<std::string, std::vector<std::string>>> results;
  size_t cases = 0;
  for (const Json& test : data) {
    if (!test.is_object()) continue;  // comments
    ++cases;
    const std::string input = test["input"].get<std::string>();
    // A base that is missing or not a string, such as JSON null, is treated as no base.
    const bool has_base = test.contains("base") && test["base"].is_string();
    const std::string base_text = has_base ? test["base"].get<std::string>() : "";
    const std::string key = input + (has_base ? "  (base " + base_text + ")" : "");
    // A case is expected to succeed unless it has failure set to true.
    const bool want_failure = test.value("failure", false);

    std::optional<Url> base;
    bool base_failed = false;
    if (has_base) {
      auto parsed = Url::parse(base_text);
      if (parsed)
        base = *parsed;
      else
        base_failed = true;
    }
    std::vector<std::string> diffs;
    // If the base itself fails to parse, the input is never parsed; that counts as a pass only
    // when the case expects failure.
    if (base_failed) {
      if (!want_failure) diffs.push_back("the base does not parse");
    } else {
      // Passes a pointer to the parsed base, or nullptr when there is none.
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
  // Guards against a truncated or empty fixture passing quietly with few or no cases.
  EXPECT_GT(cases, 800u);
  check_cases(results, KNOWN_URL_DIFFERENCES);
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
      // Only host, hostname, pathname and href are compared, because compare skips fields absent
      // from the expectation.
      diffs = compare(*url, Json{{"host", output},
                                 {"hostname", output},
                                 {"pathname", "/x"},
                                 {"href", "https://" + output + "/x"}});
    }
    results.emplace_back(input, std::move(diffs));
  }
  EXPECT_GT(results.size(), 80u);
  check_cases(results, KNOWN_TO_ASCII_DIFFERENCES);
}

// domain_to_ascii returns nullopt on rejection. Strict mode also rejects underscores and empty
// labels, while a joiner without context and the empty string fail even in lenient mode.
TEST(DomainToAscii, LenientAndStrict) {
  struct Case {
    const char* domain;
    bool strict;
    std::optional<std::string> ascii;
  };
  const Case cases[] = {
      {"B\u00FCcher.DE", false, "xn--bcher-kva.de"},
      {"EXAMPLE.com", false, "example.com"},
      {"a_b.example", false, "a_b.example"},  // STD3 rules are off unless strict
      {"a_b.example", true, std::nullopt},
      {"a_b.\u00E9", false, "a_b.xn--9ca"},
      {"x..\u00DF", false, "x..xn--zca"},  // empty labels pass unless strict
      {"x..\u00DF", true, std::nullopt},
      {"\u200D.example", false, std::nullopt},  // joiner without context
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_to_ascii(c.domain, c.strict), c.ascii) << c.domain;
}

TEST(UrlAccessors, PortsPathsAndOrigins) {
  // Scheme and host are lowercased and the dot-dot segment removes a. The non-default port 8443 is
  // kept and also appears in the origin.
  auto url = Url::parse("HTTPS://User:Pw@Example.COM:8443/a/../b?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->pathname(), "/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "f");
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());

  auto no_port = Url::parse("http://example.com:80/");
  ASSERT_TRUE(no_port);
  EXPECT_EQ(no_port->port(), std::nullopt);  // the default port is dropped
  EXPECT_EQ(no_port->port_text(), "");

  // mailto has an opaque path and no host, so its origin serializes as "null".
  auto mail = Url::parse("mailto:a@b.c");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->host(), std::nullopt);
  EXPECT_EQ(mail->origin(), "null");

  // Resolving ../x against the path /b gives /x; the credentials and the port are carried over
  // from the base.
  auto relative = Url::parse("../x?y", &*url);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->href(), "https://User:Pw@example.com:8443/x?y");
  // A relative input with no base fails, and so does a port above 65535.
  EXPECT_FALSE(Url::parse("x", nullptr));
  EXPECT_FALSE(Url::parse("http://example.com:65536/"));
}

// Splits each query into name/value pairs in order. A plus becomes a space before escapes are
// decoded, which is why an encoded plus survives.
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
      {"a=%2B%20x", {{"a", "+ x"}}},  // encoded "+" stays a plus
      {"k=%zz%4", {{"k", "%zz%4"}}},  // invalid escapes kept as they are
      {"k=%C3%A9", {{"k", "\xC3\xA9"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},  // invalid UTF-8 becomes U+FFFD
      {"flag", {{"flag", ""}}},            // no "=": empty value
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},  // split on the first "=" only
      {"&&a=1&&", {{"a", "1"}}},  // empty pairs skipped
      {"?a=1", {{"?a", "1"}}},    // a leading "?" is part of the name
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.query), c.pairs) << c.query;
}

// form_value compares against the decoded name and returns the first match's decoded value; it
// returns nullopt when no pair matches.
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

// percent_decode leaves a plus as it is, unlike the form reader, and keeps malformed escapes. It
// can produce NUL bytes, hence the explicitly sized expected string.
TEST(PercentDecode, Bytes) {
  EXPECT_EQ(percent_decode("%41%2f%2F"), "A//");
  EXPECT_EQ(percent_decode("%zz%4%"), "%zz%4%");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
}

}  // namespace
}  // namespace norv
