/*
 * Tests how the desktop configuration is parsed, formatted, located, loaded and saved.
 * parse_config accepts a JSON object or a positional array and returns nullopt for any type,
 * range, duplicate-key, encoding or surrounding-text fault; loading then falls back to the
 * defaults. format_config must produce one fixed text that parses back to an equal Config. The
 * file tests give each case its own home folder, then check the path rules and saves through
 * replace_config and edit_config. They also cover directories, FIFOs, symlinks and failing reads,
 * damaged files, and concurrent edits.
 */
#include "config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/atomic_file.h"
#include "finish_within.h"
#include "replace_config.h"
#include "temporary_settings.h"

namespace norv {
namespace {

// Builds a default Config with one change applied, so each expectation names only the fields where
// it differs from the defaults.
Config with(const std::function<void(Config&)>& change) {
  Config c;
  change(c);
  return c;
}

// Sets every field away from its default, so FULL_TEXT and the round trip exercise every key the
// formatter writes.
Config full_config() {
  return with([](Config& c) {
    c.server = "https://example.org:8443";
    c.servers = {"http://a.test", "https://b.test"};
    c.local_port = 47310;
    c.told_tray = true;
    c.onboarded = true;
    c.companion = Companion{true, "side", false, true};
    c.cloud_workspaces = {{"team", "Team"}, {"home", "At home"}};
    c.open_workspace = "team";
    c.moving = "home";
  });
}

// The exact output for full_config: two-space indentation, keys in this fixed order, and no
// newline after the closing brace.
const char* const FULL_TEXT = R"({
  "server": "https://example.org:8443",
  "servers": [
    "http://a.test",
    "https://b.test"
  ],
  "local_port": 47310,
  "told_tray": true,
  "onboarded": true,
  "companion": {
    "on": true,
    "place": "side",
    "speak": false,
    "offered": true
  },
  "cloud_workspaces": [
    {
      "slug": "team",
      "name": "Team"
    },
    {
      "slug": "home",
      "name": "At home"
    }
  ],
  "open_workspace": "team",
  "moving": "home"
})";

// A default Config still writes server as null and the whole companion object, while the other
// default fields are left out.
const char* const DEFAULT_TEXT = R"({
  "server": null,
  "companion": {
    "on": false,
    "place": "menu",
    "speak": true,
    "offered": false
  }
})";

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<Config> want;  // none: the file counts as unreadable
};

void check_cases(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(parse_config(c.text), c.want) << c.name << ": " << c.text;
  }
}

// A named nullopt, so that a case reads as a rejected file rather than as an empty value.
const std::optional<Config> BAD_CONFIG = std::nullopt;

// Null is accepted, and read as absent, only for server, local_port, open_workspace and moving;
// flags, lists and companion reject it. Repeating a top-level key rejects the file even with equal
// values, but repeats inside a skipped unknown value are not examined.
TEST(ConfigParse, ObjectForm) {
  check_cases({
      {"empty object", "{}", Config{}},
      {"every key", FULL_TEXT, full_config()},
      {"keys in any order", R"({"moving":"m","server":"s"})",
       with([](Config& c) { c.moving = "m", c.server = "s"; })},
      {"null server", R"({"server":null})", Config{}},
      {"null optional texts", R"({"open_workspace":null,"moving":null})", Config{}},
      {"null told_tray", R"({"told_tray":null})", BAD_CONFIG},
      {"null onboarded", R"({"onboarded":null})", BAD_CONFIG},
      {"null servers", R"({"servers":null})", BAD_CONFIG},
      {"null cloud_workspaces", R"({"cloud_workspaces":null})", BAD_CONFIG},
      {"null companion", R"({"companion":null})", BAD_CONFIG},
      {"flag as number", R"({"told_tray":1})", BAD_CONFIG},
      {"server as number", R"({"server":1})", BAD_CONFIG},
      {"servers with a number", R"({"servers":["a",1]})", BAD_CONFIG},
      {"servers as text", R"({"servers":"a"})", BAD_CONFIG},
      {"keys are case-sensitive", R"({"Server":"x","SERVERS":null})", Config{}},
      {"unknown key with nested value skipped",
       R"({"window":{"w":[1,{"x":null}]},"server":"s","onboarded":true})",
       with([](Config& c) { c.server = "s", c.onboarded = true; })},
      {"repeats inside a skipped value are not read", R"({"extra":{"a":1,"a":2},"server":"s"})",
       with([](Config& c) { c.server = "s"; })},
      {"same key twice", R"({"server":"a","server":"a"})", BAD_CONFIG},
      {"unknown key twice", R"({"x":1,"x":1})", BAD_CONFIG},
      {"bad field after good ones spoils all", R"({"server":"s","local_port":-1})", BAD_CONFIG},
  });
}

