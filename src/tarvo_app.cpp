// SPDX-License-Identifier: Apache-2.0
#include "tarvo_app.h"

#include <new>

#include "vec128.h"

// Nothing below throws; the try blocks only make sure that nothing can cross into the host.

Tarvo::Controller* alloc_controller() { return new (std::nothrow) Tarvo::Controller(); }

Tarvo::Controller* get_controller_ptr(void* context) {
  l2_prefetch(context, controller_l2param);
  wait_l2_prefetch();
  return static_cast<Tarvo::Controller*>(context);
}

void free_controller(void* context) {
  if (context == nullptr) return;
  Tarvo::Controller* controller = get_controller_ptr(context);
  controller->term();
  delete controller;
}

extern "C" {

TARVO_API void app_entry(void** app_context_pp, void** /*sess_context_pp*/, void* client_p,
                         tarvo_app_callbac_functns_t* app_callbacks_p,
                         tarvo_framework_callback_functns_t* framework_callbacks_p) {
  // Nowhere to put the context or the table, or no callback to report to: create nothing.
  if (app_context_pp == nullptr || app_callbacks_p == nullptr || framework_callbacks_p == nullptr) {
    return;
  }
  try {
    Tarvo::Controller* controller = alloc_controller();
    if (controller == nullptr) return;
    controller->init(client_p, framework_callbacks_p);
    *app_context_pp = controller;
    app_callbacks_p->get_config_func_ptr = tarvo_app_get_config;
    app_callbacks_p->preframe_func_ptr = tarvo_app_preframe_clbk;
    app_callbacks_p->process_lines_func_ptr = tarvo_app_process_lines;
    app_callbacks_p->exit_func_ptr = tarvo_app_exit;
  } catch (...) {
  }
}

TARVO_API void tarvo_app_get_config(void* app_context_p, void* /*sess_context_p*/,
                                    tarvo_static_config_from_client_t* config_in_p,
                                    tarvo_static_config_from_app_t* config_out_p) {
  // Null records are refused by the Controller, which logs why.
  if (app_context_p == nullptr) return;
  try {
    get_controller_ptr(app_context_p)->config(config_in_p, config_out_p);
  } catch (...) {
  }
}

TARVO_API void tarvo_app_preframe_clbk(void* app_context_p, void* /*sess_context_p*/,
                                       tarvo_preframe_clbk_params_t* params_p) {
  if (app_context_p == nullptr || params_p == nullptr) return;
  // Whole chunks of the image only; the size is read again on every round.
  for (uint32_t i = 0; i < params_p->lib_info.dl_size / kChunkAmnt; ++i) {
    const uintptr_t address = static_cast<uintptr_t>(params_p->lib_info.dl_vaddr) +
                              static_cast<uintptr_t>(i) * kChunkAmnt;
    l2_prefetch(reinterpret_cast<const void*>(address), l2param);
    wait_l2_prefetch();
  }
  // A vector store that nothing reads.
  volatile vec128_t temp;
  temp = vec_zero();
  (void)temp;
}

TARVO_API void tarvo_app_process_lines(void* app_context_p, void* /*sess_context_p*/, void* dst_p,
                                       void* src_p, tarvo_process_lines_params_t* params_p) {
  if (app_context_p == nullptr || params_p == nullptr) return;
  try {
    get_controller_ptr(app_context_p)->process_lines(dst_p, src_p, params_p);
  } catch (...) {
  }
}

TARVO_API void tarvo_app_exit(void* app_context_p, void* /*sess_context_p*/) {
  if (app_context_p == nullptr) return;
  try {
    free_controller(app_context_p);
  } catch (...) {
  }
}

}  // extern "C"
