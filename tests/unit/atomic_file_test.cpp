#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "base/random_key.h"

namespace norv {
namespace {

struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/norv-atomic-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(AtomicFile, DataFilesFollowTheUmaskProgramFilesKeepTheirMode) {
  TempFolder dir;
  mode_t old_umask = ::umask(077);
  Status data = write_file_atomically(dir.path / "new" / "settings.json", "{}", 0644);
  Status program = write_file_atomically(dir.path / "norv", "new", 0755, FileKind::program);
  Status missing = write_file_atomically(dir.path / "gone" / "norv", "new", 0755, FileKind::program);
  ::umask(old_umask);

  ASSERT_TRUE(data) << data.error();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(mode_of(dir.path / "new" / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(dir.path / "norv"), 0755u);
  EXPECT_EQ(read_whole_file(dir.path / "norv"), "new");
  // A program never goes into a folder made for it; nothing is left behind.
  EXPECT_FALSE(missing);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "gone"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 2u);  // "new" and "norv", no temporary file
}

TEST(RandomKey, ThirtyTwoLowercaseHexDigitsEachTimeNew) {
  std::string first = random_key();
  ASSERT_EQ(first.size(), 32u);
  for (char c : first) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << first;
  EXPECT_NE(first, random_key());
}

}  // namespace
}  // namespace norv
