// SPDX-License-Identifier: Apache-2.0
// The C entry points of the whole-frame converter: argument checks, and no exception ever
// leaves them.
#include "tarvo_convert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "convert/frame_converter.h"
#include "status_log.h"

// The opaque handle of the C interface.
struct tarvo_converter {
  // Filled by FrameConverter::create before the handle reaches the caller, so the entry points
  // below check the handle for null but not this pointer. The handle owns the converter, and
  // deleting the one destroys the other.
  std::unique_ptr<Tarvo::FrameConverter> impl;
};

namespace {

// The sentence of a refusal ("" for TARVO_STATUS_OK) into the caller's text, cut to size.
void copy_sentence(int32_t status, const Tarvo::StatusLog& log, char* text, size_t size) {
  // A caller that wants only the status may pass no buffer. A zero size has to leave here too, as
  // size - 1 below would wrap to the largest size_t.
  if (text == nullptr || size == 0) return;
  const char* const sentence = status == TARVO_STATUS_OK ? "" : log.message();
  // One byte is kept for the terminator: a 40-character sentence with size 16 gives 15 characters
  // and '\0' at text[15], and size 1 gives an empty string.
  const size_t n = std::min(std::strlen(sentence), size - 1);
  std::memcpy(text, sentence, n);
  text[n] = '\0';
}

}  // namespace

extern "C" {

TARVO_API int32_t tarvo_converter_create(const tarvo_converter_config_t* config,
                                         tarvo_converter_t** converter_pp) {
  if (config == nullptr || converter_pp == nullptr) return TARVO_STATUS_NULL_ARGUMENT;
  try {
    // The handle is held by a unique_ptr until release(), so a refusal or an exception from create
    // frees it on the way out.
    std::unique_ptr<tarvo_converter> c(new (std::nothrow) tarvo_converter());
    if (c == nullptr) return TARVO_STATUS_OUT_OF_MEMORY;
    const int32_t status = Tarvo::FrameConverter::create(*config, c->impl);
    // Returning before the assignment leaves *converter_pp as the caller had it; it is written
    // only on success.
    if (status != TARVO_STATUS_OK) return status;
    *converter_pp = c.release();
    return TARVO_STATUS_OK;
  } catch (const std::bad_alloc&) {
    // The nothrow form above covers the handle alone; a std::bad_alloc thrown while the converter
    // itself is built arrives here and gets the same status.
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
  // Only the handle is checked here, because it is dereferenced next; the frame, stride, rotation
  // and output arguments go on unchecked to run(), which answers for them.
  if (converter == nullptr) return TARVO_STATUS_NULL_ARGUMENT;
  try {
    return converter->impl->run(bayer, stride, rotation_degrees, out, out_size);
  } catch (...) {
    return TARVO_STATUS_STAGE_FAILED;
  }
}

TARVO_API int32_t tarvo_converter_run_deep(tarvo_converter_t* converter,
                                           const tarvo_deep_frame_t* frame,
                                           uint32_t rotation_degrees, uint8_t* out,
                                           size_t out_size) {
  // The frame record is read field by field below, so it must be non-null here; its samples
  // pointer is passed on as it is.
  if (converter == nullptr || frame == nullptr) return TARVO_STATUS_NULL_ARGUMENT;
  try {
    return converter->impl->run_deep(frame->samples, frame->stride, frame->bits, rotation_degrees,
                                     out, out_size);
  } catch (...) {
    return TARVO_STATUS_STAGE_FAILED;
  }
}

TARVO_API int32_t tarvo_converter_explain_deep_run(const tarvo_converter_t* converter,
                                                   const tarvo_deep_frame_t* frame,
                                                   uint32_t rotation_degrees, const uint8_t* out,
                                                   size_t out_size, char* text, size_t size) {
  Tarvo::StatusLog log;
  // The starting value is already the answer for a null argument, so that branch only logs its
  // sentence; the other paths overwrite it.
  int32_t status = TARVO_STATUS_NULL_ARGUMENT;
  try {
    if (converter == nullptr || frame == nullptr) {
      log.config_refused(status, "the %s is null",
                         converter == nullptr ? "converter" : "frame record");
    } else {
      status = converter->impl->explain_deep_run(frame->samples, frame->stride, frame->bits,
                                                 rotation_degrees, out, out_size, log);
    }
  } catch (...) {
    status = TARVO_STATUS_STAGE_FAILED;
    log.config_refused(status, "the run could not be checked");
  }
  // Reached on every path, after the try block, so the text always matches the returned status:
  // empty for TARVO_STATUS_OK, else the logged sentence.
  copy_sentence(status, log, text, size);
  return status;
}

TARVO_API int32_t tarvo_intermediate_size(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                                          uint32_t out_height, uint32_t* mid_width,
                                          uint32_t* mid_height) {
  if (mid_width == nullptr || mid_height == nullptr) return TARVO_STATUS_NULL_ARGUMENT;
  try {
    // The result lands in a local first, so the caller's two values change together, and only for
    // TARVO_STATUS_OK.
    Tarvo::resolution_t mid{0, 0};
    const int32_t status =
        Tarvo::FrameConverter::intermediate_size(in_width, in_height, out_width, out_height, mid);
    if (status == TARVO_STATUS_OK) {
      *mid_width = mid.width;
      *mid_height = mid.height;
    }
    return status;
  } catch (...) {
    return TARVO_STATUS_STAGE_FAILED;
  }
}

TARVO_API int32_t tarvo_converter_explain(const tarvo_converter_config_t* config, char* text,
                                          size_t size) {
  Tarvo::StatusLog log;
  int32_t status = TARVO_STATUS_NULL_ARGUMENT;
  try {
    if (config == nullptr) {
      log.config_refused(status, "the configuration record is null");
    } else {
      // Checks the configuration without building a converter, so an OK here does not rule out a
      // later create failing for lack of memory.
      status = Tarvo::FrameConverter::explain(*config, log);
    }
  } catch (...) {
    status = TARVO_STATUS_STAGE_FAILED;
    log.config_refused(status, "the configuration could not be checked");
  }
  copy_sentence(status, log, text, size);
  return status;
}

TARVO_API void tarvo_converter_destroy(tarvo_converter_t* converter) {
  try {
    // Deleting a null handle does nothing, so a caller may destroy one that was never created if
    // it was set to null.
    delete converter;
  } catch (...) {
  }
}

}  // extern "C"
