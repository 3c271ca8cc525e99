// SPDX-License-Identifier: Apache-2.0
// Build identification of the library: version, build date and time and the build identifier,
// in a zero-terminated, read-only string of 82 bytes (zero-padded). Nothing in the library reads
// it. The build sets TARVO_BUILD_DATE and TARVO_BUILD_TIME from SOURCE_DATE_EPOCH when that is
// given, so that two builds of the same source are the same bytes.
#include "tarvo_export.h"
#include "tarvo_version.h"

#ifndef TARVO_BUILD_ID
#define TARVO_BUILD_ID "dev"
#endif
#ifndef TARVO_BUILD_DATE
#define TARVO_BUILD_DATE __DATE__
#endif
#ifndef TARVO_BUILD_TIME
#define TARVO_BUILD_TIME __TIME__
#endif

#define TARVO_ENGG_TS \
  "Tarvo " TARVO_VERSION_STRING " " TARVO_BUILD_DATE " " TARVO_BUILD_TIME " " TARVO_BUILD_ID

static_assert(sizeof(TARVO_ENGG_TS) <= 82, "TARVO_BUILD_ID is too long for the build string");

extern "C" {
TARVO_API extern const char libtarvo_engg_ts[82];
const char libtarvo_engg_ts[82] = TARVO_ENGG_TS;
}
