#include "agent/agent_entry.h"

#include "base/find_program.h"
#include "base/folder_trust.h"
#include "base/start_folder.h"

namespace norv {
namespace {

constexpr const char* ENTRY_IN_TREE = "apps/agent/src/index.ts";

Result<std::filesystem::path> choose_entry(const AgentEntryPlaces& places) {
  if (places.env_entry) return from_start_folder(*places.env_entry);
  if (places.runtime_dir) {
    std::error_code ec;
    auto entry = *places.runtime_dir / ENTRY_IN_TREE;
    if (std::filesystem::is_directory(*places.runtime_dir / "node_modules", ec) &&
        regular_file(entry))
      return entry;
  }
  if (places.source_tree) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*places.source_tree / ENTRY_IN_TREE, ec);
    if (!ec) return canonical;
  }
  return error(NO_AGENT_ENTRY_TEXT);
}

}  // namespace

Result<std::filesystem::path> choose_agent_entry(const AgentEntryPlaces& places) {
  Result<std::filesystem::path> entry = choose_entry(places);
  if (!entry) return entry;
  // The agent runs as the user: what it runs must be the user's (or the system's) alone,
  // the folders above it too, where Bun looks for its settings and packages. It runs the
  // path that was checked, so no link can be swapped in between.
  return check_trusted_path(*entry, StickyFolders::refused);
}

Result<std::filesystem::path> agent_working_folder(const std::filesystem::path& entry) {
  if (!entry.has_relative_path() || !entry.has_parent_path())
    return error("Norv's agent entry " + entry.string() + " has no folder to run in.");
  return entry.parent_path();
}

}  // namespace norv
