/*
 * Checks the agent record's text form and its file in the home folder. Parsing is strict: a wrong
 * type, a repeated key, trailing text or bad encoding anywhere makes the whole text unreadable,
 * while unknown keys are skipped at any depth. Formatting gives one exact text with a fixed key
 * order, and formatting then parsing gives the record back. On disk, each test gets a fresh HOME.
 * Anything that cannot be read or parsed reads as the empty record, and a write leaves a 0600 file
 * in a 0700 folder whatever the umask.
 */
#include "agent/agent_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/atomic_file.h"
#include "finish_within.h"
#include "temporary_settings.h"

namespace norv {
namespace {

// A record with every field set, whose formatted text is FULL_TEXT below; the tests check the two
// against each other in both directions.
AgentFile full_file() {
  AgentFile f;
  f.server = "https://norv.example";
  f.token = "tok-123";
  f.device_id = "dev-9";
  f.folders = {{"/home/u/Projects", true}, {"/home/u/Docs", false}};
  f.screen = {true, {"bot-a", "bot-b"}};
  return f;
}

// The exact output for full_file(): two-space indent, keys in this order and no trailing newline
// after the closing brace.
const char* const FULL_TEXT = R"({
  "server": "https://norv.example",
  "token": "tok-123",
  "deviceId": "dev-9",
  "folders": [
    {
      "path": "/home/u/Projects",
      "canChange": true
    },
    {
      "path": "/home/u/Docs",
      "canChange": false
    }
  ],
  "screen": {
    "on": true,
    "bots": [
      "bot-a",
      "bot-b"
    ]
  }
})";

// The output for an empty record: absent texts are left out, while folders and screen are written
// even when empty.
const char* const EMPTY_TEXT = R"({
  "folders": [],
  "screen": {
    "on": false,
    "bots": []
  }
})";

// Starts from the empty record and applies only what `change` sets, so each case names just the
// fields that differ.
AgentFile with(const std::function<void(AgentFile&)>& change) {
  AgentFile f;
  change(f);
  return f;
}

TEST(AgentFileParse, Cases) {
  // bad is nullopt: the text is refused as a whole.
  const std::optional<AgentFile> bad = std::nullopt;
  struct Case {
    const char* name;
    std::string text;
    std::optional<AgentFile> want;  // none: reads as the empty record
  };
  // The cases fall in two groups. Texts that parse allow null only for the three texts and skip
  // unknown keys at any depth. Texts that are refused lose every good value beside the bad one, as
  // the token in the canChange case shows.
  const Case cases[] = {
      {"empty object", "{}", AgentFile{}},
      {"every key", FULL_TEXT, full_file()},
      {"any order and spacing",
       "\n{ \"screen\" :{\"bots\":[\"b\"]},\"token\":\"t\" ,\"folders\":[]}\r\n",
       with([](AgentFile& f) { f.token = "t", f.screen.bots = {"b"}; })},
      {"null texts are absent", R"({"server":null,"token":null,"deviceId":null})", AgentFile{}},
      {"unknown keys ignored",
       R"({"token":"t","extra":{"x":[1,{"y":null}]},
           "folders":[{"path":"/p","canChange":true,"mode":"rw"}],"screen":{"on":true,"z":1}})",
       with([](AgentFile& f) {
         // The commas make three assignments in one statement, done left to right.
         f.token = "t", f.folders = {{"/p", true}}, f.screen.on = true;
       })},
      {"screen without keys", R"({"screen":{}})", AgentFile{}},
      {"folder without canChange loses the token too",
       R"({"token":"t","folders":[{"path":"/p"},{"path":"/q","canChange":true}]})", bad},
      {"folder without path", R"({"folders":[{"canChange":true}]})", bad},
      {"folder as array", R"({"folders":[["/p",true]]})", bad},
      {"canChange null", R"({"folders":[{"path":"/p","canChange":null}]})", bad},
      {"path as number", R"({"folders":[{"path":1,"canChange":true}]})", bad},
      {"folders null", R"({"folders":null})", bad},
      {"folders as object", R"({"folders":{}})", bad},
      {"on as text", R"({"screen":{"on":"true"}})", bad},
      {"on null", R"({"screen":{"on":null}})", bad},
      {"bots null", R"({"screen":{"bots":null}})", bad},
      {"bot as number", R"({"screen":{"bots":[1]}})", bad},
      {"screen null", R"({"screen":null})", bad},
      {"token as number", R"({"token":5})", bad},
      {"key twice", R"({"token":"a","token":"b"})", bad},
      {"key twice in a folder", R"({"folders":[{"path":"/p","path":"/p","canChange":true}]})", bad},
      {"key twice in screen", R"({"screen":{"on":true,"on":true}})", bad},
      {"key twice inside an unknown key", R"({"token":"t","extra":{"a":1,"a":2}})", bad},
      {"text after the object", "{} {}", bad},
      {"NUL then text", std::string("{}\0x", 4), bad},
      {"byte-order mark", "\xEF\xBB\xBF{}", bad},
      {"invalid UTF-8", "{\"token\":\"\xFF\"}", bad},
      {"array", "[]", bad},
      {"null", "null", bad},
      {"empty", "", bad},
  };
  for (const auto& c : cases) {
    // On a mismatch the case name and its text are printed, so the failing input can be seen.
    EXPECT_EQ(parse_agent_file(c.text), c.want) << c.name << ": " << c.text;
  }
}

