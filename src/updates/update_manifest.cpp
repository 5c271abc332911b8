/*
 * Parses the manifest strictly and requires an object with a "version" that parses as a semantic
 * version. It takes "notes" and "pub_date" when they are strings, then selects the object under
 * platforms[platform] and requires a non-empty "url" and "signature" from it. The version text is
 * kept exactly as given; it is only checked here.
 */
#include "updates/update_manifest.h"

#include "base/json.h"
#include "updates/semver.h"

namespace norv {

Result<UpdateRelease> parse_update_manifest(std::string_view text, std::string_view platform) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return error("The update manifest isn't a JSON object.");
  const Json& manifest = *parsed;

  UpdateRelease release;
  auto version = string_member(manifest, "version");
  // Checking the version here lets check_for_release dereference parse_semver of release.version
  // without a further test.
  if (!version || !parse_semver(*version)) {
    return error("The update manifest has no valid version.");
  }
  release.version = *version;
  release.notes = string_member(manifest, "notes");
  release.pub_date = string_member(manifest, "pub_date");

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return error("The update manifest lists no platforms.");
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return error("The update manifest has no package for " + std::string(platform) + ".");
  }
  auto url = string_member(*entry, "url");
  auto signature = string_member(*entry, "signature");
  // An empty string counts as missing, so an entry with "url": "" is an error.
  if (!url || url->empty() || !signature || signature->empty()) {
    return error("The update manifest's " + std::string(platform) +
                 " entry needs a url and a signature.");
  }
  release.url = *url;
  release.signature = *signature;
  return release;
}

}  // namespace norv
