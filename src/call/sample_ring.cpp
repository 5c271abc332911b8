/*
 * Implements the out-of-line parts of a float ring whose capacity is zero or a power of two, so
 * masking with capacity−1 wraps indices; take_all and grow both unroll it oldest first.
 */
#include "call/sample_ring.h"

#include <algorithm>

namespace norv {

void FloatRing::drop_front(std::size_t count) {
  count = std::min(count, size_);
  if (count == 0) return;
  // Masking stands in for a modulo: with capacity 16384 and head 16380, dropping 10 gives (16390 &
  // 16383) = 6.
  head_ = (head_ + count) & (buffer_.size() - 1);
  size_ -= count;
  if (size_ == 0) head_ = 0;
}

void FloatRing::take_all(std::vector<float>& out) {
  const std::size_t capacity = buffer_.size();
  const std::size_t first = std::min(size_, capacity - head_);
  const auto at = [&](std::size_t i) { return buffer_.begin() + static_cast<std::ptrdiff_t>(i); };
  out.insert(out.end(), at(head_), at(head_ + first));
  // This copies the wrapped part, and it is empty when the data did not wrap (size_ equals first).
  out.insert(out.end(), at(0), at(size_ - first));
  head_ = 0;
  size_ = 0;
}

void FloatRing::grow() {
  // 16 384 samples is about one second at 16 kHz; one take per 5 s needs ~80 000.
  std::vector<float> bigger(buffer_.empty() ? 16384 : buffer_.size() * 2);
  const std::size_t capacity = buffer_.size();
  for (std::size_t i = 0; i < size_; ++i) bigger[i] = buffer_[(head_ + i) & (capacity - 1)];
  buffer_.swap(bigger);
  head_ = 0;
}

}  // namespace norv
