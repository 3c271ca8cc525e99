// SPDX-License-Identifier: Apache-2.0
// The built libtarvo.so loaded with dlopen once, and one host context on it, as a host has them.
#ifndef TARVO_TESTS_E2E_DL_HOST_H
#define TARVO_TESTS_E2E_DL_HOST_H

#include <dlfcn.h>

#include <string>

#include "host_records.h"
#include "tarvo_if_app.h"
#include "tarvo_status.h"

// Looks up the library's exported symbols once per process and wraps one host context in a
// Session. The first library() call does the loading; a Session then gets its context and callback
// table from the entry point, and its exit() or destructor ends it. A failed load leaves the
// pointers null, so check open before calling through cb.
struct Library {
  void* handle = nullptr;
  fp_tarvo_app_entry_t entry = nullptr;
  const char* engg_ts = nullptr;
  int32_t (*get_status)(void*, tarvo_app_status_t*) = nullptr;
  const char* (*status_message)(void*) = nullptr;
  const char* (*status_text)(int32_t) = nullptr;
  std::string error;

  Library() {
    handle = dlopen(TARVO_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      error = dlerror();
      // With glibc a null handle makes dlsym search the default scope, so the lookups must not
      // run.
      return;
    }
    entry = reinterpret_cast<fp_tarvo_app_entry_t>(dlsym(handle, "app_entry"));
    engg_ts = static_cast<const char*>(dlsym(handle, "libtarvo_engg_ts"));
    get_status = reinterpret_cast<decltype(get_status)>(dlsym(handle, "tarvo_app_get_status"));
    status_message =
        reinterpret_cast<decltype(status_message)>(dlsym(handle, "tarvo_app_status_message"));
    status_text = reinterpret_cast<decltype(status_text)>(dlsym(handle, "tarvo_status_text"));
  }
};

inline Library& library() {
  // Built on first use; nothing calls dlclose, so the resolved pointers stay valid across
  // sessions.
  static Library lib;
  return lib;
}

struct Session {
  HostRecorder host;
  tarvo_framework_callback_functns_t fw{&HostRecorder::out_buf_done};
  tarvo_app_callbac_functns_t cb{};
  void* context = nullptr;
  bool open = false;

  Session() {
    Library& lib = library();
    if (lib.entry == nullptr) return;
    void* session = nullptr;
    lib.entry(&context, &session, &host, &cb, &fw);
    open = context != nullptr && cb.exit_func_ptr != nullptr;
  }
  ~Session() { exit(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void exit() {
    if (open) cb.exit_func_ptr(context, nullptr);
    // Cleared so that the destructor does not end the context again after an explicit exit().
    open = false;
  }
  tarvo_app_status_t status() const {
    tarvo_app_status_t st{-1, -1, 0, 0};
    if (library().get_status != nullptr) library().get_status(context, &st);
    return st;
  }
  std::string message() const {
    return library().status_message != nullptr ? library().status_message(context) : "";
  }
};

#endif  // TARVO_TESTS_E2E_DL_HOST_H
