// SPDX-License-Identifier: Apache-2.0
#include "convert_support.h"

#include <cstdlib>
#include <cstring>

#include "builtin_scene.h"
#include "guarded_buffer.h"
#include "host_records.h"

namespace convert_test {

namespace {

// At least this many canary bytes lie on each side of the block. Rounding up to the boundary moves
// at most 255 bytes from the back to the front, and the spare 256 in the allocation cover that.
constexpr size_t kCanary = 256;
constexpr uint8_t kCanaryByte = 0xC3;

}  // namespace

Placed::Placed(size_t size, size_t offset, Edge edge) : size_(size) {
  if (edge == Edge::kHeapEnd) {
    // The allocation is exactly offset + size bytes, so the block's last byte is also the
    // allocation's last. The comparison adds one byte when both are 0, since posix_memalign may
    // return null for a zero-size request.
    if (posix_memalign(&heap_, 256, offset + size + (offset + size == 0)) != 0) std::abort();
    data_ = static_cast<uint8_t*>(heap_) + offset;
    return;
  }
  if (edge == Edge::kGuardPage) {
    // `offset` plays no part here. The buffer is held through a void pointer, so the destructor
    // has to cast it back before deleting it.
    GuardedBuffer* g = new GuardedBuffer(size);
    guarded_ = g;
    data_ = g->data();
    return;
  }
  // 256-byte aligned before the offset: the alignment the streaming answer asks of its lines.
  storage_.assign(size + offset + 2 * kCanary + 256, kCanaryByte);
  const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + kCanary;
  // Rounds up to the next multiple of 256, then applies the offset: a base of 0x1110 becomes
  // 0x1200, and offset 3 gives 0x1203. The pointer goes into storage_, which must not be resized
  // afterwards.
  data_ = reinterpret_cast<uint8_t*>(((base + 255) & ~uintptr_t{255}) + offset);
}

// At most one of the two pointers is set, and both delete and free accept null, so no edge kind
// needs a branch.
Placed::~Placed() {
  delete static_cast<GuardedBuffer*>(guarded_);
  std::free(heap_);
}

bool Placed::canaries_intact() const {
  if (storage_.empty()) return true;  // the protected page or the allocation checks the end
  // The front scan also covers the alignment gap and the offset bytes, so a write just before an
  // odd start address is caught.
  for (const uint8_t* p = storage_.data(); p < data_; ++p) {
    if (*p != kCanaryByte) return false;
  }
  for (const uint8_t* p = data_ + size_; p < storage_.data() + storage_.size(); ++p) {
    if (*p != kCanaryByte) return false;
  }
  return true;
}

Frame place_frame(const uint8_t* samples, uint32_t width, uint32_t height, size_t stride,
                  size_t offset, Edge edge) {
  Frame f{width, height, stride, nullptr};
  // The last row carries no padding, so the block ends on the last sample: width 4, height 3 and
  // stride 6 give 16 bytes. Needs height >= 1 and stride >= width, or the unsigned arithmetic
  // wraps.
  const size_t bytes = stride * (height - 1) + width;
  f.block.reset(new Placed(bytes, offset, edge));
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(f.row(y), samples + static_cast<size_t>(y) * width, width);
    if (y + 1 < height) std::memset(f.row(y) + width, 0x5A, stride - width);
  }
  return f;
}

StreamContext::StreamContext(uint32_t width, uint32_t height, tarvo_format_t in_format,
                             uint32_t out_width, uint32_t out_height, tarvo_format_t out_format) {
  void* session = nullptr;
  app_entry(&context, &session, &host, &cb, &fw);
  // `answer` stays zeroed on this path, and the destructor skips the exit callback.
  if (context == nullptr) return;
  tarvo_static_config_from_client_t in =
      client_config(width, height, out_width, out_height, in_format, out_format);
  cb.get_config_func_ptr(context, nullptr, &in, &answer);
}

StreamContext::~StreamContext() {
  if (context != nullptr) cb.exit_func_ptr(context, nullptr);
}

