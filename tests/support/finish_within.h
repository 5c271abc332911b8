// A call that may block (a read of a FIFO that a fault opens blocking) run with a time
// limit, so the test fails within seconds instead of hanging the test binary.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace norv::testing {

// The result of `work` run on a thread of its own, or none when it is not back within
// `limit`. Then `unblock` is called to free it (it is given a second more); a thread that
// is still stuck is left behind, so the test fails but the binary goes on.
template <class T>
std::optional<T> finish_within(std::chrono::milliseconds limit, std::function<T()> work,
                               const std::function<void()>& unblock = {}) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> result;
    bool finished = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)] {
    T value = work();
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(value);
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (shared->done.wait_for(lock, limit, [&] { return shared->finished; })) return shared->result;
  lock.unlock();
  if (unblock) unblock();
  lock.lock();
  shared->done.wait_for(lock, std::chrono::seconds(1), [&] { return shared->finished; });
  return std::nullopt;
}

}  // namespace norv::testing
