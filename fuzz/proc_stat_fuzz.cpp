// /proc text the client reads to tell whose server it is: a process's stat line (whose
// name any local user chooses) and the socket tables. Oracles: a stat line built around
// any name gives back the fields it was built from; the socket tables never swallow a
// listener's or a connection's own line.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "local/port_owner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz_text(data, size);

  // A process name is up to 15 bytes of anything but NUL.
  std::string name(text.substr(0, 15));
  if (name.find('\0') == std::string::npos) {
    std::string line = "4242 (" + name +
                       ") S 17 4240 4240 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 3 0 " +
                       std::to_string(size) + " 1000 200 18446744073709551615\n";
    auto stat = norv::parse_process_stat(line);
    FUZZ_CHECK(stat.has_value());
    FUZZ_CHECK(stat->pid == 4242 && stat->state == 'S' && stat->ppid == 17 && stat->pgrp == 4240);
    FUZZ_CHECK(stat->start_time == size);
  }
  (void)norv::parse_process_stat(text);

  // Whatever comes before it, a listener's own line is found, and found last.
  std::string table = std::string(text) +
                      "\n   9: 0100007F:B8CE 00000000:0000 0A 00000000:00000000 00:00000000 "
                      "00000000  1000        0 77 1\n";
  auto listeners = norv::loopback_listeners(table, 47310);
  FUZZ_CHECK(!listeners.empty() && listeners.back() == (norv::ListeningSocket{77, 1000}));

  // And so is a connection's far end, in either table's form of 127.0.0.1.
  std::string connections = std::string(text) +
                            "\n   9: 0000000000000000FFFF00000100007F:B8CE "
                            "0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        "
                            "0 78 1\n";
  auto sockets = norv::tcp_sockets(connections);
  const norv::TcpConnection connection{*norv::socket_address("127.0.0.1", 40000),
                                       *norv::socket_address("::ffff:127.0.0.1", 47310)};
  FUZZ_CHECK(!sockets.empty() && sockets.back().inode == 78 &&
             sockets.back().local == connection.peer && sockets.back().remote == connection.local);
  FUZZ_CHECK(norv::far_end_owner({sockets.back()}, connection, 1000, {78}) ==
             norv::PortOwner::ours);
  return 0;
}
