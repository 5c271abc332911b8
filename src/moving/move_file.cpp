/*
 * Streams the export into move.json and back out again. ExportSink opens the atomic writer only at
 * the first 2xx piece or at commit, and keeps the first failure so every later call reports it;
 * KeptExport opens the kept file once and gives libcurl a reader that pulls it by offset.
 */
#include "moving/move_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace norv {

ExportSink::ExportSink(std::function<std::optional<std::filesystem::path>()> move_file)
    : move_file_(std::move(move_file)) {}

bool ExportSink::take(long status, std::string_view piece) {
  if (!is_success_status(status)) {
    // The refusal text is capped at the default body bound; going past it returns false, which
    // ends the transfer.
    if (piece.size() > HTTP_DEFAULT_MAX_BODY_BYTES - refusal_.size()) return false;
    refusal_.append(piece);
    return true;
  }
  if (!open()) return false;
  if (Status written = writer_->append(piece); !written) {
    failure_ = written.error();
    return false;
  }
  return true;
}

Status ExportSink::open() {
  if (failure_) return error(*failure_);
  if (writer_) return {};
  std::optional<std::filesystem::path> path = move_file_();
  if (!path) {
    failure_ = "No config folder";
    return error(*failure_);
  }
  // The export is the user's own work: readable by them alone.
  auto writer = AtomicFileWriter::open(*path, FileModes{.file = 0600, .exact = true});
  if (!writer) {
    failure_ = writer.error();
    return error(*failure_);
  }
  writer_.emplace(std::move(*writer));
  return {};
}

Status ExportSink::commit() {
  if (Status opened = open(); !opened) return opened;
  return writer_->commit();
}

KeptExport::KeptExport(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
  struct stat info {};
  if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) return;
  // The size at open time is the length the upload declares.
  source_.size = static_cast<std::uint64_t>(info.st_size);
  source_.read = [this](std::uint64_t offset, char* into,
                        size_t capacity) -> std::optional<size_t> {
    for (;;) {
      ssize_t n = ::pread(fd_, into, capacity, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // Shorter than it was when the request declared its length: that cannot be sent.
      if (n <= 0) {
        failed_ = true;
        return std::nullopt;
      }
      return static_cast<size_t>(n);
    }
  };
}

KeptExport::~KeptExport() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace norv
