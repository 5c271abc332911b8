// A value behind its own mutex, taken only for the moment of a read, a write or a change
// that does not wait. Any thread.
#pragma once

#include <mutex>
#include <utility>

namespace norv {

// A value behind its own mutex.
template <class T>
class Locked {
 public:
  explicit Locked(T value = T{}) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    std::swap(value, value_);
    return value;
  }
  // Runs `change` under the lock; it must not wait for anything.
  template <class F>
  auto with(F&& change) {
    std::lock_guard lock(mutex_);
    return change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace norv
