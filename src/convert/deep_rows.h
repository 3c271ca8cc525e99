// SPDX-License-Identifier: Apache-2.0
// Deep samples to 8 bits, row by row: the one rule by which a sample of 9 to 16 bits becomes a
// byte. A sample v of `bits` bits keeps its top eight bits, and a value above the depth (stray
// high bits in a 16-bit container) counts as the largest one: min(v >> (bits - 8), 255), which
// equals min(v, 2^bits - 1) >> (bits - 8).
//
// The whole-frame converter reduces each line pair of a deep frame as it stages it, and the
// host tool's readers reduce deep dumps and 16-bit PGMs with the same kernel (they compile this
// file into their own library), so that a frame read by the tool and one converted from memory
// cannot differ.
#ifndef TARVO_CONVERT_DEEP_ROWS_H
#define TARVO_CONVERT_DEEP_ROWS_H

#include <cstddef>
#include <cstdint>

namespace Tarvo {

// n samples of 16 bits at src (2n bytes, any alignment; big-endian when big_endian, else
// little-endian) to n bytes at dst (any alignment): dst[i] = min(v_i >> shift, 255), shift 1
// to 8 (the caller checks it). Reads exactly src[0, 2n) and writes exactly dst[0, n); src and
// dst do not overlap.
typedef void (*deep_row_func_t)(const uint8_t* src, size_t n, uint32_t shift, bool big_endian,
                                uint8_t* dst);

// Code paths: 0 the 16-byte vector code (every machine), 1 AVX-512 (F, BW, VL, VBMI).
constexpr int kDeepRowPaths = 2;
// The kernel of one path, or null when that path is not built in, the processor lacks it or
// TARVO_ISA does not allow it (for the tests).
deep_row_func_t deep_row_path(int path);
// The widest path that runs here; chosen once.
deep_row_func_t deep_row_kernel();

}  // namespace Tarvo

#endif  // TARVO_CONVERT_DEEP_ROWS_H
