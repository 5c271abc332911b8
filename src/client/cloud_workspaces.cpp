/*
 * Reads the workspaces list from JSON text, trims it to its limits and looks slugs up in it.
 * parse_cloud_workspaces refuses the whole list when any one element fails read_workspace, while
 * limit_cloud_workspaces only drops entries, so a list is parsed first and then limited.
 */
#include "client/cloud_workspaces.h"

#include "base/json.h"

namespace norv {
namespace {

// A two-string array maps position 0 to the slug and 1 to the name; an array of three, or one
// holding a number, is refused.
std::optional<CloudWorkspace> read_workspace(const Json& element) {
  if (element.is_array()) {
    if (element.size() != 2 || !element[0].is_string() || !element[1].is_string())
      return std::nullopt;
    return CloudWorkspace{element[0].get<std::string>(), element[1].get<std::string>()};
  }
  std::optional<std::string> slug = string_member(element, "slug");
  std::optional<std::string> name = string_member(element, "name");
  if (!slug || !name) return std::nullopt;
  return CloudWorkspace{std::move(*slug), std::move(*name)};
}

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), one per code point: "é" is the
// two bytes 0xC3 0xA9 and counts as 1.
size_t code_points(std::string_view utf8) {
  size_t count = 0;
  for (char byte : utf8) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::optional<std::vector<CloudWorkspace>> parse_cloud_workspaces(std::string_view text) {
  // The strict reader refuses repeated keys and any text after the value.
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<CloudWorkspace> list;
  list.reserve(parsed->size());
  for (const Json& element : *parsed) {
    auto workspace = read_workspace(element);
    if (!workspace) return std::nullopt;
    list.push_back(std::move(*workspace));
  }
  return list;
}

std::vector<CloudWorkspace> limit_cloud_workspaces(std::vector<CloudWorkspace> list) {
  // Truncation comes before filtering, so 60 entries with 5 invalid among the first 50 leave 45,
  // not 50.
  if (list.size() > MAX_CLOUD_WORKSPACES) list.resize(MAX_CLOUD_WORKSPACES);
  std::erase_if(list, [](const CloudWorkspace& w) {
    return w.slug.empty() || w.slug.size() > MAX_WORKSPACE_SLUG_BYTES ||
           code_points(w.name) > MAX_WORKSPACE_NAME_CHARS;
  });
  return list;
}

bool has_workspace_slug(const std::vector<CloudWorkspace>& list, std::string_view slug) {
  for (const auto& w : list)
    if (w.slug == slug) return true;
  return false;
}

bool cloud_workspaces_differ(const std::vector<CloudWorkspace>& a,
                             const std::vector<CloudWorkspace>& b) {
  return a != b;
}

std::optional<std::string> known_cloud_workspace(const std::optional<std::string>& slug,
                                                 bool is_this_computer, const Config& settings) {
  if (!slug || !is_this_computer || !has_workspace_slug(settings.cloud_workspaces, *slug))
    return std::nullopt;
  return slug;
}

}  // namespace norv
