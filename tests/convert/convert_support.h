// SPDX-License-Identifier: Apache-2.0
// What the converter tests share: a frame placed in memory as a test asks (stride, alignment,
// end on a protected page), the streaming pipeline driven through its C entry points, and a
// converter built from a few fields.
#ifndef TARVO_TESTS_CONVERT_CONVERT_SUPPORT_H
#define TARVO_TESTS_CONVERT_CONVERT_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host_records.h"
#include "tarvo_convert.h"
#include "tarvo_if_app.h"

namespace convert_test {

// What lies past the end of a Placed block.
enum class Edge {
  kCanaries,   // canary bytes (and before the start too)
  kGuardPage,  // a protected page; the start then lies where the size puts it
  kHeapEnd,    // the end of its heap allocation, so that AddressSanitizer sees a read past it
};

// A block whose usable bytes start `offset` bytes past a 256-byte boundary (but at kGuardPage).
class Placed {
 public:
  Placed(size_t size, size_t offset, Edge edge);
  ~Placed();
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The canaries around the block are as they were filled.
  bool canaries_intact() const;

 private:
  std::vector<uint8_t> storage_;
  void* guarded_ = nullptr;
  void* heap_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// One Bayer frame in a Placed block: rows `stride` bytes apart, the last row `width` bytes.
struct Frame {
  uint32_t width, height;
  size_t stride;
  std::unique_ptr<Placed> block;
  uint8_t* row(uint32_t y) const { return block->data() + y * stride; }
};
// `samples` holds width x height samples, rows packed; the padding of each row is filled with
// 0x5A so that a kernel that reads it shows up in the output.
Frame place_frame(const uint8_t* samples, uint32_t width, uint32_t height, size_t stride,
                  size_t offset, Edge edge);

// One streaming context (app_entry and its callbacks) given a configuration; exits at the end.
struct StreamContext {
  HostRecorder host;
  tarvo_framework_callback_functns_t fw{&HostRecorder::out_buf_done};
  tarvo_app_callbac_functns_t cb{};
  void* context = nullptr;
  tarvo_static_config_from_app_t answer{};

  StreamContext(uint32_t width, uint32_t height, tarvo_format_t in_format, uint32_t out_width,
                uint32_t out_height, tarvo_format_t out_format);
  ~StreamContext();
  StreamContext(const StreamContext&) = delete;
  StreamContext& operator=(const StreamContext&) = delete;
};

// The output of one frame through the streaming entry points (app_entry and its callbacks),
// or an empty vector when the configuration is refused or no buffer is reported.
std::vector<uint8_t> stream_frame(const uint8_t* samples, uint32_t width, uint32_t height,
                                  tarvo_format_t in_format, uint32_t out_width, uint32_t out_height,
                                  tarvo_format_t out_format, uint32_t rotation);

struct ConverterDeleter {
  void operator()(tarvo_converter_t* c) const { tarvo_converter_destroy(c); }
};
typedef std::unique_ptr<tarvo_converter_t, ConverterDeleter> Converter;

tarvo_converter_config_t converter_config(uint32_t in_w, uint32_t in_h, tarvo_format_t in_fmt,
                                          uint32_t out_w, uint32_t out_h, tarvo_format_t out_fmt,
                                          uint32_t threads);
// A converter, or null (with the status in *status when given).
Converter make_converter(const tarvo_converter_config_t& config, int32_t* status = nullptr);

// The output of one frame through a converter: empty when run does not return OK.
std::vector<uint8_t> convert(tarvo_converter_t* c, const Frame& f, uint32_t rotation,
                             size_t out_offset = 0);

// White balance and gamma that leave every sample as it is.
struct IdentityTables {
  tarvo_white_balance_t wb[3];
  uint8_t gamma[3 * 256];
  IdentityTables();
};

// Bayer samples of the host tool's built-in scene (1920 x 1080, BGGR).
std::vector<uint8_t> builtin_samples(uint32_t& width, uint32_t& height);

}  // namespace convert_test

#endif  // TARVO_TESTS_CONVERT_CONVERT_SUPPORT_H
