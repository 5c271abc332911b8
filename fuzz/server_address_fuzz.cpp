// The server-address normaliser: its result is a bare http(s) origin, and normalising
// it again changes nothing. The live session's address built from it is a valid
// WebSocket address on the same host and port.
#include <cstdint>

#include "base/url.h"
#include "fuzz_check.h"
#include "net/websocket_client.h"
#include "server/live_session.h"
#include "server/server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto address = norv::normalize_server_address(fuzz_text(data, size));
  if (!address) return 0;
  auto again = norv::normalize_server_address(*address);
  FUZZ_CHECK(again.ok() && *again == *address);

  auto url = norv::Url::parse(*address);
  FUZZ_CHECK(url.ok());
  FUZZ_CHECK(url->scheme() == "http" || url->scheme() == "https");
  FUZZ_CHECK(url->origin() == *address);
  FUZZ_CHECK(url->href() == *address + "/");
  FUZZ_CHECK(url->username().empty() && url->password().empty());
  FUZZ_CHECK(!url->query() && !url->fragment());

  // Port 0 is a valid URL port that nothing listens on; the WebSocket address refuses it.
  if (url->port() == 0) return 0;
  auto socket = norv::parse_websocket_url(norv::event_stream_url(*address));
  FUZZ_CHECK(socket.ok());
  FUZZ_CHECK(socket->secure == (url->scheme() == "https"));
  FUZZ_CHECK(socket->host == *url->host());
  FUZZ_CHECK(socket->port == url->port().value_or(socket->secure ? 443 : 80));
  FUZZ_CHECK(socket->target == "/ws?client=desktop&system=linux");
  return 0;
}
