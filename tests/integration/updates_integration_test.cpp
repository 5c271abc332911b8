// The update cycle against the fake service on 127.0.0.1, with packages signed by
// minisign, and the install and restart of a real program file.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>

#include "base/environment.h"
#include "fake_service.h"
#include "test_paths.h"
#include "updates/restart.h"
#include "updates/updates.h"

namespace norv {
namespace {

using testing::FakeService;

// Folder holding test.pub, package.bin and the .minisig files the tests choose between.
const std::filesystem::path FIXTURES =
    std::filesystem::path(norv::testing::fixtures_dir()) / "updates";

// Binary mode, so bytes come back unchanged for signatures and package comparison.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes, so the last character is
// that terminator and pop_back drops it; for 3 bytes the buffer holds 4 characters plus NUL and 4
// characters remain.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// What the hooks saw.
struct Seen {
  // Versions passed to set_tray_update_item, in call order.
  std::vector<std::string> tray;
  // Scripts passed to evaluate_in_main_window.
  std::vector<std::string> scripts;
  // Title and body of each shown notification.
  std::vector<std::pair<std::string, std::string>> notifications;
};

// Each test gets a fresh FakeService, Updates state and hook record, so pending updates and
// request counts never carry over between tests.
class UpdateCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.endpoint = server.url() + "/desktop/latest.json";
    // The key file's whole contents are handed over base64-encoded.
    settings.public_key = base64(read_all(FIXTURES / "test.pub"));
    settings.platform = "linux-x86_64";
    package = read_all(FIXTURES / "package.bin");
    // Only this package path is routed by default; other paths are routed by the tests that use
    // them.
    server.route("/files/norv-9.0.0", 200, package);
    hooks.set_tray_update_item = [this](const std::string& v) { seen.tray.push_back(v); };
    hooks.evaluate_in_main_window = [this](const std::string& s) { seen.scripts.push_back(s); };
    hooks.show_notification = [this](const std::string& t, const std::string& b) {
      seen.notifications.emplace_back(t, b);
    };
  }

  // Routing the manifest again replaces the earlier one, so the next cycle sees the new version;
  // the package url points back at this server, and the signature is the chosen .minisig file
  // base64-encoded.
  void publish_manifest(const std::string& version, const std::string& package_path,
                        const char* signature_file = "package.bin.minisig") {
    server.route(
        "/desktop/latest.json", 200,
        R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-01-01T00:00:00Z",)" +
            R"("platforms":{"linux-x86_64":{"url":")" + (server.url() + package_path) +
            R"(","signature":")" + base64(read_all(FIXTURES / signature_file)) + R"("}}})");
  }

  // Runs one cycle as version 0.0.12 and returns what it wrote to stderr: empty on success, one
  // "[norv] updates:" line per failure.
  std::string cycle() {
    ::testing::internal::CaptureStderr();
    run_update_cycle(updates, hooks, settings, "0.0.12");
    return ::testing::internal::GetCapturedStderr();
  }

  FakeService server;
  UpdaterSettings settings;
  std::string package;
  Updates updates;
  UpdateHooks hooks;
  Seen seen;
};

