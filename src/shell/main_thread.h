// Handing work between threads: jobs for the GTK main thread and detached tasks.
#pragma once

#include <functional>
#include <string>

namespace norv {

// Queues `job` to run on the main thread (FIFO, one priority). Never waits; callable
// from any thread. Jobs posted before the main loop runs wait for it.
void post_main(std::function<void()> job);

// Runs `fn` on a detached thread of its own. Tasks may block (network, pipes, sleeps)
// but must never be waited for by the main thread.
void spawn_task(const std::string& name, std::function<void()> fn);

}  // namespace norv
