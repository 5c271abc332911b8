// The updater's built-in settings: where the signed update manifest lives and the key
// whose private half signs every package. Fixed at build time.
#pragma once

#include <string_view>

namespace norv {

inline constexpr std::string_view UPDATE_ENDPOINT = "https://app.norv.dev/desktop/latest.json";

// Base64 of the minisign public-key file (comment line and key line), key id E74FE682AF0A1746.
inline constexpr std::string_view UPDATER_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTc0RkU2ODJBRjBBMTc0NgpSV1JHRndxdmd1"
    "WlA1MjQzVXQvTzhWeitRVnV3cHVjbkFmRUR2SDBpRzlEa2JxSkk4RXAzVlFLWgo=";
static_assert(UPDATER_PUBLIC_KEY.size() == 152);

// Which entry of the manifest's "platforms" this build installs.
inline constexpr std::string_view UPDATE_PLATFORM = "linux-x86_64";

}  // namespace norv