TEST_F(UpdateCycle, NewerReleaseBecomesPendingAndIsAnnouncedOnce) {
  publish_manifest("9.0.0", "/files/norv-9.0.0");
  EXPECT_EQ(cycle(), "");
  ASSERT_EQ(pending_update_version(&updates), "9.0.0");
  EXPECT_EQ(std::string(updates.pending->bytes.begin(), updates.pending->bytes.end()), package);
  EXPECT_EQ(updates.pending->release.pub_date, "2026-01-01T00:00:00Z");

  EXPECT_EQ(seen.tray, std::vector<std::string>{"9.0.0"});
  EXPECT_EQ(seen.scripts, std::vector<std::string>{update_status_script("9.0.0")});
  ASSERT_EQ(seen.notifications.size(), 1u);
  EXPECT_EQ(seen.notifications[0].first, "Norv 9.0.0 is ready");
  EXPECT_EQ(seen.notifications[0].second,
            "Restart Norv to update. Pick \"Restart to update\" from its icon in the tray.");

  auto requests = server.requests();
  // First the manifest, then the package.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/files/norv-9.0.0");
  EXPECT_EQ(requests[1]["headers"]["accept"], "application/octet-stream");

  // The same version again: no download and no second announcement.
  EXPECT_EQ(cycle(), "");
  // The second cycle fetches the manifest again but not the package, because 9.0.0 is already
  // pending.
  EXPECT_EQ(server.count("/desktop/latest.json"), 2u);
  EXPECT_EQ(server.count("/files/norv-9.0.0"), 1u);
  EXPECT_EQ(seen.notifications.size(), 1u);
  EXPECT_EQ(seen.tray.size(), 1u);
}

TEST_F(UpdateCycle, LegacySignaturesAreAcceptedToo) {
  publish_manifest("9.0.0", "/files/norv-9.0.0", "package.bin.legacy.minisig");
  EXPECT_EQ(cycle(), "");
  EXPECT_EQ(pending_update_version(&updates), "9.0.0");
}

TEST_F(UpdateCycle, NotNewerThanTheRunningVersionDownloadsNothing) {
  // None is newer than 0.0.12: a pre-release sorts below its release and build metadata does not
  // count.
  for (const char* version : {"0.0.12", "0.0.11", "0.0.12-rc.1", "0.0.12+build.2"}) {
    publish_manifest(version, "/files/norv-9.0.0");
    EXPECT_EQ(cycle(), "") << version;
  }
  EXPECT_EQ(server.count("/files/norv-9.0.0"), 0u);
  EXPECT_FALSE(updates.pending);
  EXPECT_TRUE(seen.notifications.empty());
}

TEST_F(UpdateCycle, NewerReleaseReplacesThePendingOne) {
  publish_manifest("9.0.0", "/files/norv-9.0.0");
  cycle();
  server.route("/files/norv-9.1.0", 200, package);
  publish_manifest("9.1.0", "/files/norv-9.1.0");
  EXPECT_EQ(cycle(), "");
  EXPECT_EQ(pending_update_version(&updates), "9.1.0");
  ASSERT_EQ(seen.notifications.size(), 2u);
  EXPECT_EQ(seen.notifications[1].first, "Norv 9.1.0 is ready");
  EXPECT_EQ(seen.tray.back(), "9.1.0");
}

TEST_F(UpdateCycle, MissingPackageIsLoggedAndChangesNothing) {
  publish_manifest("9.0.0", "/files/norv-9.0.0");
  cycle();
  // No route for /files/gone, so the fake service answers 404.
  publish_manifest("9.1.0", "/files/gone");
  std::string log = cycle();
  EXPECT_EQ(log,
            "[norv] updates: " + server.url() + "/files/gone" + " answered with status 404.\n");
  // A failed download keeps the earlier pending update.
  EXPECT_EQ(pending_update_version(&updates), "9.0.0");
  EXPECT_EQ(seen.notifications.size(), 1u);
}

TEST_F(UpdateCycle, BadSignatureIsLoggedAndNothingIsKept) {
  // The other.minisig file is signed with a different key; the second half appends a space to the
  // package so the right key's signature no longer matches.
  publish_manifest("9.0.0", "/files/norv-9.0.0", "package.bin.other.minisig");
  EXPECT_EQ(cycle(), "[norv] updates: The update was signed with another key.\n");
  server.route("/files/norv-9.0.0", 200, package + " ");
  publish_manifest("9.0.0", "/files/norv-9.0.0");
  EXPECT_EQ(cycle(), "[norv] updates: The update's signature doesn't match its contents.\n");
  EXPECT_FALSE(updates.pending);
  EXPECT_TRUE(seen.notifications.empty());
  EXPECT_TRUE(seen.tray.empty());
}

