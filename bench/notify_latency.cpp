// How long a service event takes from the moment the fake service writes it on the WebSocket
// to the moment the live session calls the notification hook: a whole session (state
// request, then the event stream) against the tests' fake service on 127.0.0.1 (a child
// process; both sides stamp with CLOCK_MONOTONIC), then the cost of handling one text frame
// alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "fake_service.h"
#include "server/live_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spaced out so that each event is handled before the next one arrives.
constexpr int MESSAGES = 2000;
constexpr double INTERVAL_S = 0.002;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

double seconds_since_boot(Clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

void measure_session_latency() {
  norv::testing::FakeService service;
  service.route({{"path", "/api/state"}, {"body", R"({"bots":[],"threads":[]})"}});
  service.websocket(
      {{"script",
        norv::Json::array(
            {{{"send_series",
               R"({"type":"notify","tag":"{i}","title":"Scout is asking first","body":"Open Norv to answer."})"},
              {"count", MESSAGES},
              {"interval", INTERVAL_S}},
             {{"close", true}}})}});

  std::mutex mutex;
  std::vector<Clock::time_point> shown;
  norv::ServerHooks hooks;
  hooks.main_window_cookies = [](const std::string&, norv::CookieScope) {
    return norv::Result<std::vector<norv::WebCookie>>(
        std::vector<norv::WebCookie>{{"norv_session", "bench", "127.0.0.1"}});
  };
  hooks.show_notification = [&](const std::string&, const std::string&) {
    std::lock_guard lock(mutex);
    shown.push_back(Clock::now());
  };
  norv::Server server(*norv::HttpClient::create(), service.url(), hooks);
  std::string reason = norv::server_session(server);

  norv::Json sent = service.websocket_log()["sent_at"];
  std::lock_guard lock(mutex);
  size_t count = std::min(sent.size(), shown.size());
  std::vector<double> micros;
  for (size_t i = 0; i < count; ++i) {
    micros.push_back((seconds_since_boot(shown[i]) - sent[i].get<double>()) * 1e6);
  }
  if (micros.empty()) {
    std::printf("no message reached the hook (session: %s)\n", reason.c_str());
    return;
  }
  std::printf("WebSocket event -> notification hook, %zu of %zu messages (session ended: %s)\n",
              count, sent.size(), reason.c_str());
  std::printf("  median %.1f us   p90 %.1f us   p99 %.1f us   max %.1f us\n",
              percentile(micros, 0.5), percentile(micros, 0.9), percentile(micros, 0.99),
              percentile(micros, 1.0));
}

// Parsing and applying one notify frame with a fresh tag (so each one is shown).
void BM_HandleNotifyFrame(benchmark::State& state) {
  norv::ServerHooks hooks;
  int shown = 0;
  hooks.show_notification = [&](const std::string&, const std::string&) { ++shown; };
  norv::Server server(*norv::HttpClient::create(), "http://x", hooks);
  long i = 0;
  for (auto _ : state) {
    std::string text = R"({"type":"notify","tag":")" + std::to_string(i++) +
                       R"(","title":"Scout is asking first","body":"Open Norv to answer."})";
    norv::handle_server_text(server, text);
  }
  benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_HandleNotifyFrame);

void BM_HandleThreadFrame(benchmark::State& state) {
  norv::Server server(*norv::HttpClient::create(), "http://x");
  for (auto _ : state) {
    norv::handle_server_text(
        server, R"({"type":"thread.upserted","thread":{"id":"t1","status":"needs_you"}})");
  }
}
BENCHMARK(BM_HandleThreadFrame);

}  // namespace

int main(int argc, char** argv) {
  measure_session_latency();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
