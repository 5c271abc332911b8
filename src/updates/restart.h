// Restarting in place: the program execs its own file again with the arguments it was
// started with. Main thread; returns only when the exec failed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace norv {

// Replaces this process with `program` run with `arguments` (argv[0] included; empty
// gives just the program's path). Descriptors other than 0, 1 and 2 are closed on the
// exec, so the new process starts clean (its single-instance bus name included).
Status restart_program(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments);

}  // namespace norv
