// A tiny HTTP/1.1 server on 127.0.0.1 for tests: serves fixed answers by path, one
// connection at a time, and records each request's path and Accept header.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norv::testing_support {

class LocalHttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  struct Request {
    std::string path;
    std::string accept;
  };

  // Port 0, left by the value-initialised address, lets the system pick a free loopback port, and
  // `getsockname` reads the chosen one back. The `listener_ < 0` test short-circuits, so bind is
  // never tried on a failed socket.
  LocalHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("test server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts last, once `port_` and the listener are ready. `serve` reads only those
    // and the guarded maps.
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalHttpServer() {
    // `serve` checks `stop_` at least every 50 ms. `join` can also wait for a request in progress,
    // up to its 5 s receive limit.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void set(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[path] = Answer{status, std::move(body)};
  }

  // Returns a copy taken under the lock, so callers never race the serving thread.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  size_t count(const std::string& path) const {
    size_t n = 0;
    // A `bool` adds as 0 or 1, so this counts the recorded requests whose path matches exactly,
    // query string included.
    for (const auto& r : requests()) n += r.path == path;
    return n;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // A short poll keeps the loop from blocking in `accept`, so a stop is seen within 50 ms even
      // with no clients.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Each connection is answered and closed before the next is accepted.
      answer(fd);
      ::close(fd);
    }
  }

  void answer(int fd) {
    // The 5 s receive timeout keeps a silent client from holding the only serving thread forever.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buf[4096];
    // Only the head is read, up to the blank line; any body is ignored. A close or timeout before
    // the blank line drops the connection unanswered and unrecorded.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    Request request;
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    // For "GET /a?b HTTP/1.1", sp1 is 3 and sp2 is 8, giving substr(4, 4) = "/a?b", the path with
    // its query.
    request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    // The loop starts at the end of the request line. Each pass takes the text between two CRLFs,
    // and the blank line ends it, because the last header's CRLF is followed by the final one.
    for (size_t at = head.find("\r\n"); at != std::string::npos;) {
      size_t end = head.find("\r\n", at + 2);
      if (end == std::string::npos) break;
      std::string line = head.substr(at + 2, end - at - 2);
      std::string lower = line;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The header name is matched without regard to case, and the value keeps its case with
      // leading spaces trimmed. A later Accept line replaces an earlier one.
      if (lower.rfind("accept:", 0) == 0) {
        request.accept = line.substr(7);
        request.accept.erase(0, request.accept.find_first_not_of(' '));
      }
      at = end;
    }
    // Paths with no answer set get 404 "not here", yet they are still recorded.
    Answer a{404, "not here"};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (auto it = answers_.find(request.path); it != answers_.end()) a = it->second;
    }
    // `Connection: close` with an exact Content-Length tells the client the reply is complete when
    // the socket closes.
    std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " Answer\r\nContent-Length: " +
                        std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
    for (size_t sent = 0; sent < reply.size();) {
      // The loop resends what is left after a partial send. `MSG_NOSIGNAL` turns a write to a
      // closed peer into an error instead of SIGPIPE.
      ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // `mutable` lets the const `requests()` lock it. It guards `answers_` and `requests_`, which
  // both the test thread and the serving thread touch.
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<Request> requests_;
};

}  // namespace norv::testing_support
