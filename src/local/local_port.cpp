#include "local/local_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "local/port_owner.h"

namespace norv {
namespace {

// Binds a listener on 127.0.0.1 (address reuse on, as a server would) and reads its port.
std::optional<uint16_t> bind_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  int on = 1;
  // Address reuse is set so that a probe binds the way the server itself would.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::optional<uint16_t> bound;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0) {
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      bound = ntohs(address.sin_port);
  }
  close(fd);
  return bound;
}

}  // namespace

uint16_t choose_local_port(std::optional<uint16_t> saved, const PortProbes& probes) {
  // A saved port that is taken falls through to the preferred range rather than failing.
  if (saved && *saved != 0 && probes.is_free(*saved)) return *saved;
  // A 32-bit counter cannot wrap at the upper bound, so this loop always ends; here it tries 47310
  // through 47359.
  for (uint32_t port = FIRST_PREFERRED_PORT; port <= LAST_PREFERRED_PORT; ++port) {
    if (probes.is_free(static_cast<uint16_t>(port))) return static_cast<uint16_t>(port);
  }
  if (auto assigned = probes.system_port(); assigned && *assigned != 0) return *assigned;
  // With nothing found, the first preferred port is returned even though it was seen taken.
  return FIRST_PREFERRED_PORT;
}

bool loopback_port_is_free(uint16_t port) {
  return bind_loopback(port).has_value() && loopback_listeners_on(port).empty();
}

std::optional<uint16_t> bind_any_loopback_port() { return bind_loopback(0); }

std::optional<uint16_t> loopback_system_port(const std::function<std::optional<uint16_t>()>& pick) {
  constexpr int TRIES = 8;
  for (int i = 0; i < TRIES; ++i) {
    std::optional<uint16_t> port = pick();
    // A failed pick is returned at once as none; only a port that some listener holds is tried
    // again.
    if (!port || loopback_listeners_on(*port).empty()) return port;
  }
  return std::nullopt;
}

PortProbes loopback_port_probes() {
  return {loopback_port_is_free, [] { return loopback_system_port(); }};
}

}  // namespace norv
