// A version manager's shim for the tests: a small C program, built by the test into a
// folder of its own and linked there as `bun`, that runs the real Bun only when it was
// started under the name "bun" (as mise's and Volta's shims pick the tool by it). It runs
// Bun in its own place, as a child of its own (Volta's way), or as a child that leaves
// the shim's group and session with setsid; a shim with a child waits for it and exits
// as it did.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "base/child_process.h"
#include "base/find_program.h"
#include "base/json.h"
#include "base/result.h"

namespace norv::testing {

enum class ShimRuns { in_its_place, as_a_child, as_a_child_apart };

inline const char* shim_name(ShimRuns how) {
  switch (how) {
    case ShimRuns::in_its_place: return "a shim that runs Bun in its place";
    case ShimRuns::as_a_child: return "a shim that forks";
    case ShimRuns::as_a_child_apart: return "a shim that forks and calls setsid";
  }
  return "";
}

struct BunShim {
  std::filesystem::path link;     // {folder}/shims/bun: where the shim is found
  std::filesystem::path program;  // {folder}/manager/shim: what the link names
};

// Builds the shim for `bun` in `folder` (which must not hold one yet); an error when it
// cannot be built (no C compiler here, say).
inline Result<BunShim> build_bun_shim(const std::filesystem::path& folder,
                                      const std::filesystem::path& bun, ShimRuns how) {
  namespace fs = std::filesystem;
  const auto cc = find_on_path("cc");
  if (!cc) return error("no C compiler (cc) to build the shim");
  const fs::path source = folder / "shim.c";
  BunShim shim{folder / "shims" / "bun", folder / "manager" / "shim"};
  fs::create_directories(shim.program.parent_path());
  fs::create_directories(shim.link.parent_path());
  std::ofstream(source)
      << "#include <stdio.h>\n#include <string.h>\n#include <sys/wait.h>\n#include <unistd.h>\n"
         "int main(int argc, char** argv) {\n"
         "  const char* name = strrchr(argv[0], '/');\n"
         "  name = name ? name + 1 : argv[0];\n"
         "  if (argc < 1 || strcmp(name, \"bun\") != 0) {\n"
         "    fprintf(stderr, \"shim: unknown tool %s\\n\", name);\n"
         "    return 1;\n"
         "  }\n"
         "#if RUNS_AS_CHILD\n"
         "  pid_t child = fork();\n"
         "  if (child < 0) return 1;\n"
         "  if (child > 0) {\n"
         "    int status = 0;\n"
         "    if (waitpid(child, &status, 0) < 0) return 1;\n"
         "    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);\n"
         "  }\n"
         "#if APART\n"
         "  if (setsid() < 0) _exit(1);\n"
         "#endif\n"
         "#endif\n"
         "  execv("
      << Json(fs::canonical(bun).string()).dump()
      << ", argv);\n"
         "  perror(\"shim\");\n"
         "  return 127;\n"
         "}\n";
  ChildSpec compile;
  compile.program = *cc;
  compile.args = {"-o", shim.program.string(), source.string()};
  if (how != ShimRuns::in_its_place) compile.args.push_back("-DRUNS_AS_CHILD=1");
  if (how == ShimRuns::as_a_child_apart) compile.args.push_back("-DAPART=1");
  compile.err = ChildOutput::pipe;
  auto built = run_to_end(compile, std::chrono::seconds(60));
  if (!built) return error(built.error());
  if (built->timed_out || !built->status.success()) return error("cc: " + built->err);
  std::error_code ec;
  fs::create_symlink(shim.program, shim.link, ec);
  if (ec) return error(ec.message());
  return shim;
}

}  // namespace norv::testing
