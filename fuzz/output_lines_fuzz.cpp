// A child's output cut into lines, and the agent's rules for those lines. The input is a
// limit (first byte), a way of cutting the stream into blocks (second byte) and the stream.
// Oracles: any cutting into blocks gives the same lines; every line is valid UTF-8 and at
// most the limit; and the lines, with their cut and repaired marks, are those of a simple
// model that takes the whole stream at once (streams with "\r" and bytes that are not
// UTF-8 included). Each line's agent kind follows its prefix, and the log keeps the newest
// lines within its bounds.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/agent_lines.h"
#include "base/line_reader.h"
#include "base/utf8.h"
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

bool continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The start of `text` (longer than `limit`) that a cut at `limit` keeps: it ends before
// the highest of the bytes at limit, limit-1, limit-2 and limit-3 (not below 0) that does
// not continue a character, or before the lowest of them when all of them do (a run that
// long is no character anyway).
std::string model_cut(const std::string& text, size_t limit) {
  const size_t lowest = limit >= 3 ? limit - 3 : 0;
  size_t end = limit;
  while (end > lowest && continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

// The lines of the whole stream: one per "\n" and a last piece without one; a "\n" takes
// one "\r" before it along; a line longer than the limit is cut; a line that is then not
// UTF-8 is repaired, and cut again when repairing made it longer.
std::vector<Line> model_lines(std::string_view stream, size_t limit) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < stream.size()) {
    const size_t newline = stream.find('\n', start);
    const bool ended = newline != std::string_view::npos;
    std::string text(stream.substr(start, ended ? newline - start : std::string_view::npos));
    start = ended ? newline + 1 : stream.size();
    if (ended && !text.empty() && text.back() == '\r') text.pop_back();
    Line line{text, false, false};
    if (line.text.size() > limit) {
      line.cut = true;
      line.text = model_cut(line.text, limit);
    }
    if (!norv::is_valid_utf8(line.text)) {
      line.repaired = true;
      line.text = norv::to_valid_utf8(line.text);
      if (line.text.size() > limit) {
        line.cut = true;
        line.text = model_cut(line.text, limit);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void check_agent_rules(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    norv::AgentLine kind = norv::classify_agent_line(line.text);
    bool screen = starts_with(line.text, "@screen ");
    FUZZ_CHECK(screen == (kind.kind == norv::AgentLineKind::screen));
    if (screen) FUZZ_CHECK(kind.rest == std::string_view(line.text).substr(8));
    if (!screen)
      FUZZ_CHECK(starts_with(line.text, "Connected to") ==
                 (kind.kind == norv::AgentLineKind::connected));
  }
}

// The log after each line holds the newest lines that fit both bounds, each cut to the
// byte bound as a line is cut.
void check_agent_log(const std::vector<Line>& lines, size_t max_lines, size_t max_bytes) {
  norv::AgentLog log(max_lines, max_bytes);
  std::vector<std::string> appended;
  for (const Line& line : lines) {
    log.append(line.text);
    appended.push_back(line.text.size() > max_bytes ? model_cut(line.text, max_bytes) : line.text);
    std::vector<std::string> newest;
    size_t bytes = 0;
    for (size_t i = appended.size(); i-- > 0;) {
      if (newest.size() == max_lines || bytes + appended[i].size() > max_bytes) break;
      bytes += appended[i].size();
      newest.insert(newest.begin(), appended[i]);
    }
    FUZZ_CHECK(std::vector<std::string>(log.lines().begin(), log.lines().end()) == newest);
    FUZZ_CHECK(log.bytes() == bytes);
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

  for (const Line& line : whole) {
    FUZZ_CHECK(line.text.size() <= limit);
    FUZZ_CHECK(norv::is_valid_utf8(line.text));
    FUZZ_CHECK(norv::to_valid_utf8(line.text) == line.text);
  }
  const std::vector<Line> expected = model_lines(stream, limit);
  FUZZ_CHECK(whole.size() == expected.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    FUZZ_CHECK(whole[i].text == expected[i].text);
    FUZZ_CHECK(whole[i].cut == expected[i].cut);
    FUZZ_CHECK(whole[i].repaired == expected[i].repaired);
  }
  check_agent_rules(whole);
  check_agent_log(whole, 1 + data[0] % 7, 1 + cutting % 80);
  return 0;
}
