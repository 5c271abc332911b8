/*
 * Builds the user's line for an unexpected status: status 7 prints as "007", then the reason
 * phrase.
 */
#include "manifest/answered_text.h"

#include <cstdio>

#include "base/http_reason.h"

namespace norv {

std::string answered_text(long status) {
  char code[24];  // room for any long
  std::snprintf(code, sizeof code, "%03ld", status);
  return std::string("Norv answered ") + code + " " + std::string(http_reason_phrase(status));
}

}  // namespace norv