// The port must be a plain JSON integer written without a fraction or exponent, even 8080.0. Minus
// zero reads as 0, and values too large even for 64 bits are rejected instead of wrapping.
TEST(ConfigParse, LocalPortIsAnIntegerFrom0To65535) {
  check_cases({
      {"port", R"({"local_port":8080})", with([](Config& c) { c.local_port = 8080; })},
      {"zero", R"({"local_port":0})", with([](Config& c) { c.local_port = 0; })},
      {"max", R"({"local_port":65535})", with([](Config& c) { c.local_port = 65535; })},
      {"minus zero is zero", R"({"local_port":-0})", with([](Config& c) { c.local_port = 0; })},
      {"null", R"({"local_port":null})", Config{}},
      {"too big", R"({"local_port":70000})", BAD_CONFIG},
      {"just too big", R"({"local_port":65536})", BAD_CONFIG},
      {"huge", R"({"local_port":18446744073709551616})", BAD_CONFIG},
      {"negative", R"({"local_port":-1})", BAD_CONFIG},
      {"fraction", R"({"local_port":1.5})", BAD_CONFIG},
      {"integral fraction", R"({"local_port":8080.0})", BAD_CONFIG},
      {"exponent", R"({"local_port":1e3})", BAD_CONFIG},
      {"text", R"({"local_port":"8080"})", BAD_CONFIG},
      {"flag", R"({"local_port":true})", BAD_CONFIG},
  });
}

// Only space, tab, carriage return and line feed may surround the value. A form feed, NUL,
// byte-order mark or invalid UTF-8 rejects the text, even inside a skipped value. A top-level
// value other than an object or array is also rejected.
TEST(ConfigParse, WhatSurroundsTheValue) {
  check_cases({
      {"line feed after", "{}\n", Config{}},
      {"JSON whitespace around", " \t\r\n{} \t\r\n", Config{}},
      {"text after", "{} x", BAD_CONFIG},
      {"second value", "{}{}", BAD_CONFIG},
      {"form feed after", "{}\f", BAD_CONFIG},
      {"NUL after", std::string("{}\0", 3), BAD_CONFIG},
      {"NUL then text", std::string("{}\0x", 4), BAD_CONFIG},
      {"byte-order mark", "\xEF\xBB\xBF{}", BAD_CONFIG},
      {"invalid UTF-8 in a value", "{\"server\":\"\xFF\"}", BAD_CONFIG},
      {"invalid UTF-8 in a skipped value", "{\"x\":\"\xC3\"}", BAD_CONFIG},
      {"empty", "", BAD_CONFIG},
      {"not JSON", "{server:1}", BAD_CONFIG},
      {"trailing comma", R"({"server":null,})", BAD_CONFIG},
      {"number", "1", BAD_CONFIG},
      {"text", R"("{}")", BAD_CONFIG},
      {"true", "true", BAD_CONFIG},
      {"null", "null", BAD_CONFIG},
  });
}

// Array elements fill the fields by position, in the same order as the object keys, from one
// element up to nine. An empty array or a tenth element is rejected, and each position keeps its
// object-form type and range rules.
TEST(ConfigParse, ArrayForm) {
  check_cases({
      {"first four", R"(["http://a.test",[],8080,true])", with([](Config& c) {
         c.server = "http://a.test", c.local_port = 8080, c.told_tray = true;
       })},
      {"server only, as null", "[null]", Config{}},
      {"empty array", "[]", BAD_CONFIG},
      {"all nine",
       R"(["https://example.org:8443",["http://a.test","https://b.test"],47310,true,true,
           [true,"side",false,true],[["team","Team"],{"name":"At home","slug":"home"}],
           "team","home"])",
       full_config()},
      {"ten elements", R"([null,[],null,false,false,[false,"menu",true,false],[],null,null,1])",
       BAD_CONFIG},
      {"type rules hold", R"([null,null])", BAD_CONFIG},
      {"port rules hold", R"([null,[],-1])", BAD_CONFIG},
  });
}

