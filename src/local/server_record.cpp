/*
 * Gives the path of the running server's record inside the this-computer folder.
 */
#include "local/server_record.h"

#include "local/server_env.h"

namespace norv {

std::filesystem::path server_record_path(const std::filesystem::path& data_dir) {
  return this_computer_dir(data_dir) / "server.pid";
}

}  // namespace norv
