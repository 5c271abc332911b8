/*
 * Turns the stored screen state into the pill's text and payload. The states watching, acting and
 * paused each have their own words. Any other state, idle included, or a missing state gives none,
 * so the pill hides.
 */
#include "screen/screen_pill.h"

#include "base/json.h"
#include "manifest/identity.h"
#include "manifest/pill_payload.h"

namespace norv {

std::string screen_bot_name(const Json& shown) {
  return string_member(shown, "bot").value_or("A bot");
}

std::optional<std::string> screen_pill_text(const Json& shown) {
  std::optional<std::string> state = string_member(shown, "state");
  if (!state) return std::nullopt;
  const std::string& s = *state;
  if (s == "watching") return std::string("Someone in Norv is watching your screen");
  // The acting and paused texts name the bot; the watching text does not.
  if (s == "acting") return screen_bot_name(shown) + " is using your " + DEVICE_WORD;
  if (s == "paused") return screen_bot_name(shown) + " paused: you're using your " + DEVICE_WORD;
  return std::nullopt;
}

std::optional<Json> screen_pill_payload(const Json& shown) {
  std::optional<std::string> text = screen_pill_text(shown);
  if (!text) return std::nullopt;
  return pill_payload(*text, text->find("paused") != std::string::npos);
}

}  // namespace norv
