// SPDX-License-Identifier: Apache-2.0
// Build identification of the library: build date and time and the build identifier, in a
// zero-terminated, read-only string of 82 bytes (zero-padded). Nothing in the library reads it.
#include "tarvo_export.h"

#ifndef TARVO_BUILD_ID
#define TARVO_BUILD_ID "dev"
#endif

#define TARVO_ENGG_TS "Tarvo " __DATE__ " " __TIME__ " " TARVO_BUILD_ID

static_assert(sizeof(TARVO_ENGG_TS) <= 82, "TARVO_BUILD_ID is too long for the build string");

extern "C" {
TARVO_API extern const char libtarvo_engg_ts[82];
const char libtarvo_engg_ts[82] = TARVO_ENGG_TS;
}
