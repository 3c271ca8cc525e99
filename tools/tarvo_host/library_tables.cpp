// SPDX-License-Identifier: Apache-2.0
#include "library_tables.h"

#include <cstdlib>

#include "host_driver.h"
#include "tarvo_convert.h"

namespace tarvo_host {

namespace {

decltype(&tarvo_default_white_balance) g_white_balance = nullptr;
decltype(&tarvo_default_gamma) g_gamma = nullptr;

}  // namespace

bool use_library_tables(void* handle, std::string& err) {
  if (!resolve(handle, "tarvo_default_white_balance", g_white_balance) ||
      !resolve(handle, "tarvo_default_gamma", g_gamma)) {
    err = "the library has no tarvo_default_white_balance or tarvo_default_gamma";
    return false;
  }
  return true;
}

}  // namespace tarvo_host

// The readers call these before any stream starts, once main() has loaded the library; a call
// before that is a fault of the command, not of the input.
extern "C" void tarvo_default_white_balance(tarvo_white_balance_t wb[3]) {
  if (tarvo_host::g_white_balance == nullptr) std::abort();
  tarvo_host::g_white_balance(wb);
}

extern "C" void tarvo_default_gamma(uint8_t gamma[768]) {
  if (tarvo_host::g_gamma == nullptr) std::abort();
  tarvo_host::g_gamma(gamma);
}
