// SPDX-License-Identifier: Apache-2.0
// The pre-frame callback's wake-up hint, counted in the recording OS layer: one OS call wakes
// the parked worker of a live context, and a pointer that is not a live context wakes nothing.
// Under the inline policy no worker exists, and the hint wakes nothing either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host_records.h"
#include "miro_os_fake.h"
#include "tarvo_app.h"

namespace {

// A context configured under the policy that TARVO_STREAM_THREADING names now.
void configure(HostRecorder& host, void*& context) {
  tarvo_framework_callback_functns_t fw = host.table();
  tarvo_app_callbac_functns_t table{};
  app_entry(&context, nullptr, &host, &table, &fw);
  ASSERT_NE(context, nullptr);
  tarvo_static_config_from_client_t in =
      client_config(960, 720, 224, 160, TARVO_FORMAT_BAYER_RGGB, TARVO_FORMAT_RGB888);
  tarvo_static_config_from_app_t out{};
  tarvo_app_get_config(context, nullptr, &in, &out);
  ASSERT_EQ(out.numlines_to_process, 2u);
}

TEST(PreframeHint, WakesTheParkedWorkerOfALiveContextOnly) {
  for (const bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "worker" : "inline");
    setenv("TARVO_STREAM_THREADING", worker ? "worker" : "inline", 1);
    HostRecorder host;
    void* context = nullptr;
    ASSERT_NO_FATAL_FAILURE(configure(host, context));

    tarvo_preframe_clbk_params_t pre{};
    pre.lib_info.dl_size = 0;
    std::vector<uint8_t> bogus(1 << 16, 0x01);
    if (worker) miro_fake::wait_parked(1);  // the idle worker, asleep in the OS
    const int wakes = miro_fake::wakes();
    tarvo_app_preframe_clbk(bogus.data(), nullptr, &pre);
    EXPECT_EQ(miro_fake::wakes(), wakes);
    tarvo_app_preframe_clbk(context, nullptr, &pre);
    EXPECT_EQ(miro_fake::wakes() - wakes, worker ? 1 : 0);
    tarvo_app_exit(context, nullptr);
    EXPECT_EQ(host.reports(), std::vector<void*>{nullptr});
  }
}

}  // namespace