// The companion object needs all four keys, non-null, and unknown keys are ignored; its array form
// must be exactly on, place, speak and offered. A workspace is either a slug/name object or a
// two-element array, and the list itself must be an array.
TEST(ConfigParse, NestedRecords) {
  auto companion = [](Companion want) { return with([&](Config& c) { c.companion = want; }); };
  auto workspaces = [](std::vector<CloudWorkspace> want) {
    return with([&](Config& c) { c.cloud_workspaces = want; });
  };
  check_cases({
      {"companion object",
       R"({"companion":{"offered":true,"speak":false,"place":"tray","on":true}})",
       companion({true, "tray", false, true})},
      {"companion with an extra key",
       R"({"companion":{"on":true,"place":"p","speak":true,"offered":false,"x":{}}})",
       companion({true, "p", true, false})},
      {"companion without offered",
       R"({"server":"s","companion":{"on":true,"place":"menu","speak":true}})", BAD_CONFIG},
      {"companion key twice",
       R"({"companion":{"on":true,"on":true,"place":"m","speak":true,"offered":false}})",
       BAD_CONFIG},
      {"companion null member",
       R"({"companion":{"on":null,"place":"m","speak":true,"offered":false}})", BAD_CONFIG},
      {"companion array", R"({"companion":[true,"tray",false,true]})",
       companion({true, "tray", false, true})},
      {"companion array of three", R"({"companion":[true,"tray",false]})", BAD_CONFIG},
      {"companion array of five", R"({"companion":[true,"tray",false,true,true]})", BAD_CONFIG},
      {"companion array wrong order", R"({"companion":["tray",true,false,true]})", BAD_CONFIG},
      {"companion as text", R"({"companion":"menu"})", BAD_CONFIG},
      {"workspace objects", R"({"cloud_workspaces":[{"name":"N","slug":"s","x":1}]})",
       workspaces({{"s", "N"}})},
      {"workspace array", R"({"cloud_workspaces":[["s","N"]]})", workspaces({{"s", "N"}})},
      {"empty workspace list", R"({"cloud_workspaces":[]})", Config{}},
      {"workspace without name", R"({"cloud_workspaces":[{"slug":"s"}]})", BAD_CONFIG},
      {"workspace key twice", R"({"cloud_workspaces":[{"slug":"s","name":"n","name":"n"}]})",
       BAD_CONFIG},
      {"workspace array of one", R"({"cloud_workspaces":[["s"]]})", BAD_CONFIG},
      {"workspace array of three", R"({"cloud_workspaces":[["s","n","x"]]})", BAD_CONFIG},
      {"workspace name as number", R"({"cloud_workspaces":[["s",1]]})", BAD_CONFIG},
      {"workspace list as object", R"({"cloud_workspaces":{"slug":"s","name":"n"}})", BAD_CONFIG},
  });
}

TEST(ConfigFormat, ExactText) {
  EXPECT_EQ(format_config(Config{}), DEFAULT_TEXT);
  EXPECT_EQ(format_config(full_config()), FULL_TEXT);
  // False flags, empty lists and absent texts are left out; a port of 0 is a port.
  Config sparse = with([](Config& c) {
    c.local_port = 0;
    c.servers = {};
  });
  EXPECT_EQ(format_config(sparse),
            "{\n  \"server\": null,\n  \"local_port\": 0,\n  \"companion\": {\n    \"on\": false,"
            "\n    \"place\": \"menu\",\n    \"speak\": true,\n    \"offered\": false\n  }\n}");
  Config escaped = with([](Config& c) { c.server = "a\"b\\c\n\t\x01/é"; });
  EXPECT_NE(format_config(escaped).find(R"("server": "a\"b\\c\n\t\u0001/é",)"), std::string::npos)
      << format_config(escaped);
}

// Formatting and then parsing must give back an equal Config. That includes empty strings, which
// must stay present instead of turning into absent values, and control and multi-byte characters.
TEST(ConfigFormat, RoundTrip) {
  const Config configs[] = {
      Config{},
      full_config(),
      with([](Config& c) { c.server = "this-computer", c.local_port = 65535; }),
      with([](Config& c) { c.server = "q\"\\\n\x7f é 日本", c.companion.place = ""; }),
      with([](Config& c) {
        c.cloud_workspaces = {{"", ""}}, c.moving = "";
      }),
  };
  for (const Config& c : configs) {
    std::string text = format_config(c);
    EXPECT_EQ(parse_config(text), c) << text;
    EXPECT_EQ(text.back(), '}');
  }
}

// A private HOME (and no XDG_CONFIG_HOME) for each test, restored afterwards.
class ConfigFile : public ::testing::Test {
 protected:
  // Cleared so that config_path falls back to the home folder unless a test sets it.
  void SetUp() override { unsetenv("XDG_CONFIG_HOME"); }

  std::filesystem::path default_path() const {
    return home_ / ".config" / "com.quorimtal.norv" / "desktop.json";
  }

  testing::TemporarySettings settings_;
  std::filesystem::path root_ = settings_.root();
  std::filesystem::path home_ = settings_.home();
};

// An absolute XDG_CONFIG_HOME replaces the home folder's .config, while a relative or empty value
// is ignored.
TEST_F(ConfigFile, Location) {
  EXPECT_EQ(config_path(), default_path());
  setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
  EXPECT_EQ(config_path(), root_ / "xdg" / "com.quorimtal.norv" / "desktop.json");
  setenv("XDG_CONFIG_HOME", "relative/xdg", 1);
  EXPECT_EQ(config_path(), default_path());
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(config_path(), default_path());
}

// With HOME unset or empty, the path comes from the user database entry for the current user id.
// The test is skipped when that entry has no home folder.
TEST_F(ConfigFile, WithoutHomeTheUserDatabaseGivesTheHomeFolder) {
  passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
    GTEST_SKIP() << "this user has no home folder in the user database";
  }
  std::filesystem::path want =
      std::filesystem::path(entry->pw_dir) / ".config" / "com.quorimtal.norv" / "desktop.json";
  unsetenv("HOME");
  EXPECT_EQ(config_path(), want);
  setenv("HOME", "", 1);
  EXPECT_EQ(config_path(), want);
}

