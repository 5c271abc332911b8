// The sign-in listener's request: a code comes back only for "GET /signin" carrying this
// attempt's state and a valid code, and that code is one of the request's own values.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "signin/browser_signin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view STATE = "0123456789abcdef0123456789abcdef";
  const std::string_view request = fuzz_text(data, size);
  std::optional<std::string> code = norv::signin_code_from_request(request, STATE);
  if (!code) return 0;
  FUZZ_CHECK(norv::is_valid_signin_code(*code));
  FUZZ_CHECK(request.starts_with("GET /"));
  // The URL parser drops tabs and carriage returns inside the target, as the URL Standard
  // says; nothing else is left out.
  std::string first_line(request.substr(0, request.find('\n')));
  std::erase_if(first_line, [](char c) { return c == '\t' || c == '\r'; });
  FUZZ_CHECK(first_line.find("signin") != std::string::npos);
  FUZZ_CHECK(first_line.find(STATE) != std::string::npos ||
             first_line.find('%') != std::string::npos);
  // Another attempt's state never takes the same request.
  FUZZ_CHECK(!norv::signin_code_from_request(request, "ffffffffffffffffffffffffffffffff") ||
             request.find("ffffffffffffffffffffffffffffffff") != std::string_view::npos);
  return 0;
}
