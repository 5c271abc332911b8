#include "server/server_address.h"

#include "base/text_trim.h"
#include "base/url.h"

namespace norv {

Result<std::string> normalize_server_address(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::string address(trimmed);
  if (address.find("://") == std::string::npos) address.insert(0, "http://");
  auto url = Url::parse(address);
  if (!url) return error("That isn't a web address");
  if (url->scheme() != "http" && url->scheme() != "https")
    return error("Use an http or https address");
  if (!url->host() || url->host()->empty()) return error("That address has no host");
  std::string canonical = url->scheme() + "://" + *url->host();
  if (url->port()) canonical += ":" + std::to_string(*url->port());
  return canonical;
}

}  // namespace norv
