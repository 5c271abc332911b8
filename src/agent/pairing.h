// Pairing this computer with a server: a pairing link from the signed-in server, redeemed
// at the link's server for a token and a device id. Blocking (network): tasks only.
#pragma once

#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "base/result.h"
#include "server/server_state.h"

namespace norv {

// What a pairing link names: its server's origin and the code (the last path segment,
// unchanged). Pure; the server is not normalised yet.
struct PairingLink {
  std::string origin;
  std::string code;
};
Result<PairingLink> parse_pairing_link(std::string_view link);

// Redeems the link's code at its server (no session, a fresh HTTP client), saves the
// server, token and device id, and restarts the agent.
Status pair_with_link(Agent& agent, std::string_view link);

// Asks the signed-in server for a pairing link (POST /api/devices) and pairs with it.
Status pair_as_signed_in_user(Agent& agent, const Server& server);

// Pairs only when this computer is not paired with the current server yet; pairing with
// another server first clears the lent folders.
Status ensure_paired(Agent& agent, const Server& server);

}  // namespace norv
