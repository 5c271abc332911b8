/*
 * Splits a child's output into lines with a bounded buffer and hands each line on as valid UTF-8.
 * read_lines feeds blocks from the descriptor into a LineSplitter. Its feed keeps the unfinished
 * start of a line in pending_, and hand_over strips the "\r", cuts and repairs before calling the
 * sink. skipping_ carries across blocks the fact that a too-long line was already handed on.
 * finish must follow the last block to flush a final line without "\n".
 */
#include "base/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/utf8.h"

namespace norv {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view cut_at_character(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // Backs off while the first dropped byte continues a character. With limit 4 and "abc" followed
  // by a 3-byte character, end falls from 4 to 3 and "abc" is kept.
  for (int back = 0; back < 3 && end > 0 && is_continuation(static_cast<unsigned char>(text[end]));
       ++back)
    --end;
  return text.substr(0, end);
}

void LineSplitter::hand_over(std::string_view raw, bool ended_by_newline, const Sink& on_line) {
  // Only a line ended by "\n" loses its "\r"; a line handed on for its length or at the end of the
  // stream keeps it.
  if (ended_by_newline && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  OutputLine line;
  line.cut = raw.size() > limit_;
  line.text = cut_at_character(raw, limit_);
  // Owns the bytes line.text points at after repair, so it must outlive the call to on_line.
  std::string repaired;
  if (!is_valid_utf8(line.text)) {
    repaired = to_valid_utf8(line.text);
    line.repaired = true;
    line.text = repaired;
    // U+FFFD takes three bytes, so the repaired text may pass the limit again and is cut once
    // more.
    if (line.text.size() > limit_) {
      line.text = cut_at_character(line.text, limit_);
      line.cut = true;
    }
  }
  on_line(line);
}

void LineSplitter::feed(std::string_view block, const Sink& on_line) {
  while (!block.empty()) {
    size_t newline = block.find('\n');
    bool ends = newline != std::string_view::npos;
    std::string_view piece = block.substr(0, newline);
    block = ends ? block.substr(newline + 1) : std::string_view();
    if (skipping_) {
      // The dropped tail ends at the first "\n"; the piece after it starts a new line.
      skipping_ = !ends;
      continue;
    }
    // Enough to know whether the line, less a "\r" before its "\n", is longer than the limit.
    size_t room = limit_ + 2 - pending_.size();
    // With limit 10 and 4 bytes pending, room is 8. A piece of 8 bytes makes at least 12, still
    // over the limit without a "\r", so the line is handed on now.
    if (piece.size() >= room) {
      pending_.append(piece.substr(0, room));
      hand_over(pending_, false, on_line);
      pending_.clear();
      skipping_ = !ends;
    } else if (!ends) {
      pending_.append(piece);
    } else if (pending_.empty()) {
      hand_over(piece, true, on_line);
    } else {
      pending_.append(piece);
      hand_over(pending_, true, on_line);
      pending_.clear();
    }
  }
}

void LineSplitter::finish(const Sink& on_line) {
  if (!pending_.empty()) hand_over(pending_, false, on_line);
  pending_.clear();
  skipping_ = false;
}

void read_lines(int fd, std::string_view area,
                const std::function<void(std::string_view line)>& on_line) {
  LineSplitter splitter;
  // Each notice is logged at most once per call, however many lines are cut or repaired.
  bool told_cut = false, told_repaired = false;
  auto sink = [&](const OutputLine& line) {
    if (line.cut && !told_cut) {
      told_cut = true;
      log_line(area,
               "a line of output was longer than 1 MiB; it and any later such line are "
               "cut there");
    }
    if (line.repaired && !told_repaired) {
      told_repaired = true;
      log_line(area,
               "a line of output was not UTF-8; its invalid bytes (and those of any later "
               "such line) are shown as U+FFFD");
    }
    on_line(line.text);
  };
  char block[8192];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    // Any other error or the end of the stream (0) ends the loop; finish still flushes a last
    // partial line before close.
    if (n <= 0) break;
    splitter.feed(std::string_view(block, static_cast<size_t>(n)), sink);
  }
  splitter.finish(sink);
  close(fd);
}

}  // namespace norv
