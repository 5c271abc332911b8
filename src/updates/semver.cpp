/*
 * Parses strict semantic-version text into a SemVer and orders two versions by precedence.
 * parse_semver peels off the build metadata after the first '+', then the pre-release identifiers
 * after the first '-', and then requires exactly three dot-separated numbers. split_dots cuts each
 * piece, and is_identifier and parse_number check the parts. compare_semver compares major, minor
 * and patch, then the pre-release lists one identifier at a time through compare_identifiers. The
 * build string is stored but never compared.
 */
#include "updates/semver.h"

#include <algorithm>

#include "base/whole_number.h"

namespace norv {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Leading zeros are refused: "0" and "12" pass, "01" gives none.
std::optional<uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return whole_number<uint64_t>(s);
}

// Always yields at least one part, and empty parts are kept: "" gives {""}, and "1..2" gives
// {"1","","2"}. Callers reject the empty ones through is_identifier or parse_number.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    // With dot at npos, npos as the length takes the rest of the string.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool a_num = is_digits(a);
  bool b_num = is_digits(b);
  // Example: "2" against "10" has the shorter length and so sorts lower, though "2" > "1" as text.
  if (a_num && b_num) {
    // Numeric identifiers have no leading zeros, so length first, then digits.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers sort first
  int c = a.compare(b);                       // ASCII order
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The '+' is split off first, so a '-' inside build metadata such as "1.0.0+build-7" is not
  // taken as a pre-release. A later '-', as in "1.0.0-rc-1", stays inside the identifier "rc-1".
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto part : split_dots(build)) {
      if (!is_identifier(part)) return std::nullopt;
    }
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      if (!is_identifier(part)) return std::nullopt;
      // Only purely numeric identifiers are refused with a leading zero: "01" fails, "0a" passes.
      if (is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      v.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() && b.pre_release.empty()) return 0;
    // Example: 1.0.0 is higher than 1.0.0-rc.1.
    return a.pre_release.empty() ? 1 : -1;  // a release outranks its pre-releases
  }
  size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  // When one list is a prefix of the other, the longer one is higher: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace norv