// A missing file loads as the defaults, and saving those defaults writes DEFAULT_TEXT exactly.
TEST_F(ConfigFile, MissingFileThenFirstSave) {
  EXPECT_EQ(load_config(), Config{});
  ASSERT_TRUE(testing::replace_config(load_config()).ok());
  EXPECT_EQ(read_whole_file(default_path()), std::optional<std::string>(DEFAULT_TEXT));

  ASSERT_TRUE(testing::replace_config(full_config()).ok());
  EXPECT_EQ(load_config(), full_config());
  EXPECT_EQ(read_whole_file(default_path()), std::optional<std::string>(FULL_TEXT));
}

// Five saves must leave no temporary or backup file beside the config, and the file must get mode
// 0666 masked by the process umask.
TEST_F(ConfigFile, SavingLeavesOnlyTheFileAndTheUsualMode) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(testing::replace_config(with([&](Config& c) { c.local_port = i; })).ok());
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(default_path().parent_path())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"desktop.json"});
  // The umask can only be read by setting it, so it is set to 0 and immediately restored to learn
  // the current mask.
  mode_t mask = umask(0);
  umask(mask);
  auto perms = std::filesystem::status(default_path()).permissions();
  EXPECT_EQ(static_cast<mode_t>(perms), 0666 & ~mask);
}

// A file that fails to parse loads as the defaults, so its valid server value is lost. The edit
// starts from Config{}, and the save overwrites the file.
TEST_F(ConfigFile, UnreadableFileLoadsAsDefaultAndIsReplacedOnSave) {
  std::filesystem::create_directories(default_path().parent_path());
  std::ofstream(default_path()) << R"({"server":"https://kept.test","told_tray":null})";
  EXPECT_EQ(load_config(), Config{});
  // The edit function returns whether it changed anything; the assignment yields true, so the file
  // is written.
  ASSERT_TRUE(edit_config([](Config& c) { return c.onboarded = true; }).ok());
  EXPECT_EQ(load_config(), with([](Config& c) { c.onboarded = true; }));
}

// A directory or a FIFO at the config path loads as the defaults rather than failing.
TEST_F(ConfigFile, AnythingButAReadableFileLoadsAsDefault) {
  std::filesystem::create_directories(default_path().parent_path());
  std::filesystem::create_directory(default_path());
  EXPECT_EQ(load_config(), Config{});
  std::filesystem::remove(default_path());
  ASSERT_EQ(::mkfifo(default_path().c_str(), 0600), 0);
  // A FIFO would block the read for good; it must read as missing at once. A reader
  // stuck in it is given a writer (opened and closed at once) after the time limit.
  std::optional<Config> loaded = testing::finish_within<Config>(
      std::chrono::seconds(3), [] { return load_config(); },
      [path = default_path()] { ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK)); });
  ASSERT_TRUE(loaded.has_value()) << "the read of a FIFO blocked";
  EXPECT_EQ(*loaded, Config{});
}

