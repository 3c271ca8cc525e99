/* SPDX-License-Identifier: Apache-2.0 */
/* The public header must compile as plain C; its layout checks run here under the C rules. */
#include "tarvo_if_app.h"

size_t tarvo_c_sizeof_static_config_from_client(void) {
  return sizeof(tarvo_static_config_from_client_t);
}
size_t tarvo_c_offsetof_perf_votes_bus_bw(void) {
  return offsetof(tarvo_static_config_from_app_t, perf_votes.bus_bw);
}
size_t tarvo_c_sizeof_format(void) { return sizeof(tarvo_format_t); }