std::vector<uint8_t> stream_frame(const uint8_t* samples, uint32_t width, uint32_t height,
                                  tarvo_format_t in_format, uint32_t out_width, uint32_t out_height,
                                  tarvo_format_t out_format, uint32_t rotation) {
  StreamContext s(width, height, in_format, out_width, out_height, out_format);
  if (s.context == nullptr) return {};
  const size_t stride = s.answer.line_stride_bytes;
  std::vector<uint8_t> out;
  // A stride below the width, such as the zero `answer` starts with, counts as a refusal and
  // leaves the result empty.
  if (stride >= width) {
    const size_t out_size = 3 * static_cast<size_t>(out_width) * out_height;
    std::vector<uint8_t> dst(out_size, 0xCD);
    // The host's pair buffer: 256-byte aligned, as the configuration answer asks.
    Placed pair(2 * stride, 0, Edge::kCanaries);
    // Lines go in as pairs, so height must be even: the second copy reads line + 1.
    for (uint32_t line = 0; line < height; line += 2) {
      std::memcpy(pair.data(), samples + static_cast<size_t>(line) * width, width);
      std::memcpy(pair.data() + stride, samples + static_cast<size_t>(line + 1) * width, width);
      tarvo_process_lines_params_t p{};
      p.client_dyn_cfg.total_num_clients = 1;
      // Counts the lines handed over before this pair: 0, 2, 4 and so on.
      p.client_dyn_cfg.num_lines_processed = line;
      p.client_dyn_cfg.orientation_degrees = rotation;
      s.cb.process_lines_func_ptr(s.context, nullptr, dst.data(), pair.data(), &p);
    }
    const std::vector<void*> reports = s.host.wait_for(1);
    // The output counts only if exactly one buffer was reported and it is this one.
    if (reports.size() == 1 && reports[0] == dst.data()) out = dst;
  }
  return out;
}

tarvo_converter_config_t converter_config(uint32_t in_w, uint32_t in_h, tarvo_format_t in_fmt,
                                          uint32_t out_w, uint32_t out_h, tarvo_format_t out_fmt,
                                          uint32_t threads) {
  // Zeroing leaves white_balance and gamma null, which selects the default tables; tests set them
  // afterwards for others.
  tarvo_converter_config_t c{};
  c.in_width = in_w;
  c.in_height = in_h;
  c.in_format = in_fmt;
  c.out_width = out_w;
  c.out_height = out_h;
  c.out_format = out_fmt;
  c.num_threads = threads;
  return c;
}

Converter make_converter(const tarvo_converter_config_t& config, int32_t* status) {
  tarvo_converter_t* c = nullptr;
  const int32_t s = tarvo_converter_create(&config, &c);
  if (status != nullptr) *status = s;
  // Ownership is taken only on OK, so the deleter never sees a pointer from a failed create.
  return Converter(s == TARVO_STATUS_OK ? c : nullptr);
}

std::vector<uint8_t> convert(tarvo_converter_t* c, const Frame& f, uint32_t rotation,
                             size_t out_offset) {
  const size_t size = tarvo_converter_output_size(c);
  Placed out(size, out_offset, Edge::kCanaries);
  std::memset(out.data(), 0xCD, size);
  if (tarvo_converter_run(c, f.block->data(), f.stride, rotation, out.data(), size) !=
      TARVO_STATUS_OK) {
    return {};
  }
  // A write outside the output also yields an empty vector, so callers notice it when they compare
  // sizes.
  if (!out.canaries_intact()) return {};
  return std::vector<uint8_t>(out.data(), out.data() + size);
}

IdentityTables::IdentityTables() {
  for (tarvo_white_balance_t& w : wb) w = {0, 0, 1, 0};
  // The cast wraps at 256, so each of the three tables counts 0 to 255: entry 300 is 44 in the
  // second table.
  for (size_t i = 0; i < sizeof gamma; ++i) gamma[i] = static_cast<uint8_t>(i);
}

std::vector<uint8_t> builtin_samples(uint32_t& width, uint32_t& height) {
  const tarvo_host::Mosaic m = tarvo_host::builtin_frame();
  width = m.width;
  height = m.height;
  return m.samples;
}

}  // namespace convert_test
