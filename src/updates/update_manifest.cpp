#include "updates/update_manifest.h"

#include "base/json.h"
#include "updates/semver.h"

namespace norv {
namespace {

std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<UpdateRelease> parse_update_manifest(std::string_view text, std::string_view platform) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return error("The update manifest isn't a JSON object.");
  const Json& manifest = *parsed;

  UpdateRelease release;
  auto version = optional_text(manifest, "version");
  if (!version || !parse_semver(*version)) {
    return error("The update manifest has no valid version.");
  }
  release.version = *version;
  release.notes = optional_text(manifest, "notes");
  release.pub_date = optional_text(manifest, "pub_date");

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return error("The update manifest lists no platforms.");
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return error("The update manifest has no package for " + std::string(platform) + ".");
  }
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || url->empty() || !signature || signature->empty()) {
    return error("The update manifest's " + std::string(platform) +
                 " entry needs a url and a signature.");
  }
  release.url = *url;
  release.signature = *signature;
  return release;
}

}  // namespace norv
