/*
 * Keeps one process-wide gate behind a mutex. Setting the gate swaps in a shared copy, and a check
 * copies the pointer under the lock and then calls the gate outside it, so a slow gate never holds
 * up a replacement.
 */
#include "net/loopback_gate.h"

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

Status check_loopback_connection(const ConnectionEnds& connection) {
  // A peer that is not loopback passes without taking the lock.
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
