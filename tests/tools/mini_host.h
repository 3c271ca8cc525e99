// SPDX-License-Identifier: Apache-2.0
// The smallest host that runs one frame through libtarvo.so in this process: the reference the
// command's output is compared with. It shares no code with the command's own driver.
#ifndef TARVO_TESTS_TOOLS_MINI_HOST_H
#define TARVO_TESTS_TOOLS_MINI_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "tarvo_if_app.h"

namespace tool_test {

// Runs `mosaic` (w x h, packed) once and returns the output buffer (3 bytes per pixel), or an
// empty vector with `err` set.
std::vector<uint8_t> run_library_once(const std::vector<uint8_t>& mosaic, uint32_t w, uint32_t h,
                                      tarvo_format_t order, uint32_t out_w, uint32_t out_h,
                                      tarvo_format_t out_format, uint32_t rotation,
                                      std::string& err);

}  // namespace tool_test

#endif  // TARVO_TESTS_TOOLS_MINI_HOST_H
