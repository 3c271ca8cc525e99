// SPDX-License-Identifier: Apache-2.0
#include "tarvo_app.h"

#include <atomic>
#include <new>

#include "vec128.h"

// Nothing below throws; the try blocks only make sure that nothing can cross into the host.

namespace {

// The contexts that app_entry created and exit has not freed yet. The pre-frame callback wakes
// the worker only of a context found here: any other pointer is compared, never dereferenced.
// A context that finds no free slot works as any other; it only goes without the wake-up hint.
constexpr int kMaxHintedContexts = 64;
std::atomic<Tarvo::Controller*> g_live_contexts[kMaxHintedContexts];

void add_live_context(Tarvo::Controller* controller) {
  for (std::atomic<Tarvo::Controller*>& slot : g_live_contexts) {
    Tarvo::Controller* expected = nullptr;
    if (slot.compare_exchange_strong(expected, controller, std::memory_order_acq_rel)) return;
  }
}

void remove_live_context(Tarvo::Controller* controller) {
  for (std::atomic<Tarvo::Controller*>& slot : g_live_contexts) {
    Tarvo::Controller* expected = controller;
    if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
  }
}

Tarvo::Controller* find_live_context(const void* context) {
  for (std::atomic<Tarvo::Controller*>& slot : g_live_contexts) {
    Tarvo::Controller* const c = slot.load(std::memory_order_acquire);
    if (c != nullptr && c == context) return c;
  }
  return nullptr;
}

}  // namespace

Tarvo::Controller* alloc_controller() { return new (std::nothrow) Tarvo::Controller(); }

Tarvo::Controller* get_controller_ptr(void* context) {
  l2_prefetch(context, controller_l2param);
  wait_l2_prefetch();
  return static_cast<Tarvo::Controller*>(context);
}

void free_controller(void* context) {
  if (context == nullptr) return;
  Tarvo::Controller* controller = get_controller_ptr(context);
  remove_live_context(controller);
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
    add_live_context(controller);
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
  // Wakes the worker while the frame's first lines are read out (no OS call if it is awake).
  Tarvo::Controller* const controller = find_live_context(app_context_p);
  if (controller != nullptr) controller->expect_frame();
}

TARVO_API void tarvo_app_process_lines(void* app_context_p, void* /*sess_context_p*/, void* dst_p,
                                       void* src_p, tarvo_process_lines_params_t* params_p) {
  // Null parameters go on to the Controller: the call drops the open frame and is not a report.
  if (app_context_p == nullptr) return;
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
