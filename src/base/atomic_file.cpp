#include "base/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/random_key.h"

namespace norv {
namespace {

Status make_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // 0777 before the umask
  if (ec) return error(os_error_text(ec.value()));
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

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode, FileKind kind) {
  if (kind == FileKind::data) {
    if (auto made = make_dirs(path.parent_path()); !made) return made;
  }

  std::filesystem::path temp = path;
  temp += ".tmp-" + random_key().substr(0, 12);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return error(os_error_text(errno));

  Status written = write_all(fd, bytes);
  if (written && kind == FileKind::program && ::fchmod(fd, mode) != 0) {
    written = error(os_error_text(errno));
  }
  if (written && ::fsync(fd) != 0) written = error(os_error_text(errno));
  if (::close(fd) != 0 && written) written = error(os_error_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = error(os_error_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace norv
