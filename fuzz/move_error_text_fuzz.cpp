// The text shown for a refused move, whatever the status and the body: one non-empty line
// of valid UTF-8 with no control character or line break, trimmed, of bounded length; the
// server's `error` string unchanged when it already is such a line, and the status line
// when the body has no `error` string. The first byte picks the body: the bytes as they
// are, or a JSON object whose `error` is a text built from them.
#include <glib.h>

#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/http_reason.h"
#include "base/json.h"
#include "base/text_trim.h"
#include "fuzz_check.h"
#include "fuzz_record.h"
#include "moving/move_error_text.h"

namespace {

bool fit_line(const std::string& text) {
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return false;
  if (norv::trim_white_space(text) != text) return false;
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) return false;
  }
  return text.find('\0') == std::string::npos;
}

size_t characters(const std::string& text) {
  return static_cast<size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

std::string status_line(long status) {
  char code[32];
  std::snprintf(code, sizeof code, "%03ld", status);
  return std::string("Norv answered ") + code + " " + std::string(norv::http_reason_phrase(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool built = in.ConsumeBool();
  const long status =
      in.ConsumeBool() ? in.ConsumeIntegralInRange<long>(100, 599) : in.ConsumeIntegral<long>();
  std::string body;
  if (built) {
    nlohmann::json object = {{"error", fuzz_utf8(in, 400)}};
    if (in.ConsumeBool()) object["detail"] = fuzz_utf8(in);
    body = object.dump(in.ConsumeIntegralInRange(-1, 2), ' ', in.ConsumeBool());
  } else {
    body = in.ConsumeRemainingBytesAsString();
  }

  const std::string text = norv::move_error_text(status, body);
  FUZZ_CHECK(fit_line(text));
  FUZZ_CHECK(characters(text) <= norv::MAX_ERROR_CHARACTERS + 1);

  std::optional<norv::Json> parsed = norv::parse_json(body);
  const std::optional<std::string> error =
      parsed ? norv::string_member(*parsed, "error") : std::nullopt;
  if (!error) {
    FUZZ_CHECK(text == status_line(status));
  } else {
    const std::string& sent = *error;
    if (fit_line(sent) && characters(sent) <= norv::MAX_ERROR_CHARACTERS) FUZZ_CHECK(text == sent);
    // Whatever was made of it comes from the server's text, or is the status line.
    if (text != status_line(status) && !text.ends_with("\u2026")) {
      FUZZ_CHECK(text.size() <= sent.size());
    }
  }
  return 0;
}
