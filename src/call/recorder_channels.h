// What the recorder thread hands to the rest of a recording: one start report on the
// start channel, then the audio parts on the chunk channel. Both channels are safe to use
// from any thread; each end is a move-only handle whose drop closes its side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norv {

// One recorded part: 16 kHz mono signed 16-bit little-endian PCM with no header, about
// 5 s long, never empty.
using AudioChunk = std::vector<std::uint8_t>;

// The recorder's one report: success with a warning when one side is missing, or the
// error text when neither the microphone nor the speaker opened.
using RecorderStart = Result<std::optional<std::string>>;

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  bool sender_alive = true;
  bool receiver_alive = true;
};

// Holds one side of a channel open; dropping it (or close) closes that side. A closed
// receiver side discards what was still queued.
template <class T, bool sender>
class Side {
 public:
  explicit Side(std::shared_ptr<Shared<T>> shared) : shared_(std::move(shared)) {}
  Side(Side&&) noexcept = default;
  Side& operator=(Side&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;
  ~Side() { close(); }

  void close() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      (sender ? shared_->sender_alive : shared_->receiver_alive) = false;
      if (!sender) shared_->items.clear();
    }
    shared_->changed.notify_all();
    shared_.reset();
  }

  Shared<T>* get() const { return shared_.get(); }

 private:
  std::shared_ptr<Shared<T>> shared_;
};

}  // namespace channel_detail

// The sending end of an unbounded channel: sending never blocks.
template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared)
      : side_(std::move(shared)) {}

  // False when the receiver is gone (or this end was closed); the item is then dropped.
  bool send(T item) {
    auto* shared = side_.get();
    if (!shared) return false;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->receiver_alive) return false;
      shared->items.push_back(std::move(item));
    }
    shared->changed.notify_one();
    return true;
  }

  void close() { side_.close(); }

 private:
  channel_detail::Side<T, true> side_;
};

// What a bounded wait on a channel found.
enum class ReceiveOutcome { item, closed, timed_out };

template <class T>
struct Received {
  ReceiveOutcome outcome;
  std::optional<T> item;  // set when outcome is `item`
};

// The receiving end: sees every item in order, then the end once the sender is dropped.
template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : side_(std::move(shared)) {}

  // Blocks for the next item; none once the sender is gone and all items were taken.
  std::optional<T> receive() { return std::move(wait(std::nullopt).item); }

  // Like receive, but gives up after `limit`.
  Received<T> receive_for(std::chrono::milliseconds limit) { return wait(limit); }

  void close() { side_.close(); }

 private:
  Received<T> wait(std::optional<std::chrono::milliseconds> limit) {
    auto* shared = side_.get();
    if (!shared) return {ReceiveOutcome::closed, std::nullopt};
    std::unique_lock lock(shared->mutex);
    auto ready = [&] { return !shared->items.empty() || !shared->sender_alive; };
    if (!limit) {
      shared->changed.wait(lock, ready);
    } else if (!shared->changed.wait_for(lock, *limit, ready)) {
      return {ReceiveOutcome::timed_out, std::nullopt};
    }
    if (shared->items.empty()) return {ReceiveOutcome::closed, std::nullopt};
    T item = std::move(shared->items.front());
    shared->items.pop_front();
    return {ReceiveOutcome::item, std::move(item)};
  }

  channel_detail::Side<T, false> side_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

// The start channel carries exactly one report: the recorder sends once and the starter
// waits once (it gets none when the recorder ended without reporting).
using StartSender = ChannelSender<RecorderStart>;
using StartReceiver = ChannelReceiver<RecorderStart>;
inline std::pair<StartSender, StartReceiver> make_start_channel() {
  return make_channel<RecorderStart>();
}

// The chunk channel: unbounded, one sender (the recorder) and one receiver (the upload).
using ChunkSender = ChannelSender<AudioChunk>;
using ChunkReceiver = ChannelReceiver<AudioChunk>;
inline std::pair<ChunkSender, ChunkReceiver> make_chunk_channel() {
  return make_channel<AudioChunk>();
}

}  // namespace norv
