/*
 * Tabulates agent_summary over LendingFacts, whose five fields are given by position. Whenever the
 * first field is false the summary is "Not lent". With something lent, a false fourth field means
 * lending is off. With the fourth field true, a false fifth field means still connecting.
 */
#include "agent/lending_summary.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(AgentSummary, Table) {
  struct Case {
    LendingFacts facts;
    const char* summary;
  };
  const Case cases[] = {
      {{false, 3, true, true, true}, "Not lent"},
      {{true, 0, false, false, false}, "Paired, nothing lent"},
      {{true, 1, true, false, false}, "Lending is off"},
      {{true, 0, true, false, true}, "Lending is off"},
      {{true, 1, true, true, true}, "Lending 1 folder and the screen"},
      {{true, 2, false, true, true}, "Lending 2 folders"},
      {{true, 0, true, true, true}, "Lending the screen"},
      {{true, 0, false, true, true}, "Connected, nothing lent"},
      {{true, 1, true, true, false}, "Connecting\u2026"},
      {{true, 0, false, true, false}, "Connecting\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_summary(c.facts), c.summary) << c.summary;
}

}  // namespace
}  // namespace norv
