// Starts tests/fixtures/fake_norv_service.py (Debian's python3 with aiohttp) on 127.0.0.1
// and talks to its control routes. The process ends when this object goes (its stdin
// closes, then SIGTERM, then SIGKILL); every wait here is bounded.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "net/http_client.h"

// environ is passed to posix_spawn, so python3 runs with the test's own environment.
extern char** environ;

namespace norv::testing {

class FakeService {
 public:
  // Spawns python3 with the fixture script and any extra_args, with one pipe feeding its stdin and
  // another carrying its stdout. Its first line must be "PORT <n>" and is read within 20 s, or
  // construction throws.
  explicit FakeService(const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", NORV_FIXTURES_DIR "/fake_norv_service.py"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // argv points into the strings held by args, which outlive the posix_spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child gets in[0] as stdin and out[1] as stdout and closes the parent's ends. As a
    // result, its stdin reaches end of file once the parent closes stdin_.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start python3");
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends. Otherwise reads on stdout_ would never see end of file
    // after the child exits, because the parent would still hold the write end.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    std::string line = read_line(std::chrono::seconds(20));
    if (!line.starts_with("PORT ")) throw std::runtime_error("fake service did not start: " + line);
    // substr(5) skips "PORT ", so "PORT 41234" gives 41234.
    port_ = std::stoi(line.substr(5));
    auto client = HttpClient::create(std::chrono::seconds(10));
    control_ = *client;
  }

  ~FakeService() { stop(); }

  // Ends the process now (a later request to it is refused).
  void stop() {
    // pid_ is reset to 0 once the process has been reaped, so the destructor's stop after an
    // explicit stop does nothing.
    if (pid_ <= 0) return;
    close(stdin_);
    close(stdout_);
    kill(pid_, SIGTERM);
    // SIGTERM gets up to 100 × 20 ms = 2 s to end the process before SIGKILL and a blocking wait.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  int port() const { return port_; }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  void route(const Json& reply) { control("POST", "/_route", reply); }
  Json requests() { return control("GET", "/_requests", nullptr); }
  void websocket(const Json& config) { control("POST", "/_ws", config); }
  Json websocket_log() { return control("GET", "/_ws_log", nullptr); }

  // Control requests go over plain HTTP: a service started with --cert is given its
  // WebSocket script up front (--ws-config) instead.
  Json control(const std::string& method, const std::string& path, const Json& body) {
    HttpRequest request{method, url() + path, {{"content-type", "application/json"}}, {}};
    if (!body.is_null()) request.body = body.dump();
    auto reply = control_->send(request);
    // A transport error or any status other than 200 throws, so a broken control route fails the
    // test instead of returning bad JSON.
    if (!reply || reply->status != 200) throw std::runtime_error("control request failed: " + path);
    return Json::parse(reply->body);
  }

 private:
  // Reads one byte at a time until a newline, without keeping it. If the deadline passes, the poll
  // fails or the read hits end of file, it returns whatever part of the line it has read so far.
  std::string read_line(std::chrono::milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The timeout is at least 1 ms, so a remainder that rounds to 0 does not turn into a poll
      // that returns at once.
      if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) break;
      char c;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  // pid_ is 0 while no process is running.
  pid_t pid_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::shared_ptr<HttpClient> control_;
};

}  // namespace norv::testing
