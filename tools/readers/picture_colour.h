// SPDX-License-Identifier: Apache-2.0
// The library's built-in colour path as the host sees it, and its inverse for pictures.
//
// The library white-balances every plane with fixed gains and applies a square-root gamma.
// Sensor data needs both; a picture (PNG, PPM) already holds display values, so it is first
// turned into the sensor values that the built-in path maps back to the picture's values.
// The tables come from the library's own queries, tarvo_default_white_balance and
// tarvo_default_gamma: a program linked to the library calls its functions; tarvo-host, which
// reaches the library only through dlopen, defines the two names itself and forwards them to
// the library it loaded (library_tables.h), before it reads any input.
#ifndef TARVO_HOST_PICTURE_COLOUR_H
#define TARVO_HOST_PICTURE_COLOUR_H

#include <cstdint>

#include "image.h"

namespace tarvo_host {

// White balance then gamma: the output value of a flat area of sensor value `sensor`.
uint8_t builtin_colour(int channel, uint8_t sensor);

// The sensor value whose built-in output is nearest to `display` (ties: the one whose
// balanced value is nearest to the inverse gamma of `display`).
uint8_t sensor_for_display(int channel, uint8_t display);

// Every pixel of a display-referred picture to sensor values, in place.
void picture_to_sensor(RgbImage& image);

}  // namespace tarvo_host

#endif  // TARVO_HOST_PICTURE_COLOUR_H
