#include "updates/update_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace norv {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Download {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

// Returning less than was given ends the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const size_t bytes = size * count;
  if (bytes > download->max_bytes - download->body.size()) {
    download->too_large = true;
    return 0;
  }
  download->body.append(data, bytes);
  return bytes;
}

}  // namespace

std::string too_large_text(const std::string& url, std::size_t max_bytes) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  std::string bound = max_bytes >= MIB && max_bytes % MIB == 0
                          ? std::to_string(max_bytes / MIB) + " MiB"
                          : std::to_string(max_bytes) + " bytes";
  return "The download from " + url + " is larger than " + bound + " and was stopped.";
}

Result<std::string> fetch_into_memory(const std::string& url, std::string_view accept,
                                      const FetchLimits& limits) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return error("Couldn't start a download.");

  std::string header = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, header.c_str()), curl_slist_free_all);

  Download download;
  download.max_bytes = limits.max_bytes;
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &download);
  // A declared length over the bound ends the transfer before the body comes.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.total.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stalled.count()));

  CURLcode code = curl_easy_perform(c);
  if (download.too_large || code == CURLE_FILESIZE_EXCEEDED) return error(too_large_text(url, limits.max_bytes));
  if (code != CURLE_OK) {
    std::string why = message[0] ? message : curl_easy_strerror(code);
    return error("Couldn't download " + url + ": " + why);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    return error(url + " answered with status " + std::to_string(status) + ".");
  }
  return std::move(download.body);
}

}  // namespace norv