// A file whose read fails (EIO: the process's own memory at address 0) loads as the
// defaults, and the reader does not retry it for ever.
TEST_F(ConfigFile, AFileWhoseReadFailsLoadsAsDefault) {
  std::filesystem::create_directories(default_path().parent_path());
  std::filesystem::create_symlink("/proc/self/mem", default_path());
  std::optional<Config> loaded =
      testing::finish_within<Config>(std::chrono::seconds(3), [] { return load_config(); });
  ASSERT_TRUE(loaded.has_value()) << "the read did not come back";
  EXPECT_EQ(*loaded, Config{});
}

// The first save over an unparseable file copies the old text to desktop.json.damaged before it
// writes the new config.
TEST_F(ConfigFile, DamagedFileIsKeptBesideItByTheFirstSave) {
  const std::string damaged = R"({"server":"https://kept.test","servers":["http://old.test"],)";
  std::filesystem::create_directories(default_path().parent_path());
  std::ofstream(default_path()) << damaged;
  ASSERT_TRUE(edit_config([](Config& c) { return c.told_tray = true; }).ok());
  std::filesystem::path aside = default_path();
  aside += ".damaged";
  EXPECT_EQ(read_whole_file(aside), std::optional<std::string>(damaged));
  EXPECT_EQ(load_config(), with([](Config& c) { c.told_tray = true; }));
  // Later saves leave the kept copy alone.
  ASSERT_TRUE(testing::replace_config(full_config()).ok());
  EXPECT_EQ(read_whole_file(aside), std::optional<std::string>(damaged));
}

// Saving replaces the link's target rather than the link itself, and the target keeps its 0600
// mode instead of getting the umask default.
TEST_F(ConfigFile, SavingWritesThroughALinkAndKeepsTheMode) {
  std::filesystem::path dotfiles = root_ / "dotfiles";
  std::filesystem::create_directories(dotfiles);
  ASSERT_TRUE(testing::replace_config(Config{}).ok());
  std::filesystem::rename(default_path(), dotfiles / "desktop.json");
  ASSERT_EQ(::chmod((dotfiles / "desktop.json").c_str(), 0600), 0);
  std::filesystem::create_symlink(dotfiles / "desktop.json", default_path());

  ASSERT_TRUE(testing::replace_config(full_config()).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(default_path()));
  EXPECT_EQ(read_whole_file(dotfiles / "desktop.json"), std::optional<std::string>(FULL_TEXT));
  auto perms = std::filesystem::status(dotfiles / "desktop.json").permissions();
  EXPECT_EQ(static_cast<mode_t>(perms), 0600u);
  EXPECT_EQ(load_config(), full_config());
}

// When the edit function returns false, nothing is written, not even a file of defaults.
TEST_F(ConfigFile, EditWithoutChangeWritesNothing) {
  ASSERT_TRUE(edit_config([](Config&) { return false; }).ok());
  EXPECT_FALSE(std::filesystem::exists(default_path()));
  ASSERT_TRUE(edit_config([](Config& c) { return c.told_tray = true; }).ok());
  EXPECT_TRUE(load_config().told_tray);
}

TEST_F(ConfigFile, WriteFailureGivesTheSystemMessage) {
  // The configuration folder's parent is a plain file, so no folder can be made there.
  std::ofstream(root_ / "plain") << "x";
  setenv("XDG_CONFIG_HOME", (root_ / "plain").c_str(), 1);
  Status saved = testing::replace_config(Config{});
  ASSERT_FALSE(saved.ok());
  // The error is the system's message followed by the OS error code in parentheses.
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

// Eight threads each append five distinct servers through edit_config. All forty must appear
// exactly once afterwards, so an edit must never save over a concurrent edit it did not read.
TEST_F(ConfigFile, ConcurrentEditsAllSurvive) {
  constexpr int THREADS = 8;
  constexpr int EDITS_EACH = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < EDITS_EACH; ++i) {
        Status s = edit_config([&](Config& c) {
          c.servers.push_back("http://host-" + std::to_string(t) + "-" + std::to_string(i));
          return true;
        });
        EXPECT_TRUE(s.ok()) << s.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<std::string> servers = load_config().servers;
  ASSERT_EQ(servers.size(), size_t{THREADS * EDITS_EACH});
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < EDITS_EACH; ++i) {
      std::string want = "http://host-" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(std::count(servers.begin(), servers.end(), want), 1) << want;
    }
  }
}

}  // namespace
}  // namespace norv
