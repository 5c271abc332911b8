/*
 * Copies a directory tree as the user's own. Missing target folders are created without group or
 * other write, and each file keeps its source mode minus those bits. The first error stops the
 * copy, and what was copied before stays.
 */
#include "local/copy_dir_all.h"

#include "base/os_error.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms OTHERS_WRITE = fs::perms::group_write | fs::perms::others_write;

}  // namespace

Status make_own_folders(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  // Parents are made first; the parent_path check stops the recursion at the root.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (Status made = make_own_folders(path.parent_path()); !made) return made;
  }
  // create_directory returns false without an error when the folder appeared meanwhile, and that
  // is accepted.
  if (!fs::create_directory(path, ec) && ec) return error(os_error_text(ec.value()));
  fs::permissions(path, OTHERS_WRITE, fs::perm_options::remove, ec);
  if (ec) return error(os_error_text(ec.value()));
  return {};
}

Status copy_dir_all(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // The copy is the user's own: neither it nor its files are writable by others.
  if (Status made = make_own_folders(target); !made) return made;
  fs::permissions(target, OTHERS_WRITE, fs::perm_options::remove, ec);
  if (ec) return error(os_error_text(ec.value()));
  fs::directory_iterator it(source, ec);
  if (ec) return error(os_error_text(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& from = it->path();
    fs::path to = target / from.filename();
    // Symlinks are judged unfollowed here, so a linked directory is never entered. Followed, such
    // a link is not a regular file and fails the copy, while a link to a file is copied as that
    // file's contents.
    fs::file_status own = fs::symlink_status(from, ec);
    if (ec) return error(os_error_text(ec.value()));
    if (fs::is_directory(own)) {
      if (Status copied = copy_dir_all(from, to); !copied) return copied;
      continue;
    }
    fs::file_status followed = fs::status(from, ec);
    if (ec || !fs::is_regular_file(followed)) return error(NOT_A_FILE_TEXT);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return error(os_error_text(ec.value()));
    fs::permissions(to, followed.permissions() & ~OTHERS_WRITE, fs::perm_options::replace, ec);
    if (ec) return error(os_error_text(ec.value()));
  }
  if (ec) return error(os_error_text(ec.value()));
  return {};
}

}  // namespace norv