// Formatting must match the constants byte for byte, not just parse back to an equal record.
TEST(AgentFileFormat, ExactTextAndRoundTrip) {
  EXPECT_EQ(format_agent_file(AgentFile{}), EMPTY_TEXT);
  EXPECT_EQ(format_agent_file(full_file()), FULL_TEXT);
  // Only the present texts are written, in their fixed order; never null.
  EXPECT_EQ(format_agent_file(with([](AgentFile& f) { f.device_id = "d"; })),
            "{\n  \"deviceId\": \"d\",\n  \"folders\": [],\n  \"screen\": {\n    \"on\": false,"
            "\n    \"bots\": []\n  }\n}");

  // The round-trip records include escapes (quote, backslash, newline, a control byte), a
  // non-ASCII letter and an empty folder path.
  const AgentFile files[] = {
      AgentFile{},
      full_file(),
      with([](AgentFile& f) {
        f.token = "q\"\\\n\x01 é", f.folders = {{"", false}};
      }),
  };
  for (const AgentFile& f : files) {
    std::string text = format_agent_file(f);
    EXPECT_EQ(parse_agent_file(text), f) << text;
    // No record formats to a null, even when its texts are absent.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
  }
}

// HOME is used as it stands: when it is unset or not UTF-8 the path starts at /, while an empty
// HOME is kept and gives a relative path.
TEST(AgentFilePath, FollowsHome) {
  struct Case {
    const char* home;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {"/home/u", "/home/u/.norv/agent.json"},
      {nullptr, "/.norv/agent.json"},
      {"\xFF\xFE", "/.norv/agent.json"},  // not UTF-8
      {"", ".norv/agent.json"},           // taken unchanged, even empty
  };
  for (const auto& c : cases) {
    // nullopt unsets HOME; each iteration's ScopedEnv puts the earlier value back before the next
    // case.
    testing::ScopedEnv home("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    EXPECT_EQ(agent_file_path(), c.want) << (c.home ? c.home : "(unset)");
  }
}

// Each test runs with HOME in a fresh temporary folder, so agent_file_path() names a file under
// it.
class AgentFileOnDisk : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_ / ".norv" / "agent.json"; }
  mode_t file_mode() const {
    struct stat info {};
    EXPECT_EQ(::stat(file().c_str(), &info), 0);
    // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits, so 0600
    // compares exactly.
    return info.st_mode & 07777;
  }

  testing::TemporarySettings settings_;
  // Declared after settings_, so it is initialised only once settings_ has been built.
  std::filesystem::path home_ = settings_.home();
};

TEST_F(AgentFileOnDisk, FirstWriteCreatesAPrivateFile) {
  // With no file yet, reading gives the empty record rather than failing.
  EXPECT_EQ(read_agent_file(), AgentFile{});
  ASSERT_TRUE(write_agent_file(full_file()).ok());
  EXPECT_EQ(file_mode(), 0600u);
  EXPECT_EQ(read_whole_file(file()), std::optional<std::string>(FULL_TEXT));
  EXPECT_EQ(read_agent_file(), full_file());

  // Only agent.json is left in the folder: the write leaves no temporary or backup file beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"agent.json"});
}

