#include "screen/screen_pill.h"

#include "manifest/identity.h"
#include "manifest/pill_payload.h"

namespace norv {

std::string screen_bot_name(const Json& shown) {
  if (shown.is_object()) {
    auto bot = shown.find("bot");
    if (bot != shown.end() && bot->is_string()) return bot->get<std::string>();
  }
  return "A bot";
}

std::optional<std::string> screen_pill_text(const Json& shown) {
  if (!shown.is_object()) return std::nullopt;
  auto state = shown.find("state");
  if (state == shown.end() || !state->is_string()) return std::nullopt;
  const auto& s = state->get_ref<const std::string&>();
  if (s == "watching") return std::string("Someone in Norv is watching your screen");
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
