#include "net/loopback_gate.h"

#include <arpa/inet.h>

#include <memory>
#include <mutex>
#include <string>

namespace norv {
namespace {

struct GateCell {
  std::mutex mutex;
  std::shared_ptr<const LoopbackGate> gate;  // guarded by mutex
};

GateCell& cell() {
  static GateCell* the_cell = new GateCell();  // never destroyed: tasks may connect at exit
  return *the_cell;
}

}  // namespace

void set_loopback_gate(LoopbackGate gate) {
  auto shared = gate ? std::make_shared<const LoopbackGate>(std::move(gate)) : nullptr;
  std::lock_guard lock(cell().mutex);
  cell().gate = std::move(shared);
}

bool is_loopback_ip(std::string_view ip) {
  std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

Status check_loopback_connection(const ConnectionEnds& connection) {
  if (!is_loopback_ip(connection.peer_ip)) return {};
  std::shared_ptr<const LoopbackGate> gate;
  {
    std::lock_guard lock(cell().mutex);
    gate = cell().gate;
  }
  if (!gate) return {};
  return (*gate)(connection);
}

}  // namespace norv
