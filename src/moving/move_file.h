// move.json as the export passes through it: written piece by piece as this computer's
// server sends it, and read piece by piece while it is posted to the cloud, so neither
// direction ever holds an export whole. Each object belongs to one move's task.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/result.h"
#include "net/http_client.h"

namespace norv {

// Takes the export answer's body as it arrives (an HttpBodySink): a 2xx body goes into
// move.json's temporary file, made 0600 whatever an older move.json allowed; the start of
// a refusal's body is kept for its text.
class ExportSink {
 public:
  // `move_file` is asked once, when the file is first needed; none: "No config folder".
  explicit ExportSink(std::function<std::optional<std::filesystem::path>()> move_file);

  bool take(long status, std::string_view piece);
  // Puts the whole body in place as move.json (an empty one too).
  Status commit();

  // Why the file could not be made or written, once that happened.
  const std::optional<std::string>& failure() const { return failure_; }
  const std::string& refusal() const { return refusal_; }

 private:
  Status open();

  std::function<std::optional<std::filesystem::path>()> move_file_;
  std::optional<AtomicFileWriter> writer_;
  std::optional<std::string> failure_;
  std::string refusal_;
};

// The kept export as the body of the import request.
class KeptExport {
 public:
  explicit KeptExport(const std::filesystem::path& path);
  ~KeptExport();
  KeptExport(const KeptExport&) = delete;
  KeptExport& operator=(const KeptExport&) = delete;

  // Missing, no regular file, or a read failed.
  bool gone() const { return fd_ < 0 || failed_; }
  const HttpBodySource& source() const { return source_; }

 private:
  int fd_ = -1;
  HttpBodySource source_;
  bool failed_ = false;
};

}  // namespace norv
