// What one agent output line costs the reader task: the prefix rules, the bounded log and
// the folded refresh. The main thread's share is at most one refresh per 100 ms however
// fast the lines come (see on_agent_line); the end-to-end flood test checks that whole.
#include <benchmark/benchmark.h>

#include "agent/agent_lines.h"
#include "agent/agent_process.h"

namespace norv {
namespace {

Agent& busy_agent() {
  static Agent* agent = [] {
    auto* a = new Agent();  // never destroyed, like the client's state
    // A main thread that has not run the queued refresh yet: later lines only replace it.
    a->hooks.post_main_after_delay = [](std::function<void()>) {};
    return a;
  }();
  return *agent;
}

void BM_OrdinaryLine(benchmark::State& state) {
  Agent& agent = busy_agent();
  for (auto _ : state) on_agent_line(agent, "Serving /home/user/Projects/site/index.html");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrdinaryLine);

void BM_ClassifyLine(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(classify_agent_line("Connected to https://norv.example"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyLine);

}  // namespace
}  // namespace norv

BENCHMARK_MAIN();
