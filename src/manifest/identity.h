// Who the client is: built-in constants, each defined in exactly one place.
#pragma once

#include <string_view>

namespace norv {

inline constexpr std::string_view PRODUCT_NAME = "Norv";
inline constexpr std::string_view APP_IDENTIFIER = "com.quorimtal.norv";
inline constexpr std::string_view APP_VERSION = NORV_VERSION;

// The word that fills the device placeholder of the user texts.
inline constexpr const char* DEVICE_WORD = "computer";

// The hosted cloud service: an https origin of exactly 20 characters, no trailing slash,
// compared with server addresses as exact text. Built in (cloud_url.cpp); only the tests'
// own build of the program (norv-test-cloud) has another value.
extern const std::string_view CLOUD_URL;

}  // namespace norv
