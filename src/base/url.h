// URLs as the WHATWG URL Standard parses and serializes them, and the
// application/x-www-form-urlencoded query format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norv {

class Url {
 public:
  // The basic URL parser without state override. `base` resolves relative input.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  std::string href() const;                              // the full serialization
  std::string origin() const;                            // "null" for opaque origins
  std::string protocol() const;                          // "https:"
  const std::string& scheme() const { return scheme_; }  // "https"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialized host ("example.com", "1.2.3.4", "[::1]"); none when the URL has none.
  const std::optional<std::string>& host() const { return host_; }
  std::string hostname() const;                           // host, or "" when none
  std::optional<uint16_t> port() const { return port_; }  // none when default or absent
  std::string port_text() const;                          // "" or the decimal port
  std::string host_with_port() const;                     // the "host" getter
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  friend class UrlParser;
};

// The domain to ASCII step (UTS #46 through ICU, with the Standard's options): none when
// the domain is invalid. ASCII domains are only lower-cased unless `be_strict`.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// application/x-www-form-urlencoded parsing: pairs split on "&", name and value on the
// first "=", "+" read as a space, then percent-decoded (invalid sequences kept as they are,
// invalid UTF-8 replaced by U+FFFD). A leading "?" is not stripped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// The value of the first pair named `key`, if any.
std::optional<std::string> form_value(std::string_view query, std::string_view key);

// Percent-decoding of bytes ("%41" to "A"; "%zz" stays).
std::string percent_decode(std::string_view text);

}  // namespace norv
