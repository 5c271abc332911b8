#include "tray/lending_texts.h"

#include <vector>

namespace norv {

// Builds the tray's status texts from lending facts, a call's start time and the shown screen
// JSON; each function depends only on its arguments, with the current time passed in.
std::string agent_summary(const LendingFacts& facts) {
  if (!facts.paired) return "Not lent";
  std::vector<std::string> parts;
  if (facts.folders > 0) {
    parts.push_back(std::to_string(facts.folders) + (facts.folders == 1 ? " folder" : " folders"));
  }
  if (facts.screen_on) parts.push_back("the screen");

  // The checks are ordered: not paired, then not running, then not connected. For example, when
  // the agent is not running and has 2 folders, the text is "Lending is off".
  if (!facts.running) return parts.empty() ? "Paired, nothing lent" : "Lending is off";
  if (!facts.connected) return "Connecting\u2026";
  if (parts.empty()) return "Connected, nothing lent";
  std::string joined = parts[0];
  // For 2 folders plus the screen, the text reads "Lending 2 folders and the screen".
  for (size_t i = 1; i < parts.size(); ++i) joined += " and " + parts[i];
  return "Lending " + joined;
}

std::optional<std::string> call_pill_text(
    std::optional<std::chrono::steady_clock::time_point> started,
    std::chrono::steady_clock::time_point now) {
  if (!started) return std::nullopt;
  // A start time later than now is clamped to zero. 75 seconds shows as "1:15" and 5 seconds as
  // "0:05"; minutes are never rolled into hours.
  long long seconds =
      now < *started ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
  long long minutes = seconds / 60;
  long long rest = seconds % 60;
  return "Recording your call \u00b7 " + std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") +
         std::to_string(rest);
}

std::string screen_bot_name(const Json& shown) {
  return string_member(shown, "bot").value_or("A bot");
}

// A missing or unknown state gives no pill; a missing bot name reads "A bot".
std::optional<std::string> screen_pill_text(const Json& shown) {
  std::optional<std::string> state = string_member(shown, "state");
  if (!state) return std::nullopt;
  const std::string& s = *state;
  if (s == "watching") return std::string("Someone in Norv is watching your screen");
  if (s == "acting") return screen_bot_name(shown) + " is using your " + DEVICE_WORD;
  if (s == "paused") return screen_bot_name(shown) + " paused: you're using your " + DEVICE_WORD;
  return std::nullopt;
}

}  // namespace norv
