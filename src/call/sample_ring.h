// The queue between one capture callback and the recorder: 16 kHz mono float samples.
// Lock `mutex` around every use of `samples`; a callback holds it for one block, the
// recorder for one take or one mix, never two rings at once.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace norv {

// A growable ring of float samples (no lock of its own). It allocates only when it has
// to grow, so a steady capture costs no allocation per block.
class FloatRing {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void push_back(float sample) {
    if (size_ == buffer_.size()) grow();
    buffer_[(head_ + size_) & (buffer_.size() - 1)] = sample;
    ++size_;
  }

  float front() const { return buffer_[head_]; }

  void pop_front() { drop_front(1); }

  // Removes the oldest `count` samples (all of them when there are fewer).
  void drop_front(std::size_t count);

  // Appends every sample, oldest first, to `out` and leaves the ring empty.
  void take_all(std::vector<float>& out);

 private:
  void grow();

  std::vector<float> buffer_;  // capacity is 0 or a power of two
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct SampleRing {
  std::mutex mutex;
  FloatRing samples;
};

using SharedSampleRing = std::shared_ptr<SampleRing>;

}  // namespace norv