TEST_F(AgentFileOnDisk, ModeIs0600WhateverTheOldFileAndTheUmask) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << "{}";
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  // With mask 0277 a new file would get 0666 & ~0277 = 0400, so a 0600 result shows the mode is
  // set on its own; the old file's 0644 is not kept either.
  mode_t old_mask = umask(0277);  // would leave the owner unable to write
  Status written = write_agent_file(full_file());
  // Restored before the ASSERT, which returns early on failure and would otherwise leave the mask
  // in place for later tests.
  umask(old_mask);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(file_mode(), 0600u);
  EXPECT_EQ(read_agent_file(), full_file());
}

TEST_F(AgentFileOnDisk, UnknownKeysReadAndAreDroppedOnWrite) {
  std::filesystem::create_directories(file().parent_path());
  // agentVersion is a key the parser does not know; the rest reads as a record holding only the
  // token.
  std::ofstream(file()) << R"({"token":"t","agentVersion":{"major":2},"folders":[]})";
  AgentFile read = read_agent_file();
  EXPECT_EQ(read, with([](AgentFile& f) { f.token = "t"; }));
  ASSERT_TRUE(write_agent_file(read).ok());
  EXPECT_EQ(read_whole_file(file())->find("agentVersion"), std::string::npos);
}

TEST_F(AgentFileOnDisk, DamagedFileReadsAsEmpty) {
  std::filesystem::create_directories(file().parent_path());
  // One folder without canChange makes the whole file unreadable, so the valid token is lost as
  // well.
  std::ofstream(file()) << R"({"token":"t","folders":[{"path":"/p"}]})";
  EXPECT_EQ(read_agent_file(), AgentFile{});
}

TEST_F(AgentFileOnDisk, NewFolderIsTheOwnersAloneWhateverTheUmask) {
  // Mask 0 takes nothing away from the modes the write asks for; the folder must still end at 0700
  // and the file at 0600.
  mode_t old_mask = umask(0);
  Status written = write_agent_file(full_file());
  umask(old_mask);
  ASSERT_TRUE(written.ok()) << written.error();
  struct stat info {};
  ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(file_mode(), 0600u);
}

TEST_F(AgentFileOnDisk, AFolderOrAFifoInItsPlaceReadsAsEmpty) {
  // A folder at the file's path reads as the empty record rather than as an error.
  std::filesystem::create_directories(file());
  EXPECT_EQ(read_agent_file(), AgentFile{});
  std::filesystem::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // A reader that opened the FIFO blocking would wait for a writer for good: it is given
  // one (opened and closed at once) when the read is not back in time.
  std::optional<AgentFile> read = testing::finish_within<AgentFile>(
      std::chrono::seconds(3), [] { return read_agent_file(); },
      [path = file()] { ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK)); });
  // No value means read_agent_file had not returned within 3 s, even after a writer was opened on
  // the FIFO.
  ASSERT_TRUE(read.has_value()) << "the read of a FIFO blocked";
  EXPECT_EQ(*read, AgentFile{});
}

// A file whose read fails (EIO: the process's own memory at address 0) reads as empty,
// and the reader does not retry it for ever.
TEST_F(AgentFileOnDisk, AFileWhoseReadFailsReadsAsEmpty) {
  std::filesystem::create_directories(file().parent_path());
  std::filesystem::create_symlink("/proc/self/mem", file());
  // The 3 s limit turns a reader that retries for ever into a test failure instead of a hang.
  std::optional<AgentFile> read =
      testing::finish_within<AgentFile>(std::chrono::seconds(3), [] { return read_agent_file(); });
  ASSERT_TRUE(read.has_value()) << "the read did not come back";
  EXPECT_EQ(*read, AgentFile{});
}

TEST_F(AgentFileOnDisk, WriteFailureGivesTheSystemMessage) {
  // .norv is made a plain file, so the folder for agent.json cannot be created inside HOME.
  std::ofstream(home_ / ".norv") << "not a folder";
  Status written = write_agent_file(AgentFile{});
  ASSERT_FALSE(written.ok());
  // The error carries the system's text and its errno, ENOTDIR being 20 on Linux.
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace norv
