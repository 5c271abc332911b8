// Start-up removes the temporary files that killed writers of ours left beside our files,
// and nothing else.
#include "client/leftover_temporaries.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/atomic_file.h"
#include "temporary_settings.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

TEST(LeftoverTemporaries, OnlyOurWritersOwnGoAtStartUp) {
  testing::TemporarySettings settings;
  const fs::path config = settings.config_home() / "com.quorimtal.norv";
  const fs::path dot_norv = settings.home() / ".norv";
  const fs::path data = settings.data_home() / "com.quorimtal.norv";
  const fs::path this_computer = data / "this-computer";
  for (const fs::path& folder : {config, dot_norv, this_computer / "runtime"})
    fs::create_directories(folder);

  // A writer that runs meanwhile keeps its temporary file (opened first: a writer's
  // open clears its own file's leftovers).
  auto live = AtomicFileWriter::open(config / "move.json", FileModes{});
  ASSERT_TRUE(live) << live.error();
  ASSERT_TRUE(live->append("live").ok());

  struct Case {
    const char* name;
    fs::path path;
    bool removed;
  };
  const Case cases[] = {
      {"a move killed midway", config / "move.json.tmp-0123456789ab", true},
      {"the settings", config / "desktop.json.tmp-abcdef012345", true},
      {"the agent file", dot_norv / "agent.json.tmp-00112233aabb", true},
      {"the agent's record", data / "agent.pid.tmp-0a1b2c3d4e5f", true},
      {"the server record", this_computer / "server.pid.tmp-ffffffffffff", true},
      {"the installed copy's marker", this_computer / "runtime" / ".installed.tmp-a1b2c3d4e5f6",
       true},
      {"one digit more", config / "move.json.tmp-0123456789abc", false},
      {"upper case digits", config / "move.json.tmp-0123456789AB", false},
      {"no digits", config / "move.json.tmp-", false},
      {"another file's name", config / "notes.json.tmp-0123456789ab", false},
      {"another ending", config / "move.json.bak", false},
      {"beside no file of ours", settings.home() / "move.json.tmp-0123456789ab", false},
  };
  for (const Case& c : cases) std::ofstream(c.path) << c.name;
  // A folder with such a name is no writer's file.
  fs::create_directory(config / "desktop.json.tmp-0123456789ac");

  remove_leftover_temporaries();

  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(config / "desktop.json.tmp-0123456789ac"));
  ASSERT_TRUE(live->commit().ok());
  EXPECT_EQ(read_whole_file(config / "move.json"), std::optional<std::string>("live"));
}

}  // namespace
}  // namespace norv
