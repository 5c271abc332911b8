// Semantic versions (2.0.0): parsing and precedence, for deciding whether a release is newer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;                     // build metadata; never affects precedence
};

// Strict form "MAJOR.MINOR.PATCH[-PRE][+BUILD]": no leading zeros in numbers, no "v"
// prefix, no blanks. None for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative, zero or positive as `a` is lower than, equal to or higher than `b`.
// Build metadata is ignored; a pre-release sorts before its release.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace norv
