// The record of this computer's running server (base/process_record.h) in the data folder:
// written when it starts and removed when the client stops it, so that a start after a
// killed client ends the server it left on the same database.
#pragma once

#include <filesystem>

namespace norv {

// this-computer/server.pid in the data folder.
std::filesystem::path server_record_path(const std::filesystem::path& data_dir);

}  // namespace norv
