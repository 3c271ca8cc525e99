// SPDX-License-Identifier: Apache-2.0
// Small integer helpers.
#ifndef TARVO_UTILS_NUMERIC_UTILS_H
#define TARVO_UTILS_NUMERIC_UTILS_H

// True when x is a power of two; callers pass positive values.
template <typename T>
bool is_pow2(T x) {
  return ((x - 1) & x) == 0;
}

// lo when v < lo, else the smaller of v and hi.
template <typename T>
const T clamp(const T v, const T lo, const T hi) {
  if (v < lo) return lo;
  return v < hi ? v : hi;
}

// The smallest power of two strictly greater than val (no decrement first: 4 gives 8).
// Values of 2^31 and above give 0.
template <typename T>
T round_up_pow2(T val) {
  T val_ = val;
  val_ |= val_ >> 1;
  val_ |= val_ >> 2;
  val_ |= val_ >> 4;
  val_ |= val_ >> 8;
  val_ |= val_ >> 16;
  return val_ + 1;
}

// x rounded up to a multiple of a, a power of two: (x + a - 1) with the low bits cleared.
template <typename T>
T align_up(T x, T a) {
  return (x + a - 1) & ~(a - 1);
}

#endif  // TARVO_UTILS_NUMERIC_UTILS_H
