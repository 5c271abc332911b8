#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_head.h"
#include "net/loopback_gate.h"
#include "net/loopback_proxy.h"

namespace norv {
namespace {

// curl_global_init is not safe to race with anything else in libcurl, so it runs once,
// before the first client exists.
CURLcode global_init_result() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

struct Transfer {
  std::string body;
  size_t max_body_bytes = 0;
  HttpHeadReader head;
  bool too_large = false;
  // When set, the body goes here instead of into `body`.
  const HttpBodySink* sink = nullptr;
  size_t received = 0;
  const HttpBodySource* source = nullptr;
  std::uint64_t sent = 0;
  std::string refused;  // why the loopback gate refused the connection
};

// Returning less than was handed over makes libcurl end the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (bytes > transfer->max_body_bytes - transfer->received) {
    transfer->too_large = true;
    return 0;
  }
  transfer->received += bytes;
  if (!transfer->sink) {
    transfer->body.append(data, bytes);
  } else if (!(*transfer->sink)(transfer->head.status(), std::string_view(data, bytes))) {
    return 0;
  }
  return bytes;
}

size_t on_upload(char* into, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::uint64_t left = transfer->source->size - transfer->sent;
  size_t capacity = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
  if (capacity == 0) return 0;
  std::optional<size_t> n = transfer->source->read(transfer->sent, into, capacity);
  // A source that ends early cannot fill the declared length either.
  if (!n || *n == 0 || *n > capacity) return CURL_READFUNC_ABORT;
  transfer->sent += *n;
  return *n;
}

int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<std::uint64_t>(offset) > transfer->source->size) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  transfer->sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool names_header(const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view wanted) {
  for (const auto& [name, value] : headers) {
    if (name.size() != wanted.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = (static_cast<unsigned char>(name[i]) | 0x20) == static_cast<unsigned char>(wanted[i]);
    }
    if (same) return true;
  }
  return false;
}

long whole_seconds(std::chrono::milliseconds limit) {
  return static_cast<long>((limit.count() + 999) / 1000);
}

// Runs once the connection is made (or reused) and before the request is sent.
int on_connected(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
  auto* transfer = static_cast<Transfer*>(user);
  Status allowed = check_loopback_connection(
      {local_ip, static_cast<uint16_t>(local_port), peer_ip, static_cast<uint16_t>(peer_port)});
  if (allowed) return CURL_PREREQFUNC_OK;
  transfer->refused = allowed.error();
  return CURL_PREREQFUNC_ABORT;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->head.feed(std::string_view(data, size * count));
  return size * count;
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string body_too_large_text(size_t max_body_bytes) {
  constexpr size_t MIB = size_t{1} << 20;
  std::string size = max_body_bytes % MIB == 0 && max_body_bytes > 0
                         ? std::to_string(max_body_bytes / MIB) + " MiB"
                         : std::to_string(max_body_bytes) + " bytes";
  return "The answer is larger than " + size + ", so it was not read to the end.";
}

// The connection cache, name lookups and TLS sessions are shared between the requests
// of one client, each kind under its own lock.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(std::chrono::milliseconds time_limit) {
  HttpClientOptions options;
  options.time_limit = time_limit;
  return create(std::move(options));
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  if (CURLcode rc = global_init_result(); rc != CURLE_OK) {
    return error(std::string("The HTTP client couldn't start: ") + curl_easy_strerror(rc));
  }
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return error("The HTTP client couldn't start: out of memory");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(shared)));
}

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)),
      shared_(std::move(shared)),
      no_proxy_(curl_no_proxy(user_no_proxy())) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  return perform(request, nullptr, nullptr);
}

Result<HttpResponse> HttpClient::send_streaming(const HttpRequest& request,
                                                const HttpBodySink& sink,
                                                const HttpBodySource* source) const {
  return perform(request, &sink, source);
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request, const HttpBodySink* sink,
                                         const HttpBodySource* source) const {
  if (!is_valid_header_name(request.method)) return error("the method isn't a valid token");
  // A header name or value with a line break in it would write a header of its own.
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
      curl_slist_free_all(headers);
      return error("the header " + name + " has a character that isn't allowed there");
    }
    // "name;" is libcurl's way to send a header with an empty value.
    headers =
        curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  if (!names_header(request.headers, "accept")) {
    if (!is_valid_header_value(options_.accept)) {
      curl_slist_free_all(headers);
      return error("the header Accept has a character that isn't allowed there");
    }
    headers = curl_slist_append(headers, ("Accept: " + options_.accept).c_str());
  }
  // Without this, libcurl waits for a "100 Continue" before sending a large body.
  headers = curl_slist_append(headers, "Expect:");

  CURL* easy = curl_easy_init();
  if (!easy) {
    curl_slist_free_all(headers);
    return error("out of memory");
  }
  Transfer transfer;
  transfer.max_body_bytes = options_.max_body_bytes;
  transfer.sink = sink;
  transfer.source = source;
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl reads an IPv6 address in the list as a name: a request to this computer is
  // kept off the proxy by the same rule as the web views', whatever form its host takes.
  curl_easy_setopt(easy, CURLOPT_NOPROXY,
                   url_reaches_this_computer(request.url) ? "*" : no_proxy_.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.time_limit.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_time_limit.count()));
  if (options_.stall_time_limit.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, whole_seconds(options_.stall_time_limit));
  }
  // A declared length past the bound ends the transfer before the body comes.
  if (options_.max_body_bytes <= static_cast<size_t>(std::numeric_limits<curl_off_t>::max())) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.max_body_bytes));
  }
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  if (source) {
    // Read while it is sent; the declared length makes it no chunked upload.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source->size));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &on_upload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &on_upload_seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
    if (request.method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body || request.method == "POST") {
    // libcurl reads the body from this memory during perform; it is not copied.
    const char* data = request.body ? request.body->data() : "";
    size_t size = request.body ? request.body->size() : 0;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
    if (request.method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);

  if (!transfer.refused.empty()) return error(std::move(transfer.refused));
  if (rc == CURLE_OK) return HttpResponse{status, std::move(transfer.body), true, {}};
  if (transfer.too_large || (rc == CURLE_FILESIZE_EXCEEDED && transfer.head.status() != 0)) {
    return HttpResponse{transfer.head.status(), std::move(transfer.body), false,
                        body_too_large_text(options_.max_body_bytes)};
  }
  std::string why = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  // The head arrived but the body did not finish: the caller still gets the status.
  if (transfer.head.head_done()) {
    return HttpResponse{transfer.head.status(), std::move(transfer.body), false, std::move(why)};
  }
  return error(std::move(why));
}

}  // namespace norv
