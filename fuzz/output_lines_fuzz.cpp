// A child's output cut into lines, and the agent's rules for those lines. The input is a
// limit (first byte), a way of cutting the stream into blocks (second byte) and the stream.
// Oracles: any cutting into blocks gives the same lines; every line is valid UTF-8 and at
// most the limit; there is one line per "\n" plus a last unterminated piece; and for a
// stream that is valid UTF-8 without "\r", each line is the stream's own line, or its start
// (cut at a character boundary at most 3 bytes before the limit) when and only when longer.
// Each line's agent kind follows its prefix, and the log keeps the newest lines.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/agent_lines.h"
#include "base/line_reader.h"
#include "base/url_percent.h"
#include "fuzz_check.h"

namespace {

struct Line {
  std::string text;
  bool cut;
  bool repaired;
  bool operator==(const Line&) const = default;
};

std::vector<Line> split(std::string_view stream, size_t limit, uint8_t cutting) {
  std::vector<Line> lines;
  norv::LineSplitter splitter(limit);
  auto sink = [&](const norv::OutputLine& line) {
    lines.push_back({std::string(line.text), line.cut, line.repaired});
  };
  // cutting 0: one block; otherwise blocks of 1..cutting bytes, varying along the stream.
  size_t step = cutting;
  while (!stream.empty()) {
    size_t take = cutting == 0 ? stream.size() : std::min(stream.size(), 1 + step % cutting);
    step = step * 31 + 7;
    splitter.feed(stream.substr(0, take), sink);
    stream.remove_prefix(take);
  }
  splitter.finish(sink);
  return lines;
}

std::vector<std::string_view> stream_lines(std::string_view stream) {
  std::vector<std::string_view> lines;
  while (!stream.empty()) {
    size_t newline = stream.find('\n');
    lines.push_back(stream.substr(0, newline));
    if (newline == std::string_view::npos) break;
    stream.remove_prefix(newline + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void check_agent_rules(const std::vector<Line>& lines) {
  norv::AgentLog log;
  for (const Line& line : lines) {
    norv::AgentLine kind = norv::classify_agent_line(line.text);
    bool screen = starts_with(line.text, "@screen ");
    FUZZ_CHECK(screen == (kind.kind == norv::AgentLineKind::screen));
    if (screen) FUZZ_CHECK(kind.rest == std::string_view(line.text).substr(8));
    if (!screen)
      FUZZ_CHECK(starts_with(line.text, "Connected to") ==
                 (kind.kind == norv::AgentLineKind::connected));
    norv::append_agent_log(log, line.text);
    FUZZ_CHECK(log.lines().size() <= norv::AGENT_LOG_LIMIT && log.lines().back() == line.text);
    FUZZ_CHECK(log.bytes() <= norv::AGENT_LOG_BYTES);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t limit = 1 + data[0] % 64;
  const uint8_t cutting = data[1];
  const std::string_view stream = fuzz_text(data + 2, size - 2);

  const std::vector<Line> whole = split(stream, limit, 0);
  FUZZ_CHECK(split(stream, limit, cutting) == whole);
  FUZZ_CHECK(split(stream, limit, 1) == whole);

  const std::vector<std::string_view> expected = stream_lines(stream);
  FUZZ_CHECK(whole.size() == expected.size());
  for (const Line& line : whole) {
    FUZZ_CHECK(line.text.size() <= limit);
    FUZZ_CHECK(norv::url_detail::to_valid_utf8(line.text) == line.text);
    FUZZ_CHECK(norv::is_valid_utf8(line.text));
  }

  if (norv::is_valid_utf8(stream) && stream.find('\r') == std::string_view::npos) {
    for (size_t i = 0; i < whole.size(); ++i) {
      const Line& line = whole[i];
      FUZZ_CHECK(!line.repaired);
      FUZZ_CHECK(line.cut == (expected[i].size() > limit));
      if (!line.cut) {
        FUZZ_CHECK(line.text == expected[i]);
      } else {
        FUZZ_CHECK(starts_with(expected[i], line.text));
        FUZZ_CHECK(line.text.size() + 3 >= limit);
        // Cut at a character boundary: what follows begins a character.
        FUZZ_CHECK((static_cast<unsigned char>(expected[i][line.text.size()]) & 0xC0) != 0x80);
      }
    }
  }
  check_agent_rules(whole);
  return 0;
}