TEST_F(UpdateCycle, BrokenManifestOrEndpointIsLogged) {
  server.route("/desktop/latest.json", 500, "oops");
  EXPECT_EQ(cycle(), "[norv] updates: " + settings.endpoint + " answered with status 500.\n");
  // A lone "{" does not parse as a JSON object.
  server.route("/desktop/latest.json", 200, "{");
  EXPECT_EQ(cycle(), "[norv] updates: The update manifest isn't a JSON object.\n");
  EXPECT_FALSE(updates.pending);
}

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/norv-restart-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Waits for a child with a time limit; kills it when the limit passes.
int wait_for(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateInstall, ReplacesTheProgramAndRestartsItWithTheSameArguments) {
  TempDir dir;
  auto program = dir.path / "norv";
  { std::ofstream(program) << "#!/bin/sh\necho old > \"$(dirname \"$0\")/ran\"\n"; }
  std::filesystem::permissions(program, std::filesystem::perms(0755));

  // The new program records that it ran, its arguments, whether descriptor $2 leaked, and
  // which of the old run's variables it got.
  std::string next =
      "#!/bin/sh\n"
      "out=\"$(dirname \"$0\")/ran\"\n"
      "printf 'new\\n%s\\n%s\\n' \"$1\" \"$2\" > \"$out\"\n"
      "if [ -e /proc/$$/fd/$3 ]; then echo leaked >> \"$out\"; else echo clean >> \"$out\"; fi\n"
      "echo \"${NORV_TEST_RESTART_USERS-unset} ${NORV_TEST_RESTART_OWN-unset}\" >> \"$out\"\n";
  Updates updates;
  // Fields are version 9.0.0, url "u" and signature "s"; the bytes are the new script above.
  updates.pending = PendingUpdate{UpdateRelease{"9.0.0", {}, {}, "u", "s"},
                                  std::vector<uint8_t>(next.begin(), next.end())};

  // A successful restart replaces the process image, so the install runs in a child and the test
  // process survives to check the results.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child stands in for the running program: an open descriptor it never marked
    // close-on-exec, its own arguments, then the install from the tray.
    int leaky = ::open("/dev/null", O_RDONLY);
    std::string fd = std::to_string(leaky);
    std::string arg0 = "norv", arg1 = "--flag", arg2 = "two words";
    // The new script sees $1 "--flag", $2 "two words" as one argument, and $3 the descriptor
    // number.
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), fd.data(), nullptr};
    const std::vector<std::string> arguments(argv, argv + 4);
    // The new run starts from the environment the old one was started with, not with
    // what the old one set for itself.
    ::setenv("NORV_TEST_RESTART_USERS", "kept", 1);
    // Set only through set_own_variable, so the expected "kept unset" shows the restart drops it
    // while keeping the setenv value.
    set_own_variable("NORV_TEST_RESTART_OWN", "1");
    UpdateHooks hooks;
    // If the exec succeeds nothing after it runs; exit 99 means the exec failed and 98 that
    // install never called restart, and either fails the wait check below.
    hooks.restart = [&arguments](const std::filesystem::path& p) {
      (void)restart_program(p, arguments);
      ::_exit(99);  // only reached when the exec failed
    };
    install_pending_update(updates, hooks, program);
    ::_exit(98);
  }
  // Status 0 is the new script's last echo succeeding.
  ASSERT_EQ(wait_for(child, std::chrono::seconds(20)), 0);
  EXPECT_EQ(read_all(program), next);
  // Traced: "new", $1, $2, "clean" from the descriptor check, then "kept unset" from the variable
  // line.
  EXPECT_EQ(read_all(dir.path / "ran"), "new\n--flag\ntwo words\nclean\nkept unset\n");
}

TEST(UpdateInstall, RestartOfAMissingProgramReportsTheError) {
  // A missing program gives a failed Status carrying the OS text for ENOENT.
  Status result = restart_program("/nonexistent/norv", {"norv"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace norv
