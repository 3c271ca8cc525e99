// SPDX-License-Identifier: Apache-2.0
// Library entry points: app_entry (declared in tarvo_if_app.h) and the four host callbacks.
#ifndef TARVO_APP_H
#define TARVO_APP_H

#include <cstddef>
#include <cstdint>

#include "controller.h"
#include "tarvo_export.h"
#include "tarvo_if_app.h"
#include "utils/prefetch/l2_prefetch.h"

// Bytes of the library image that one pre-frame prefetch covers.
constexpr uint32_t kChunkAmnt = 4096;

static_assert(sizeof(Tarvo::Controller) <= UINT16_MAX, "one prefetch row covers the Controller");
// One row as wide as the Controller, with a stride of the same width.
constexpr l2_prefetch_desc_t controller_l2param =
    make_l2_prefetch_desc(sizeof(Tarvo::Controller), 1, sizeof(Tarvo::Controller));
// One row of kChunkAmnt bytes with a stride of kChunkAmnt.
constexpr l2_prefetch_desc_t l2param = make_l2_prefetch_desc(kChunkAmnt, 1, kChunkAmnt);

// Creates a Controller without throwing; null when there is no memory.
Tarvo::Controller* alloc_controller();
// Terminates and frees the Controller behind a context; a null context does nothing.
void free_controller(void* context);
// Prefetches the Controller behind a context into L2, waits for it and returns it.
Tarvo::Controller* get_controller_ptr(void* context);

extern "C" {

TARVO_API void tarvo_app_get_config(void* app_context_p, void* sess_context_p,
                                    tarvo_static_config_from_client_t* config_in_p,
                                    tarvo_static_config_from_app_t* config_out_p);
TARVO_API void tarvo_app_preframe_clbk(void* app_context_p, void* sess_context_p,
                                       tarvo_preframe_clbk_params_t* params_p);
TARVO_API void tarvo_app_process_lines(void* app_context_p, void* sess_context_p, void* dst_p,
                                       void* src_p, tarvo_process_lines_params_t* params_p);
TARVO_API void tarvo_app_exit(void* app_context_p, void* sess_context_p);

}  // extern "C"

#endif  // TARVO_APP_H
