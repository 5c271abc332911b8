/*
 * Builds the one-line lending summary from five facts, and fills those facts from the agent file
 * and from the Agent's running and connected state.
 */
#include "agent/lending_summary.h"

#include <vector>

namespace norv {

std::string agent_summary(const LendingFacts& facts) {
  if (!facts.paired) return "Not lent";
  std::vector<std::string> parts;
  if (facts.folders > 0) {
    parts.push_back(std::to_string(facts.folders) + (facts.folders == 1 ? " folder" : " folders"));
  }
  if (facts.screen_on) parts.push_back("the screen");

  // The order decides the text: not paired wins first, then a stopped agent, then one still
  // connecting; for example, paired with 2 folders but not running gives "Lending is off".
  if (!facts.running) return parts.empty() ? "Paired, nothing lent" : "Lending is off";
  if (!facts.connected) return "Connecting\u2026";
  if (parts.empty()) return "Connected, nothing lent";
  std::string joined = parts[0];
  // Two parts join as "2 folders and the screen"; a single part stands alone.
  for (size_t i = 1; i < parts.size(); ++i) joined += " and " + parts[i];
  return "Lending " + joined;
}

std::string agent_summary(const AgentFile& file, Agent& agent) {
  LendingFacts facts;
  facts.paired = file.token.has_value();
  facts.folders = file.folders.size();
  facts.screen_on = file.screen.on;
  facts.running = agent.running();
  facts.connected = agent.is_connected();
  return agent_summary(facts);
}

}  // namespace norv
