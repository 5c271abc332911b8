// The record of this computer's running server in the data folder: its pid and start
// time, written when it starts and removed when the client stops it. A client that was
// killed leaves it behind, and the next start ends that server before it starts another
// on the same database.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norv {

struct ServerRecord {
  pid_t pid = 0;
  uint64_t start_time = 0;  // /proc/<pid>/stat field 22
  bool operator==(const ServerRecord&) const = default;
};

// "{pid} {start time}\n"
std::string server_record_text(const ServerRecord& record);
std::optional<ServerRecord> parse_server_record(std::string_view text);

// this-computer/server.pid in the data folder.
std::filesystem::path server_record_path(const std::filesystem::path& data_dir);

// The record of a running process, from /proc; none once it has gone.
std::optional<ServerRecord> record_of(pid_t pid);

// Writes the record of `pid` (mode 0600).
Status write_server_record(const std::filesystem::path& file, pid_t pid);

// When the recorded process still runs (same pid, same start time) it is killed, with its
// process group when it leads one, and waited for (at most `limit`); then the record goes.
// Returns whether a leftover server was ended.
bool end_recorded_server(const std::filesystem::path& file, std::chrono::milliseconds limit);

}  // namespace norv
