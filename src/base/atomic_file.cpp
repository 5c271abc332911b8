#include "base/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/random_key.h"

namespace norv {
namespace {

Status make_dirs(const std::filesystem::path& dir, std::optional<mode_t> own_mode) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (!own_mode) {
    std::filesystem::create_directories(dir, ec);  // 0777 before the umask
    if (ec) return error(os_error_text(ec.value()));
    return {};
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return error(os_error_text(ec.value()));
  }
  if (::mkdir(dir.c_str(), *own_mode) == 0) {
    // The umask may have taken bits; the folder gets exactly its mode.
    if (::chmod(dir.c_str(), *own_mode) != 0) return error(os_error_text(errno));
    return {};
  }
  if (errno != EEXIST) return error(os_error_text(errno));
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return error(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return error(os_error_text(ENOTDIR));
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::filesystem::path follow_links(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return at;
    std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) return at;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return path;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const FileModes& modes) {
  // Through a link: the temporary file lies beside the target, so the rename stays on
  // one file system and the link itself is kept.
  const std::filesystem::path target = follow_links(path);
  if (modes.kind == FileKind::data) {
    if (auto made = make_dirs(target.parent_path(), modes.folder); !made) return made;
  }

  mode_t mode = modes.file;
  bool set_mode = modes.exact;
  struct stat old {};
  if (!modes.exact && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    set_mode = true;
  }

  std::filesystem::path temp = target;
  temp += ".tmp-" + random_key().substr(0, 12);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
  if (fd < 0) return error(os_error_text(errno));

  Status written;
  // Before the first byte, so the content is never readable more widely than meant.
  if (set_mode && ::fchmod(fd, mode) != 0) written = error(os_error_text(errno));
  if (written) written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = error(os_error_text(errno));
  if (::close(fd) != 0 && written) written = error(os_error_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = error(os_error_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking, so opening a FIFO returns at once; fstat then turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  if (info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::filesystem::path> move_aside(const std::filesystem::path& path,
                                                std::string_view suffix) {
  const std::filesystem::path target = follow_links(path);
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::filesystem::path aside = target;
  aside += std::string(suffix);
  if (::rename(target.c_str(), aside.c_str()) != 0) return std::nullopt;
  return aside;
}

}  // namespace norv
