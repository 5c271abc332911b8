// The URL parser: a printed URL parses back to itself, with the same parts, and its
// origin is stable; and what it prints keeps the Standard's promises, which a parser
// that is wrong the same way twice still breaks: only printable ASCII (a blank only in
// an opaque path), a scheme in lower case, a special URL's host in lower-case ASCII
// without forbidden code points, no default port.
#include <cstdint>
#include <string_view>

#include "base/url.h"
#include "fuzz_check.h"

namespace {

bool printable_ascii(std::string_view text, bool blank_allowed) {
  for (char c : text) {
    if (c == ' ' ? !blank_allowed : (c < '!' || c > '~')) return false;
  }
  return true;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
  for (char c : scheme) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    if (!lower && !digit && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A domain or an IPv4 address as a special URL prints it.
bool valid_special_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdef:") ==
           std::string_view::npos;
  }
  static constexpr std::string_view FORBIDDEN = " #%/:<>?@[\\]^|";
  for (char c : host) {
    if (c <= ' ' || c >= 0x7f || (c >= 'A' && c <= 'Z')) return false;
    if (FORBIDDEN.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// An opaque host: percent-encoded, without the forbidden host code points.
bool valid_opaque_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return valid_special_host(host);
  static constexpr std::string_view FORBIDDEN = " #/:<>?@[\\]^|";
  for (char c : host) {
    if (c <= ' ' || c >= 0x7f || FORBIDDEN.find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto url = norv::Url::parse(fuzz_text(data, size));
  if (!url) return 0;
  const std::string href = url->href();
  auto again = norv::Url::parse(href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(again->scheme() == url->scheme());
  FUZZ_CHECK(again->username() == url->username());
  FUZZ_CHECK(again->password() == url->password());
  FUZZ_CHECK(again->host() == url->host());
  FUZZ_CHECK(again->port() == url->port());
  FUZZ_CHECK(again->pathname() == url->pathname());
  FUZZ_CHECK(again->has_opaque_path() == url->has_opaque_path());
  FUZZ_CHECK(again->query() == url->query());
  FUZZ_CHECK(again->fragment() == url->fragment());
  FUZZ_CHECK(again->origin() == url->origin());
  // Resolving the printed form against the URL itself changes nothing either.
  auto relative = norv::Url::parse(href, &*url);
  FUZZ_CHECK(relative.ok() && relative->href() == href);

  FUZZ_CHECK(printable_ascii(href, url->has_opaque_path()));
  FUZZ_CHECK(valid_scheme(url->scheme()));
  FUZZ_CHECK(href.starts_with(url->protocol()));
  if (url->is_special()) {
    FUZZ_CHECK(url->host().has_value());
    FUZZ_CHECK(valid_special_host(*url->host()));
    FUZZ_CHECK(url->scheme() == "file" || !url->host()->empty());
    FUZZ_CHECK(!url->has_opaque_path());
    // The parts put together again give the printed form.
    FUZZ_CHECK(
        href ==
        url->protocol() + "//" +
            (url->username().empty() && url->password().empty()
                 ? std::string()
                 : url->username() + (url->password().empty() ? "" : ":" + url->password()) + "@") +
            url->host_with_port() + url->pathname() + (url->query() ? "?" + *url->query() : "") +
            (url->fragment() ? "#" + *url->fragment() : ""));
  } else if (url->host()) {
    FUZZ_CHECK(valid_opaque_host(*url->host()));
  }
  if (url->port()) {
    const std::string& s = url->scheme();
    const std::optional<uint16_t> port = url->port();
    FUZZ_CHECK(!(s == "http" || s == "ws") || port != 80);
    FUZZ_CHECK(!(s == "https" || s == "wss") || port != 443);
    FUZZ_CHECK(s != "ftp" || port != 21);
  }
  if (url->scheme() == "http" || url->scheme() == "https")
    FUZZ_CHECK(url->origin() == url->protocol() + "//" + url->host_with_port());
  return 0;
}
