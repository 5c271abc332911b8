// The hosts file's names of this computer. Two oracles:
// - a hosts file built from the bytes, each line's address drawn from addresses known to
//   reach this computer or not, each name from names whose form as a URL's host is known
//   (or plain lowercase words), with white space, comments and CRLF between them: the parser
//   finds exactly the names of the lines of this computer, in order, each once;
// - the raw bytes as a file: every name found is a URL host of the allowed characters, and
//   the names written back as one line of 127.0.0.1 read back the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>
#include <vector>

#include "base/hosts_file.h"
#include "fuzz_check.h"

namespace {

struct Address {
  const char* text;
  bool here;
};
constexpr Address ADDRESSES[] = {
    {"127.0.0.1", true},
    {"127.0.1.1", true},
    {"127.1", true},
    {"0x7f000001", true},
    {"0", true},
    {"0.0.0.0", true},
    {"::1", true},
    {"::", true},
    {"::ffff:127.0.0.1", true},
    {"::ffff:7f00:2", true},
    {"::ffff:0.0.0.0", true},
    {"0:0:0:0:0:ffff:0:0", true},
    {"10.0.0.1", false},
    {"::2", false},
    {"128.0.0.1", false},
    {"0.0.0.1", false},
    {"::ffff:10.0.0.1", false},
    {"fe80::1", false},
    {"127.0.0.1.5", false},
    {"::127.0.0.1", false},
    {"localhost", false},
    {"::ffff:0.127.0.1", false},
};

struct Name {
  const char* text;
  const char* host;  // as the parser must give it; null: never a name of this computer
};
constexpr Name NAMES[] = {
    {"Desk", "desk"},
    {"desk.", "desk"},
    {"box.example.org", "box.example.org"},
    {"BOX.Example.Org.", "box.example.org"},
    {"localhost", nullptr},
    {"a.LocalHost", nullptr},
    {"under_score", "under_score"},
    {"ok-1", "ok-1"},
    {"host.1", nullptr},
    {"b\xc3\xbc"
     "cher",
     nullptr},
    {"per%41cent", nullptr},
    {"10.0.0.1", nullptr},
    {"0x7f.1", nullptr},
    {"[::1]", nullptr},
    {".", nullptr},
    {"a..b", nullptr},
    {".lead", nullptr},
};

constexpr const char* SPACES[] = {" ", "\t", " \t ", "\v", "\f", "  "};

std::string word(FuzzedDataProvider& in) {
  std::string text;
  const size_t length = in.ConsumeIntegralInRange<size_t>(1, 8);
  for (size_t i = 0; i < length; ++i)
    text += static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 25));
  return text;
}

bool allowed_host(const std::string& host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string::npos || host == "localhost" || host.ends_with(".localhost"))
    return false;
  for (char c : host) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The raw bytes as a file.
  const std::vector<std::string> found = norv::hosts_file_loopback_names_in(fuzz_text(data, size));
  std::set<std::string> distinct;
  std::string line = "127.0.0.1";
  for (const std::string& host : found) {
    FUZZ_CHECK(allowed_host(host));
    FUZZ_CHECK(distinct.insert(host).second);
    line += " " + host;
  }
  FUZZ_CHECK(norv::hosts_file_loopback_names_in(line + "\n") == found);

  // A file built from the bytes, whose names are known.
  FuzzedDataProvider in(data, size);
  std::string text;
  std::vector<std::string> expected;
  std::set<std::string> seen;
  const size_t lines = in.ConsumeIntegralInRange<size_t>(0, 12);
  for (size_t i = 0; i < lines && in.remaining_bytes() > 0; ++i) {
    const auto space = [&] { return SPACES[in.ConsumeIntegralInRange<size_t>(0, 5)]; };
    const Address& address =
        ADDRESSES[in.ConsumeIntegralInRange<size_t>(0, std::size(ADDRESSES) - 1)];
    const bool commented = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    if (in.ConsumeBool()) text += space();
    if (commented) text += "#";
    text += address.text;
    const size_t names = in.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t n = 0; n < names; ++n) {
      text += space();
      std::string name;
      const char* host = nullptr;
      if (in.ConsumeBool()) {
        name = word(in);
        host = nullptr;
        if (name != "localhost") {
          text += name;
          if (address.here && !commented && seen.insert(name).second) expected.push_back(name);
          continue;
        }
      } else {
        const Name& known = NAMES[in.ConsumeIntegralInRange<size_t>(0, std::size(NAMES) - 1)];
        name = known.text;
        host = known.host;
      }
      text += name;
      if (host && address.here && !commented && seen.insert(host).second) expected.push_back(host);
    }
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
      text += space() + std::string("# 127.0.0.1 hidden");
    if (in.ConsumeBool()) text += "\r";
    text += "\n";
  }
  FUZZ_CHECK(norv::hosts_file_loopback_names_in(text) == expected);
  return 0;
}
