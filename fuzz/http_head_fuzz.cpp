// HTTP response heads, one line at a time as libcurl hands them over: the status that
// comes back is the one a head's first line carried, three digits and never more; a
// status line printed from any status reads back to it.
#include <cstdint>

#include <string>
#include <vector>

#include "base/http_head.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz_text(data, size);
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  norv::HttpHeadReader head;
  std::vector<long> first_line_statuses;
  bool expect_first = true;
  for (std::string_view line : lines) {
    const bool was_done = head.head_done();
    const long before = head.status();
    head.feed(line);
    if (was_done) FUZZ_CHECK(head.status() == before && head.head_done());
    if (expect_first && !was_done) first_line_statuses.push_back(head.status());
    expect_first = !head.head_done() && (line == "\r\n" || line == "\n") && head.status() >= 100 &&
                   head.status() < 200;
    if (auto status = norv::parse_status_line(line)) FUZZ_CHECK(*status >= 100 && *status <= 999);
  }
  if (head.status() != 0) {
    FUZZ_CHECK(head.status() >= 100 && head.status() <= 999);
    FUZZ_CHECK(!first_line_statuses.empty() && first_line_statuses.back() == head.status());
  }
  if (head.head_done()) FUZZ_CHECK(head.status() >= 200);
  if (size >= 2) {
    const int status = 100 + (data[0] * 256 + data[1]) % 900;
    FUZZ_CHECK(norv::parse_status_line("HTTP/1.1 " + std::to_string(status) + " X\r\n") == status);
  }
  return 0;
}
