#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace norv {
namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/norv-atomic-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  std::filesystem::path root_;
};

// Reads on a detached thread, so a read that blocks fails the test instead of hanging it.
std::optional<std::optional<std::string>> read_within(const std::filesystem::path& path,
                                                      std::chrono::seconds limit) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = promise->get_future();
  std::thread([promise, path] { promise->set_value(read_whole_file(path)); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST_F(AtomicFile, AnythingButARegularFileReadsAsNone) {
  std::filesystem::create_directory(root_ / "folder");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  std::ofstream(root_ / "plain") << "text";
  struct Case {
    std::string name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"folder", std::nullopt},
      {"fifo", std::nullopt},
      {"missing", std::nullopt},
      {"plain", "text"},
  };
  for (const auto& c : cases) {
    auto read = read_within(root_ / c.name, std::chrono::seconds(5));
    ASSERT_TRUE(read.has_value()) << c.name << ": the read blocked";
    EXPECT_EQ(*read, c.want) << c.name;
  }
  EXPECT_EQ(read_whole_file("/dev/null"), std::nullopt);
}

TEST_F(AtomicFile, WritesThroughALinkAndKeepsTheOldMode) {
  std::filesystem::create_directory(root_ / "real");
  std::ofstream(root_ / "real" / "settings.json") << "old";
  ASSERT_EQ(::chmod((root_ / "real" / "settings.json").c_str(), 0640), 0);
  std::filesystem::create_directory(root_ / "config");
  std::filesystem::create_symlink("../real/settings.json", root_ / "config" / "settings.json");

  ASSERT_TRUE(write_file_atomically(root_ / "config" / "settings.json", "new", 0666).ok());

  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "config" / "settings.json"));
  EXPECT_EQ(read_whole_file(root_ / "real" / "settings.json"), std::optional<std::string>("new"));
  EXPECT_EQ(mode_of(root_ / "real" / "settings.json"), 0640u);
  // Nothing is left behind in either folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "real"), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "config"), {}), 1);
}

TEST_F(AtomicFile, ExactModeAndAPrivateFolderWhateverTheUmask) {
  std::filesystem::path path = root_ / "parent" / "private" / "file";
  mode_t old_mask = umask(0);
  Status written =
      write_file_atomically(path, "x", FileModes{.file = 0600, .exact = true, .folder = 0700});
  umask(old_mask);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
}

TEST_F(AtomicFile, MoveAsideKeepsTheBytes) {
  std::ofstream(root_ / "f") << "damaged";
  auto aside = move_aside(root_ / "f", ".damaged");
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(*aside, root_ / "f.damaged");
  EXPECT_EQ(read_whole_file(*aside), std::optional<std::string>("damaged"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "f"));
  EXPECT_EQ(move_aside(root_ / "f", ".damaged"), std::nullopt);
}

}  // namespace
}  // namespace norv
