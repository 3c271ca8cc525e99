// SPDX-License-Identifier: Apache-2.0
// White-balance record of one colour plane, shared with the post-processing library.
#ifndef TARVO_POST_PROC_WHITE_BALANCE_H
#define TARVO_POST_PROC_WHITE_BALANCE_H

#include <cstdint>

namespace Tarvo {

// A sample v becomes min(((max(v - sub, 0) * gain) >> shift) + add, 255).
struct white_balance_params_t {
  uint8_t sub;
  uint8_t add;
  uint8_t gain;
  uint8_t shift;
};

}  // namespace Tarvo

#endif  // TARVO_POST_PROC_WHITE_BALANCE_H
