// SPDX-License-Identifier: Apache-2.0
// The other engine of tarvo-host: the same frames through the library's whole-frame converter
// (tarvo_convert.h), resolved from the loaded library like app_entry.
#ifndef TARVO_HOST_FRAME_ENGINE_H
#define TARVO_HOST_FRAME_ENGINE_H

#include "host_driver.h"

namespace tarvo_host {

// Each stream gets its own converter (with `threads` threads, 0 for one per processor) on its
// own host thread and runs the frames; frame_ms holds the time of each run call. A stream
// whose converter is refused is left unconfigured, with the status in its error.
RunResult run_frames(const LoadedLibrary& lib, const RunParams& params, uint32_t threads);

}  // namespace tarvo_host

#endif  // TARVO_HOST_FRAME_ENGINE_H
