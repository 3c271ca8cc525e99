// SPDX-License-Identifier: Apache-2.0
// A ring of fixed-size lines in one aligned allocation. Line i lives in slot i & (num_lines - 1),
// so writing line i overwrites line i - num_lines.
#ifndef TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_LINE_BUFFER_H
#define TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_LINE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "utils/aligned_buffer.h"
#include "utils/numeric_utils.h"

namespace Tarvo {

template <typename T>
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  // Fresh storage for num_lines lines of linesize elements, aligned to alignment. num_lines must
  // be a power of two and linesize a multiple of alignment. 0 on success; on failure 1 (bad
  // geometry) or 2 (the size does not fit or the allocation failed), and the previous storage and
  // geometry stay.
  int resize(int linesize, int num_lines, size_t alignment) {
    if (linesize <= 0 || num_lines <= 0) return 1;
    if (alignment == 0 || !is_pow2(num_lines) || static_cast<size_t>(linesize) % alignment != 0) {
      return 1;
    }
    // The product is formed in 64 bits: on a 32-bit target it can exceed size_t.
    const uint64_t size = static_cast<uint64_t>(linesize) * static_cast<uint64_t>(num_lines);
    if (size > std::numeric_limits<size_t>::max()) return 2;
    if (buf_.resize(static_cast<size_t>(size), alignment) != 0) return 2;
    linesize_ = linesize;
    num_lines_ = num_lines;
    return 0;
  }

  // Frees the storage; the geometry stays.
  void clear() { buf_.clear(); }

  T* operator[](int index) const {
    return buf_.get() + static_cast<size_t>(index & (num_lines_ - 1)) * linesize_;
  }

  // Start of the storage; null when there is none.
  T* data() const { return buf_.get(); }
  int num_lines() const { return num_lines_; }
  int linesize() const { return linesize_; }

 private:
  AlignedBuffer<T> buf_;
  int linesize_ = 0;
  int num_lines_ = 0;
};

}  // namespace Tarvo

#endif  // TARVO_LINE_SCALERS_BAYER_TO_RGB_PLANAR_LINE_BUFFER_H
