// Starts the one fake service (tests/fixtures/fake_service/service.py, Debian's python3 with
// aiohttp) on 127.0.0.1 as a child process and talks to its control routes (described at
// the top of that file). The process ends when this object goes; every wait is bounded.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "child_process.h"
#include "net/http_client.h"
#include "test_paths.h"

namespace norv::testing {

class FakeService {
 public:
  explicit FakeService(const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     fixtures_dir() + "/fake_service/service.py"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    process_.emplace(args);
    std::string line = process_->read_line(std::chrono::seconds(20));
    if (!line.starts_with("PORT ")) throw std::runtime_error("fake service did not start: " + line);
    port_ = std::stoi(line.substr(5));
    control_ = *HttpClient::create(std::chrono::seconds(10));
  }

  // Ends the process now (a later request to it is refused).
  void stop() { process_.reset(); }

  int port() const { return port_; }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  // Answers `path` (any method unless "method" is given) as `reply` says from now on.
  void route(const Json& reply) { control("POST", "/_route", reply); }
  void route(const std::string& path, int status, const std::string& body) {
    route({{"path", path}, {"status", status}, {"body", body}});
  }
  // Every request the client made: [{"method", "path" (with query), "headers", "body"}].
  Json requests() { return control("GET", "/_requests", nullptr); }
  size_t count(const std::string& path) {
    size_t n = 0;
    for (const Json& r : requests()) n += r["path"] == path;
    return n;
  }
  void websocket(const Json& config) { control("POST", "/_ws", config); }
  Json websocket_log() { return control("GET", "/_ws_log", nullptr); }

  // Control requests go over plain HTTP: a service started with --cert is given its
  // WebSocket script up front (--ws-config) instead.
  Json control(const std::string& method, const std::string& path, const Json& body) {
    HttpRequest request{method, url() + path, {{"content-type", "application/json"}}, {}};
    if (!body.is_null()) request.body = body.dump();
    auto reply = control_->send(request);
    if (!reply || reply->status != 200) throw std::runtime_error("control request failed: " + path);
    return Json::parse(reply->body);
  }

 private:
  std::optional<ChildProcess> process_;
  int port_ = 0;
  std::shared_ptr<HttpClient> control_;
};

}  // namespace norv::testing
