/*
 * Tests the atomic file helpers against real temporary folders: whole-file writes, a staged writer
 * that replaces the target only at commit, a reader that returns nothing for anything but a
 * regular file, removal of stale temporaries, moving a file aside, and the random key generator.
 * The cases fix the resulting modes under different umasks, whether a symbolic link is followed or
 * replaced, and which temporary files a write removes or leaves. Each test works in a folder made
 * by mkdtemp that is deleted afterwards, by TempFolder's destructor or by the fixture's TearDown.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "base/random_key.h"

namespace norv {
namespace {

struct TempFolder {
  TempFolder() {
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/norv-atomic-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // Keeps only the permission and special bits so tests can compare against plain octal modes;
  // returns 0 when stat fails, such as for a missing file.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(AtomicFile, DataFilesFollowTheUmaskProgramFilesKeepTheirMode) {
  TempFolder dir;
  // A 077 umask strips the group and other bits: a data file's 0644 is expected to become 0600,
  // while a program file is expected to keep 0755 exactly.
  mode_t old_umask = ::umask(077);
  Status data = write_file_atomically(dir.path / "new" / "settings.json", "{}", 0644);
  Status program = write_file_atomically(dir.path / "norv", "new", 0755, FileKind::program);
  // This targets a folder that does not exist, and the program write is expected to fail rather
  // than create the folder.
  Status missing =
      write_file_atomically(dir.path / "gone" / "norv", "new", 0755, FileKind::program);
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
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path))
    ++entries;
  EXPECT_EQ(entries, 2u);  // "new" and "norv", no temporary file
}

TEST(RandomKey, ThirtyTwoLowercaseHexDigitsEachTimeNew) {
  std::string first = random_key();
  ASSERT_EQ(first.size(), 32u);
  for (char c : first)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << first;
  // 32 hex digits carry 128 bits, so two equal results from separate calls would point to a key
  // that is not fresh each time.
  EXPECT_NE(first, random_key());
}

class AtomicFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/norv-atomic-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // root_ is copied from the array only after mkdtemp has filled in the name.
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
};

// Reads on a detached thread, so a read that blocks fails the test instead of hanging it.
std::optional<std::optional<std::string>> read_within(const std::filesystem::path& path,
                                                      std::chrono::seconds limit) {
  // The promise is shared so the detached thread keeps it alive after a timeout returns. An empty
  // outer optional means the read did not finish in time, and the inner optional is
  // read_whole_file's own result.
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = promise->get_future();
  std::thread([promise, path] { promise->set_value(read_whole_file(path)); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST_F(AtomicFileOnDisk, AnythingButARegularFileReadsAsNone) {
  std::filesystem::create_directory(root_ / "folder");
  // Opening a FIFO for reading blocks until a writer opens it, which is why every case goes
  // through read_within with a 5 second bound.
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
  // /dev/null is a character device, not a regular file, so it must read as none rather than as an
  // empty string.
  EXPECT_EQ(read_whole_file("/dev/null"), std::nullopt);
}

TEST_F(AtomicFileOnDisk, WritesThroughALinkAndKeepsTheOldMode) {
  std::filesystem::create_directory(root_ / "real");
  std::ofstream(root_ / "real" / "settings.json") << "old";
  ASSERT_EQ(::chmod((root_ / "real" / "settings.json").c_str(), 0640), 0);
  std::filesystem::create_directory(root_ / "config");
  // The relative target resolves from the config folder, so the link points at real/settings.json.
  std::filesystem::create_symlink("../real/settings.json", root_ / "config" / "settings.json");

  // 0666 would apply only to a new file; because the write goes through the link, the existing
  // file's 0640 is expected to survive.
  ASSERT_TRUE(write_file_atomically(root_ / "config" / "settings.json", "new", 0666).ok());

  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "config" / "settings.json"));
  EXPECT_EQ(read_whole_file(root_ / "real" / "settings.json"), std::optional<std::string>("new"));
  EXPECT_EQ(mode_of(root_ / "real" / "settings.json"), 0640u);
  // Nothing is left behind in either folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "real"), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "config"), {}), 1);
}

// A scratch file (the tray's icon) replaces a link in its place: what the link points to,
// a file of the user's or a folder's entry, is neither written nor touched beside.
TEST_F(AtomicFileOnDisk, NotThroughALinkTheLinkIsReplaced) {
  std::filesystem::create_directory(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere" / "notes.txt") << "mine";
  std::ofstream(root_ / "elsewhere" / "notes.txt.tmp-0123456789ab") << "a stale one there";
  std::filesystem::create_directory(root_ / "tray");
  std::filesystem::create_symlink(root_ / "elsewhere" / "notes.txt", root_ / "tray" / "icon.png");

  // through_link set to false makes the write replace the link itself, and exact asks for 0600
  // whatever the umask.
  ASSERT_TRUE(write_file_atomically(root_ / "tray" / "icon.png", "png",
                                    FileModes{.file = 0600, .exact = true, .through_link = false})
                  .ok());

  EXPECT_FALSE(std::filesystem::is_symlink(root_ / "tray" / "icon.png"));
  EXPECT_EQ(read_whole_file(root_ / "tray" / "icon.png"), std::optional<std::string>("png"));
  EXPECT_EQ(mode_of(root_ / "tray" / "icon.png"), 0600u);
  EXPECT_EQ(read_whole_file(root_ / "elsewhere" / "notes.txt"), std::optional<std::string>("mine"));
  // The stale-looking file belongs to the link target's name in another folder, so it must be left
  // alone.
  EXPECT_TRUE(std::filesystem::exists(root_ / "elsewhere" / "notes.txt.tmp-0123456789ab"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "tray"), {}), 1);
}

TEST_F(AtomicFileOnDisk, ExactModeAndAPrivateFolderWhateverTheUmask) {
  std::filesystem::path path = root_ / "parent" / "private" / "file";
  // Under a zero umask, a folder made with default bits could be open to group and others, so a
  // 0700 result shows the folder mode is applied explicitly.
  mode_t old_mask = umask(0);
  Status written =
      write_file_atomically(path, "x", FileModes{.file = 0600, .exact = true, .folder = 0700});
  umask(old_mask);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  // Sorting makes results independent of directory order, so tests can compare whole vectors and
  // index fixed positions.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(AtomicFileOnDisk, AWriterReplacesTheFileOnlyAtCommitAndLeavesNothingWhenDropped) {
  std::ofstream(root_ / "move.json") << "old";
  {
    auto writer =
        AtomicFileWriter::open(root_ / "move.json", FileModes{.file = 0600, .exact = true});
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->append("{\"a\":").ok());
    ASSERT_TRUE(writer->append("1}").ok());
    // Appends go to a temporary file, and the target keeps its old bytes until commit.
    EXPECT_EQ(read_whole_file(root_ / "move.json"), std::optional<std::string>("old"));
    ASSERT_TRUE(writer->commit().ok());
    EXPECT_FALSE(writer->append("more").ok());  // spent
  }
  EXPECT_EQ(read_whole_file(root_ / "move.json"), std::optional<std::string>("{\"a\":1}"));
  {
    // This writer is destroyed without commit, and the checks below expect the target unchanged
    // and no temporary left.
    auto dropped = AtomicFileWriter::open(root_ / "move.json", FileModes{});
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->append("half").ok());
  }
  EXPECT_EQ(read_whole_file(root_ / "move.json"), std::optional<std::string>("{\"a\":1}"));
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"move.json"});
}

TEST_F(AtomicFileOnDisk, AWriterKilledMidWriteLeavesATemporaryTheNextWriteRemoves) {
  const std::filesystem::path target = root_ / "move.json";
  // A writer held open by this process is alive and keeps its temporary file.
  auto live = AtomicFileWriter::open(target, FileModes{});
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->append("live").ok());
  // SIGKILL ends the child without running destructors, so its writer's temporary file stays on
  // disk.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writer = AtomicFileWriter::open(target, FileModes{});
    if (writer) (void)writer->append("half of an export");
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // One planted temporary is named for move.json and one for another file, showing that cleanup
  // depends on the target's name.
  std::ofstream(root_ / "move.json.tmp-0123456789ab") << "from an older client";
  std::ofstream(root_ / "desktop.json.tmp-0123456789ab") << "another file's";
  EXPECT_EQ(names_in(root_).size(), 4u);  // the live one, the killed one's and two planted

  // This write is expected to remove the killed child's temporary and the planted move.json one,
  // but keep the live writer's temporary and the desktop.json one.
  ASSERT_TRUE(write_file_atomically(target, "new", 0666).ok());
  std::vector<std::string> left = names_in(root_);
  ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0], "desktop.json.tmp-0123456789ab");
  EXPECT_EQ(left[1], "move.json");
  EXPECT_TRUE(left[2].starts_with("move.json.tmp-"));  // the live writer's

  // After commit, the live writer's temporary has become move.json, so only desktop.json's
  // leftover remains to clear.
  ASSERT_TRUE(live->commit().ok());
  EXPECT_EQ(read_whole_file(target), std::optional<std::string>("live"));
  // Takes the target path, not a temporary's name, and removes the leftovers that belong to that
  // target.
  remove_stale_temporaries(root_ / "desktop.json");
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"move.json"});
}

TEST_F(AtomicFileOnDisk, MoveAsideKeepsTheBytes) {
  std::ofstream(root_ / "f") << "damaged";
  auto aside = move_aside(root_ / "f", ".damaged");
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(*aside, root_ / "f.damaged");
  EXPECT_EQ(read_whole_file(*aside), std::optional<std::string>("damaged"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "f"));
  // The file is already gone, so a second move finds nothing and returns nullopt rather than
  // creating f.damaged again.
  EXPECT_EQ(move_aside(root_ / "f", ".damaged"), std::nullopt);
}

}  // namespace
}  // namespace norv
