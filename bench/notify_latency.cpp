// How long a service event takes from the moment the server writes it on the WebSocket to
// the moment the live session calls the notification hook: a whole session (state request,
// then the event stream) against an in-process Beast server on 127.0.0.1, then the cost of
// handling one text frame alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "server/live_session.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int MESSAGES = 5000;

struct Shown {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> at;
};

// Answers the state request, then writes MESSAGES notify events one at a time, each once the
// previous one has reached the hook, and closes.
void serve(tcp::acceptor& acceptor, Shown& shown, std::vector<Clock::time_point>& sent) {
  for (;;) {
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket);
    socket.set_option(tcp::no_delay(true));  // no Nagle delay behind the handshake reply
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    if (!websocket::is_upgrade(request)) {
      http::response<http::string_body> reply{http::status::ok, request.version()};
      reply.set(http::field::content_type, "application/json");
      reply.body() = R"({"bots":[],"threads":[]})";
      reply.prepare_payload();
      http::write(socket, reply);
      continue;
    }
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(request);
    ws.text(true);
    for (int i = 0; i < MESSAGES; ++i) {
      std::string message = R"({"type":"notify","tag":")" + std::to_string(i) +
                            R"(","title":"Scout is asking first","body":"Open Norv to answer."})";
      sent.push_back(Clock::now());
      ws.write(net::buffer(message));
      std::unique_lock lock(shown.mutex);
      if (!shown.changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return static_cast<int>(shown.at.size()) > i; })) {
        std::fprintf(stderr, "the hook was not called within 5 s\n");
        break;
      }
    }
    ws.close(websocket::close_code::normal);
    return;
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void measure_session_latency() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());

  Shown shown;
  std::vector<Clock::time_point> sent;
  norv::ServerHooks hooks;
  hooks.main_window_cookies = [](const std::string&) -> std::optional<norv::MainWindowCookies> {
    std::vector<norv::WebCookie> cookies{{"norv_session", "bench", "127.0.0.1"}};
    return norv::MainWindowCookies{cookies, cookies};
  };
  hooks.show_notification = [&](const std::string&, const std::string&) {
    std::lock_guard lock(shown.mutex);
    shown.at.push_back(Clock::now());
    shown.changed.notify_all();
  };
  norv::Server server(*norv::HttpClient::create(), url, hooks);

  std::thread server_thread([&] { serve(acceptor, shown, sent); });
  std::string reason = norv::server_session(server);
  server_thread.join();

  size_t count = std::min(sent.size(), shown.at.size());
  std::vector<double> micros;
  for (size_t i = 0; i < count; ++i) {
    micros.push_back(std::chrono::duration<double, std::micro>(shown.at[i] - sent[i]).count());
  }
  if (micros.empty()) {
    std::printf("no message reached the hook (session: %s)\n", reason.c_str());
    return;
  }
  std::printf("WebSocket event -> notification hook, %zu messages (session ended: %s)\n", count,
              reason.c_str());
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
    norv::handle_server_text(server, R"({"type":"thread.upserted","thread":{"id":"t1","status":"needs_you"}})");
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
