/*
 * Builds the web app's list of places from the settings: this computer first, then each stored
 * server that is not on a loopback host, then the current server when it is not yet listed, then
 * the cloud address. A stored address counts as loopback only when it parses as a URL whose host
 * is "localhost", a 127.x.x.x dotted address or exactly ::1. An address that fails to parse is
 * therefore kept.
 */
#include "server/places.h"

#include <algorithm>

#include "base/url.h"
#include "base/url_host.h"
#include "manifest/identity.h"

namespace norv {
namespace {

// Dotted decimal with exactly four numbers of 0 to 255, no leading zeros: how an IP
// address reads when the URL parser left the host as it was (non-special schemes).
std::optional<uint32_t> parse_dotted_ipv4(std::string_view text) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t value = 0;
    // At most three digits are read, so value stays below 1000 and cannot overflow. For "1234",
    // the leftover "4" then fails the dot test or the end test.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
      value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
      ++digits;
    }
    // A lone "0" passes because digits is 1, while "01" or "00" fail the leading-zero test. A part
    // of 256 fails the range test.
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    text.remove_prefix(digits);
    address = address << 8 | value;
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

bool is_loopback_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (host == "localhost") return true;
  if (auto v4 = parse_dotted_ipv4(host)) return (*v4 >> 24) == 127;
  // Only hosts that contain a colon are tried as IPv6, so a plain name such as "example" falls
  // through to false.
  if (host.find(':') != std::string_view::npos) {
    static constexpr std::array<uint16_t, 8> LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 1};
    if (auto v6 = url_detail::parse_ipv6(host)) return *v6 == LOOPBACK;
  }
  return false;
}

// Addresses that do not parse, or have no host, are let through.
bool is_loopback_address(const std::string& address) {
  auto url = Url::parse(address);
  // An unparsable address, or one without a host, returns false (not loopback), so
  // next_remote_server keeps it.
  if (!url || !url->host()) return false;
  return is_loopback_host(*url->host());
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::optional<std::string> next_remote_server(const std::vector<std::string>& servers,
                                              size_t& position) {
  while (position < servers.size()) {
    // The position moves on before the test, so the address returned is not returned again on the
    // next call. After the last entry, position equals servers.size().
    const std::string& address = servers[position++];
    if (!is_loopback_address(address)) return address;
  }
  return std::nullopt;
}

Json places_json(const Config& config) {
  const auto is_current = [&](std::string_view id) {
    return config.server && *config.server == id;
  };

  Json places = Json::array();
  places.push_back({{"id", THIS_COMPUTER_PLACE},
                    {"kind", "computer"},
                    {"current", is_current(THIS_COMPUTER_PLACE)}});

  std::vector<std::string> addresses;
  size_t position = 0;
  while (auto address = next_remote_server(config.servers, position))
    addresses.push_back(std::move(*address));
  // The current server is listed even when it is on a loopback host.
  if (config.server && !config.server->empty() && *config.server != THIS_COMPUTER_PLACE &&
      !contains(addresses, *config.server))
    addresses.push_back(*config.server);
  // The cloud is appended last unless the history already holds it. Either way it is the only
  // entry that gets "workspaces".
  if (!contains(addresses, CLOUD_URL)) addresses.emplace_back(CLOUD_URL);

  for (const auto& address : addresses) {
    const bool cloud = address == CLOUD_URL;
    Json place = {
        {"id", address}, {"kind", cloud ? "cloud" : "server"}, {"current", is_current(address)}};
    if (cloud) {
      Json workspaces = Json::array();
      for (const auto& workspace : config.cloud_workspaces)
        workspaces.push_back({{"slug", workspace.slug}, {"name", workspace.name}});
      place["workspaces"] = std::move(workspaces);
    }
    places.push_back(std::move(place));
  }
  return places;
}

}  // namespace norv
