/*
 * Checks that an address answers GET /health as a Norv server, then makes it the chosen place. The
 * network probe runs before any lock is taken. Only the settings save, the URL change and the
 * window hook run inside PlaceChoices::choose, so a slow or silent server never holds the places
 * lock, and the choice is counted like any other.
 */
#include "server/probe_server.h"

#include <algorithm>

#include "net/http_client.h"
#include "server/server_address.h"

namespace norv {

bool is_norv_health_reply(const std::optional<Json>& body) {
  if (!body || !body->is_object()) return false;
  auto ok = body->find("ok");
  return ok != body->end() && ok->is_boolean() && ok->get<bool>();
}

bool choose_server_in_config(Config& config, const std::string& address) {
  // Computed before config.server is overwritten: a first choice (no saved server) counts as a
  // change.
  bool changes = !config.server || *config.server != address;
  const std::optional<std::string>& old = config.server;
  if (old && *old != address && *old != THIS_COMPUTER_PLACE &&
      std::find(config.servers.begin(), config.servers.end(), *old) == config.servers.end()) {
    config.servers.push_back(*old);
  }
  // Removes every copy of the new address from the history, so the current server is never also
  // listed as a past one.
  std::erase(config.servers, address);
  config.server = address;
  return changes;
}

Result<Json> probe_server(Server& server, std::string_view address,
                          std::chrono::milliseconds health_time_limit) {
  Result<std::string> normalized = normalize_server_address(address);
  if (!normalized) return error(normalized.error());
  const std::string& url = *normalized;

  const std::string nothing_answered =
      "Nothing answered at " + url + ". Check the address and that the server is running.";
  Result<std::shared_ptr<HttpClient>> client = HttpClient::create(health_time_limit);
  if (!client) return error(nothing_answered);
  Result<HttpResponse> reply = (*client)->send(HttpRequest{"GET", url + "/health", {}, {}});
  if (!reply) return error(nothing_answered);
  std::optional<Json> body;
  // A body cut short stays none, and is_norv_health_reply rejects it.
  if (reply->body_complete) body = parse_json(reply->body);
  if (!is_norv_health_reply(body)) return error(url + " answered, but it isn't a Norv server");

  Status chosen = server.places.choose([&]() -> Status {
    bool place_changes = false;
    Status saved = edit_config([&](Config& config) {
      // The lambda reports whether the settings differ from this snapshot, for edit_config to act
      // on.
      Config before = config;
      place_changes = choose_server_in_config(config, url);
      return !(config == before);
    });
    if (!saved) return saved;
    server.url.set(url);
    // A changed place restarts the main window, and an unchanged one only shows it. A missing hook
    // counts as success.
    if (place_changes)
      return server.hooks.restart_main_window ? server.hooks.restart_main_window() : Status{};
    return server.hooks.open_main_window ? server.hooks.open_main_window() : Status{};
  });
  if (!chosen) return error(chosen.error());
  return Json{{"server", url}};
}

Result<Json> set_server_task(Server& server, const std::string& address) {
  return probe_server(server, address);
}

}  // namespace norv
