/*
 * Turns a pairing link into a server origin and a code, then redeems the code over a fresh HTTP
 * client. The token and device id that come back are saved in the agent file before the agent is
 * started. pair_as_signed_in_user first asks the signed-in server for a link. ensure_paired skips
 * pairing when the saved server matches the current one apart from trailing slashes, and clears
 * the lent folders when the saved server differs.
 */
#include "agent/pairing.h"

#include "agent/agent_file.h"
#include "agent/agent_process.h"
#include "agent/lending_status.h"
#include "base/url.h"
#include "net/http_client.h"
#include "server/server_address.h"
#include "server/server_requests.h"

namespace norv {
namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Result<PairingLink> parse_pairing_link(std::string_view link) {
  auto url = Url::parse(link);
  if (!url) return error("That isn't a pairing link");
  if (url->has_opaque_path()) return error("That link has no code");
  std::string path = url->pathname();
  size_t slash = path.rfind('/');
  // The code is whatever follows the last slash of the path, so a path ending in a slash yields an
  // empty code and the error below.
  std::string code = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  if (code.empty()) return error("That link has no code");
  std::string origin = url->scheme() + "://" + url->host().value_or("");
  if (url->port()) origin += ":" + url->port_text();
  return PairingLink{origin, code};
}

Status pair_with_link(Agent& agent, std::string_view link) {
  auto parsed = parse_pairing_link(link);
  if (!parsed) return error(parsed.error());
  auto server = normalize_server_address(parsed->origin);
  if (!server) return error(server.error());

  // A client of its own: no session cookie, no origin header, no time limit.
  auto client = HttpClient::create(std::chrono::milliseconds(0));
  if (!client) return error(std::string(CANT_REACH_PREFIX) + client.error());
  HttpRequest request;
  request.method = "POST";
  request.url = *server + "/api/agent/pair";
  request.headers = {{"content-type", "application/json"}};
  request.body = to_compact_json(Json{{"code", parsed->code}});
  auto response = (*client)->send(request);
  if (!response) return error(std::string(CANT_REACH_PREFIX) + response.error());

  // A body that does not parse becomes null, so the token and error lookups below find nothing and
  // the generic failure is returned.
  Json answer = parse_json(response->body).value_or(Json(nullptr));
  std::optional<std::string> token = string_member(answer, "token");
  if (response->ok() && token) {
    AgentFile file = read_agent_file();
    file.server = *server;
    file.token = *token;
    file.device_id = string_member(answer, "deviceId");
    // The file is read again and only server, token and device id are changed, so the other saved
    // fields stay as read.
    if (Status written = write_agent_file(file); !written) return written;
    return start_agent(agent);
  }
  if (std::optional<std::string> failure = string_member(answer, "error")) return error(*failure);
  return error("Pairing failed");
}

Status pair_as_signed_in_user(Agent& agent, const Server& server) {
  auto answer = server_post(server, "/api/devices", Json{{"name", computer_name()}});
  if (!answer) return error(answer.error());
  std::optional<std::string> link = string_member(*answer, "link");
  if (!link) return error("The server didn't make a pairing code");
  return pair_with_link(agent, *link);
}

Status ensure_paired(Agent& agent, const Server& server) {
  std::optional<std::string> current = current_server(server);
  if (!current) return error("Sign in to Norv first.");
  AgentFile file = read_agent_file();
  bool same_server =
      file.server && without_trailing_slashes(*file.server) == without_trailing_slashes(*current);
  if (file.token && file.device_id && same_server) return {};
  if (file.server && !same_server) {
    // Folders lent to the old server are cleared before pairing with the new one, so they do not
    // carry over to it.
    AgentFile fresh = read_agent_file();
    fresh.folders.clear();
    if (Status written = write_agent_file(fresh); !written) return written;
  }
  return pair_as_signed_in_user(agent, server);
}

}  // namespace norv
