// Files written atomically: a temporary file in the same folder, created with its final
// mode, flushed to disk and renamed over the target. A crash never leaves a half-written
// file, and a reader sees either the old or the new content. A writer holds an exclusive
// flock on its temporary file until the rename, so a temporary that nobody holds is one a
// killed writer left behind.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

enum class FileKind {
  // Its folder and missing parents are created (0777 before the umask, or `folder` for
  // its own folder); a new file gets `file` before the umask, an existing one keeps its
  // mode.
  data,
  // Replaces a program: the folder must exist already, and the file gets exactly `file`,
  // so the umask cannot take its execute bits away.
  program,
};

struct FileModes {
  mode_t file = 0666;
  FileKind kind = FileKind::data;
  // The file gets exactly `file`, whatever the umask or the old file's mode.
  bool exact = false;
  // The file's own folder, when it has to be made, gets exactly this mode.
  std::optional<mode_t> folder = std::nullopt;
  // A symbolic link at the path is written through (false: replaced by the file, so a
  // scratch file of ours never lands where a link points).
  bool through_link = true;
};

// A file written piece by piece and put in place at once: the pieces go to a temporary
// file beside the target, created with the final mode, and `commit` flushes it and renames
// it over the target, which stays untouched until then. A writer dropped without `commit`
// removes its temporary file. A path that is a symbolic link is written through (the link
// stays and its target is replaced) unless `through_link` is false. Errors are the operating
// system's message,
// "... (os error N)". One writer is used by one thread at a time.
class AtomicFileWriter {
 public:
  // Also removes the temporaries of the same target that no live writer holds (left by a
  // writer that was killed).
  static Result<AtomicFileWriter> open(const std::filesystem::path& path, const FileModes& modes);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  Status append(std::string_view bytes);
  // Flushes the bytes to disk and replaces the target; the writer is spent either way.
  Status commit();

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, int fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// Whether `name` is a name a writer gives the temporary file of the target named
// `target_name`: that name, ".tmp-" and 12 lowercase hexadecimal digits. Pure.
bool is_temporary_name(std::string_view name, std::string_view target_name);

// Removes the temporary files of `path` (links followed) that no live writer holds: regular
// files in its folder whose names `is_temporary_name` takes. Quiet: a file that cannot be
// removed stays.
void remove_stale_temporaries(const std::filesystem::path& path);

// Replaces `path` with `bytes` through an AtomicFileWriter.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const FileModes& modes);
inline Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                    mode_t mode, FileKind kind = FileKind::data) {
  FileModes modes;
  modes.file = mode;
  modes.kind = kind;
  modes.exact = kind == FileKind::program;
  return write_file_atomically(path, bytes, modes);
}

// Reads a whole regular file; none when it is missing, unreadable or anything but a
// regular file (a folder, a FIFO, a device). Never blocks on a FIFO.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The file that a path names once its symbolic links are followed (the path itself when
// it is no link, or when a link dangles or loops).
std::filesystem::path follow_links(const std::filesystem::path& path);

// Renames the regular file behind `path` (links followed) to its name plus `suffix`,
// replacing an older one; the new name, or none when there was no regular file there or
// the rename failed.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& path,
                                                std::string_view suffix);

}  // namespace norv
