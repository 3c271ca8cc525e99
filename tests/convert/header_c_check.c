/* SPDX-License-Identifier: Apache-2.0 */
/* The converter's header is plain C: this file compiles it as C11 and uses each declaration. */
#include "tarvo_convert.h"

/* Drives the converter's C functions with a configuration that has no sizes and with a null
   converter, and returns 0 only when every result is the expected one, 1 otherwise. */
int tarvo_convert_header_c_check(void);

int tarvo_convert_header_c_check(void) {
  tarvo_converter_config_t config = {0};
  tarvo_white_balance_t wb[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  uint8_t gamma[768];
  tarvo_converter_t* converter = 0;
  char text[8];
  uint32_t mid_width = 0, mid_height = 0;
  uint8_t out[3];
  const tarvo_deep_frame_t deep = {out, 4, 10};
  tarvo_default_white_balance(wb);
  tarvo_default_gamma(gamma);
  /* Only the two tables are set: the BAD_SIZE results below rest on the other fields staying zero. */
  config.white_balance = wb;
  config.gamma = gamma;
  /* The checks run left to right, so the converter is known to be null before the later calls pass
     it and expect NULL_ARGUMENT. */
  return tarvo_converter_create(&config, &converter) == TARVO_STATUS_BAD_SIZE && converter == 0 &&
                 tarvo_converter_output_size(converter) == 0 &&
                 tarvo_converter_explain(&config, text, sizeof text) == TARVO_STATUS_BAD_SIZE &&
                 tarvo_intermediate_size(640, 480, 160, 120, &mid_width, &mid_height) ==
                     TARVO_STATUS_OK &&
                 mid_width == 160 && mid_height == 120 &&
                 tarvo_converter_run_deep(converter, &deep, 0, out, sizeof out) ==
                     TARVO_STATUS_NULL_ARGUMENT &&
                 tarvo_converter_explain_deep_run(converter, &deep, 0, out, sizeof out, text,
                                                  sizeof text) == TARVO_STATUS_NULL_ARGUMENT
             ? 0
             : 1;
}
