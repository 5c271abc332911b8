// The list of cloud workspaces that the cloud web app reports through the workspaces
// action link: reading it, its limits and comparing it with the stored one. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace norv {

inline constexpr size_t MAX_CLOUD_WORKSPACES = 50;
inline constexpr size_t MAX_WORKSPACE_SLUG_BYTES = 64;
inline constexpr size_t MAX_WORKSPACE_NAME_CHARS = 80;

// The workspaces that `text` holds as one JSON array, each element an object with the
// string keys `slug` and `name` (other keys skipped) or an array of two strings, slug
// first; none when the text is anything else, any element is invalid, a key repeats or
// anything but JSON white space follows the array.
std::optional<std::vector<CloudWorkspace>> parse_cloud_workspaces(std::string_view text);

// Keeps the first 50 entries, then drops those with an empty slug, a slug over 64 bytes
// or a name over 80 characters (Unicode code points). Order is kept.
std::vector<CloudWorkspace> limit_cloud_workspaces(std::vector<CloudWorkspace> list);

bool has_workspace_slug(const std::vector<CloudWorkspace>& list, std::string_view slug);

// False only for the same length and, position by position, the same slug and name.
bool cloud_workspaces_differ(const std::vector<CloudWorkspace>& a,
                             const std::vector<CloudWorkspace>& b);

// The slug, when the window shows this computer and the settings list the slug.
std::optional<std::string> known_cloud_workspace(const std::optional<std::string>& slug,
                                                 bool is_this_computer, const Config& settings);

}  // namespace norv
