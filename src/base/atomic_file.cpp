#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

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

// Every temporary file of a target is named "<target's name>.tmp-<12 hex digits>".
constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr size_t TEMPORARY_KEY_LENGTH = 12;

bool lock_exclusively(int fd) {
  int locked;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return locked == 0;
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

bool is_temporary_name(std::string_view name, std::string_view target_name) {
  if (target_name.empty() || !name.starts_with(target_name)) return false;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(TEMPORARY_MARK)) return false;
  name.remove_prefix(TEMPORARY_MARK.size());
  if (name.size() != TEMPORARY_KEY_LENGTH) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

void remove_stale_temporaries_beside(const std::filesystem::path& target) {
  const std::string target_name = target.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator entries(
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(), ec);
  // Never throws: a folder that cannot be listed further ends the clean-up.
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const std::filesystem::path candidate = entries->path();
    if (!is_temporary_name(candidate.filename().string(), target_name)) continue;
    int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // A live writer holds its lock until the rename; getting it means nobody writes here.
    // The name must still be this file: the writer may have renamed it meanwhile.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(candidate.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      ::unlink(candidate.c_str());
    }
    ::close(fd);
  }
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& path) {
  remove_stale_temporaries_beside(follow_links(path));
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  if (fd_ < 0) return;
  ::unlink(temp_.c_str());
  ::close(fd_);
  fd_ = -1;
}

Result<AtomicFileWriter> AtomicFileWriter::open(const std::filesystem::path& path,
                                                const FileModes& modes) {
  // Through a link: the temporary file lies beside the target, so the rename stays on
  // one file system and the link itself is kept.
  const std::filesystem::path target = modes.through_link ? follow_links(path) : path;
  if (modes.kind == FileKind::data) {
    if (auto made = make_dirs(target.parent_path(), modes.folder); !made)
      return error(made.error());
  }
  remove_stale_temporaries_beside(target);

  mode_t mode = modes.file;
  bool set_mode = modes.exact;
  struct stat old {};
  if (!modes.exact && ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    set_mode = true;
  }

  for (int attempt = 0; attempt < 5; ++attempt) {
    std::filesystem::path temp = target;
    temp += std::string(TEMPORARY_MARK) + random_key().substr(0, TEMPORARY_KEY_LENGTH);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    if (fd < 0) return error(os_error_text(errno));
    AtomicFileWriter writer(target, std::move(temp), fd);
    // Held until the rename. Another writer's clean-up may have taken the new file for a
    // stale one before the lock: then its name is gone, and a fresh one is made.
    struct stat own {};
    if (!lock_exclusively(fd) || ::fstat(fd, &own) != 0) return error(os_error_text(errno));
    if (own.st_nlink == 0) continue;
    // Before the first byte, so the content is never readable more widely than meant.
    if (set_mode && ::fchmod(fd, mode) != 0) return error(os_error_text(errno));
    return writer;
  }
  return error(os_error_text(EEXIST));
}

Status AtomicFileWriter::append(std::string_view bytes) {
  if (fd_ < 0) return error(os_error_text(EBADF));
  Status written = write_all(fd_, bytes);
  if (!written) discard();
  return written;
}

Status AtomicFileWriter::commit() {
  if (fd_ < 0) return error(os_error_text(EBADF));
  Status written;
  if (::fsync(fd_) != 0) written = error(os_error_text(errno));
  // Renamed while still locked, so no clean-up takes the file between the two.
  if (written && ::rename(temp_.c_str(), target_.c_str()) != 0)
    written = error(os_error_text(errno));
  if (!written) {
    discard();
    return written;
  }
  // The bytes are on disk already, so closing cannot lose them.
  ::close(fd_);
  fd_ = -1;
  return written;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const FileModes& modes) {
  auto writer = AtomicFileWriter::open(path, modes);
  if (!writer) return error(writer.error());
  if (Status written = writer->append(bytes); !written) return written;
  return writer->commit();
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
