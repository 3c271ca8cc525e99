// SPDX-License-Identifier: Apache-2.0
// The C entry points of the whole-frame converter: argument checks, and no exception ever
// leaves them.
#include "tarvo_convert.h"

#include <memory>
#include <new>

#include "convert/frame_converter.h"

// The opaque handle of the C interface.
struct tarvo_converter {
  std::unique_ptr<Tarvo::FrameConverter> impl;
};

extern "C" {

TARVO_API int32_t tarvo_converter_create(const tarvo_converter_config_t* config,
                                         tarvo_converter_t** converter_pp) {
  if (config == nullptr || converter_pp == nullptr) return TARVO_STATUS_NULL_ARGUMENT;
  try {
    std::unique_ptr<tarvo_converter> c(new (std::nothrow) tarvo_converter());
    if (c == nullptr) return TARVO_STATUS_OUT_OF_MEMORY;
    const int32_t status = Tarvo::FrameConverter::create(*config, c->impl);
    if (status != TARVO_STATUS_OK) return status;
    *converter_pp = c.release();
    return TARVO_STATUS_OK;
  } catch (const std::bad_alloc&) {
    return TARVO_STATUS_OUT_OF_MEMORY;
  } catch (...) {
    return TARVO_STATUS_STAGE_FAILED;
  }
}

TARVO_API size_t tarvo_converter_output_size(const tarvo_converter_t* converter) {
  return converter == nullptr ? 0 : converter->impl->output_size();
}

TARVO_API int32_t tarvo_converter_run(tarvo_converter_t* converter, const uint8_t* bayer,
                                      size_t stride, uint32_t rotation_degrees, uint8_t* out,
                                      size_t out_size) {
  if (converter == nullptr) return TARVO_STATUS_NULL_ARGUMENT;
  try {
    return converter->impl->run(bayer, stride, rotation_degrees, out, out_size);
  } catch (...) {
    return TARVO_STATUS_STAGE_FAILED;
  }
}

TARVO_API void tarvo_converter_destroy(tarvo_converter_t* converter) {
  try {
    delete converter;
  } catch (...) {
  }
}

}  // extern "C"
