#include "post_proc/rgb_planar/rgb_planar_processor.h"

#include <cstring>
#include <limits>
#include <new>

#include "post_proc/frame_transforms.h"
#include "utils/threading/threadpool.h"

namespace Tarvo {

namespace {

// Largest byte count a frame may span: offsets into it are taken as pointer differences.
constexpr uint64_t kMaxFrameBytes = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());

// a * b * c, or false when the product leaves kMaxFrameBytes.
bool frame_bytes(uint64_t a, uint64_t b, uint64_t c, uint64_t& bytes) {
  if (a != 0 && b > kMaxFrameBytes / a) return false;
  const uint64_t ab = a * b;
  if (c != 0 && ab > kMaxFrameBytes / c) return false;
  bytes = ab * c;
  return true;
}

// Nearest source index of output index i of n over a source extent of m: the sample under the
// output pixel's centre, ((2i + 1) m) / (2n). Always below m. Extents near 2^32 on both sides
// can overflow 64 bits; those take the wider product where the compiler has one (elsewhere
// the frame-size limit keeps both extents far below that).
inline uint64_t nearest(uint64_t i, uint64_t m, uint64_t n) {
  const uint64_t a = 2 * i + 1;
#ifdef __SIZEOF_INT128__
  if (a > std::numeric_limits<uint64_t>::max() / m) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * m) / (2 * n));
  }
#endif
  return (a * m) / (2 * n);
}

}  // namespace

RgbPlanarProcessor::RgbPlanarProcessor()
    : threadpool_(nullptr),
      clbk_info_(nullptr),
      wb_params_{},
      gamma_params_{},
      lut_{},
      col_offsets_(nullptr) {}

RgbPlanarProcessor::~RgbPlanarProcessor() { term(); }

int RgbPlanarProcessor::init(ThreadPool* threadpool, out_buf_done_clbk_info_t& clbk_info,
                             const white_balance_params_t* wb_params,
                             const gamma_correction_params_t* gamma_params) {
  if (threadpool == nullptr || wb_params == nullptr || gamma_params == nullptr) return 1;
  if (col_offsets_ == nullptr) {
    col_offsets_ = new (std::nothrow) size_t[kColumnChunk];
    if (col_offsets_ == nullptr) return 2;
  }
  std::memcpy(wb_params_, wb_params, sizeof(wb_params_));
  std::memcpy(gamma_params_, gamma_params, sizeof(gamma_params_));
  for (int c = 0; c < kNumPlanes; ++c) {
    const white_balance_params_t& wb = wb_params_[c];
    for (uint32_t v = 0; v < kGammaLutSize; ++v) {
      uint32_t t = v > wb.sub ? v - wb.sub : 0;
      // t * gain stays below 2^16; a shift past the width of the type leaves nothing.
      t = wb.shift < 32 ? (t * wb.gain) >> wb.shift : 0;
      t += wb.add;
      if (t > 255) t = 255;
      lut_[c][v] = gamma_params_[c].lut[t];
    }
  }
  threadpool_ = threadpool;
  clbk_info_ = &clbk_info;
  return 0;
}

buffer_requirements_t RgbPlanarProcessor::get_in_buffer_requirements() const { return {128, 1}; }

buffer_requirements_t RgbPlanarProcessor::get_out_buffer_requirements() const { return {1, 1}; }

int RgbPlanarProcessor::process(void* dst, void* src, const frame_params_t& in_params,
                                const frame_params_t& out_params, const process_params_t& params) {
  if (threadpool_ == nullptr || clbk_info_ == nullptr || col_offsets_ == nullptr) return 1;
  if (dst == nullptr || src == nullptr) return 2;
  if (in_params.format != TARVO_FORMAT_RGB8_PLANAR) return 3;
  const bool planar_out = out_params.format == TARVO_FORMAT_RGB8_PLANAR;
  if (!planar_out && out_params.format != TARVO_FORMAT_RGB888) return 4;
  const uint32_t in_w = in_params.res.width;
  const uint32_t in_h = in_params.res.height;
  const uint32_t out_w = out_params.res.width;
  const uint32_t out_h = out_params.res.height;
  if (in_w == 0 || in_h == 0 || out_w == 0 || out_h == 0) return 5;
  // The geometry must describe buffers that hold every row and plane it addresses.
  if (in_params.stride < in_w || in_params.num_scanlines < in_h) return 6;
  if (out_params.stride < out_w || (planar_out && out_params.num_scanlines < out_h)) return 6;
  uint64_t in_bytes = 0;
  uint64_t out_bytes = 0;
  if (!frame_bytes(kNumPlanes, in_params.stride, in_params.num_scanlines, in_bytes)) return 6;
  if (!frame_bytes(kNumPlanes, out_params.stride,
                   planar_out ? out_params.num_scanlines : out_params.res.height, out_bytes)) {
    return 6;
  }
  const Rotate rot = degrees_to_rotate_direction(params.orientation_degrees);
  if (rot == Rotate::MAX) return 7;

  // The line scaler's last vertical job may still be writing the frame.
  threadpool_->wait();

  const uint8_t* const in = static_cast<const uint8_t*>(src);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  const size_t in_stride = in_params.stride;
  const size_t in_plane = in_stride * in_params.num_scanlines;
  const size_t out_stride = out_params.stride;
  const size_t out_plane = out_stride * out_params.num_scanlines;
  const bool quarter = rot == Rotate::CW_90 || rot == Rotate::CW_270;
  // Source extent along the output's x and y axes.
  const uint64_t src_w = quarter ? in_h : in_w;
  const uint64_t src_h = quarter ? in_w : in_h;
  const uint8_t* const lut0 = lut_[0];
  const uint8_t* const lut1 = lut_[1];
  const uint8_t* const lut2 = lut_[2];
  size_t* const cols = col_offsets_;

  for (uint32_t x0 = 0; x0 < out_w; x0 += kColumnChunk) {
    const uint32_t n = out_w - x0 < kColumnChunk ? out_w - x0 : kColumnChunk;
    // Offset within a plane contributed by each output column.
    for (uint32_t i = 0; i < n; ++i) {
      const size_t sx = static_cast<size_t>(nearest(x0 + i, src_w, out_w));
      switch (rot) {
        case Rotate::NONE:
          cols[i] = sx;
          break;
        case Rotate::CW_90:
          cols[i] = (in_h - 1 - sx) * in_stride;
          break;
        case Rotate::CW_180:
          cols[i] = in_w - 1 - sx;
          break;
        default:  // CW_270
          cols[i] = sx * in_stride;
          break;
      }
    }
    for (uint32_t y = 0; y < out_h; ++y) {
      const size_t sy = static_cast<size_t>(nearest(y, src_h, out_h));
      size_t row;  // offset within a plane contributed by the output row
      switch (rot) {
        case Rotate::NONE:
          row = sy * in_stride;
          break;
        case Rotate::CW_90:
          row = sy;
          break;
        case Rotate::CW_180:
          row = (in_h - 1 - sy) * in_stride;
          break;
        default:  // CW_270
          row = in_w - 1 - sy;
          break;
      }
      const uint8_t* const s0 = in + row;
      const uint8_t* const s1 = s0 + in_plane;
      const uint8_t* const s2 = s1 + in_plane;
      if (planar_out) {
        uint8_t* const d0 = out + y * out_stride + x0;
        uint8_t* const d1 = d0 + out_plane;
        uint8_t* const d2 = d1 + out_plane;
        for (uint32_t i = 0; i < n; ++i) d0[i] = lut0[s0[cols[i]]];
        for (uint32_t i = 0; i < n; ++i) d1[i] = lut1[s1[cols[i]]];
        for (uint32_t i = 0; i < n; ++i) d2[i] = lut2[s2[cols[i]]];
      } else {
        uint8_t* d = out + y * 3 * out_stride + 3 * static_cast<size_t>(x0);
        for (uint32_t i = 0; i < n; ++i, d += 3) {
          const size_t o = cols[i];
          d[0] = lut0[s0[o]];
          d[1] = lut1[s1[o]];
          d[2] = lut2[s2[o]];
        }
      }
    }
  }

  if (clbk_info_->clbk != nullptr) clbk_info_->clbk(clbk_info_->clbk_ctx, dst);
  clbk_info_->caller.store(OutBufDoneCaller::POST_PROCESSOR, std::memory_order_release);
  return 0;
}

void RgbPlanarProcessor::term() {
  threadpool_ = nullptr;
  clbk_info_ = nullptr;
  delete[] col_offsets_;
  col_offsets_ = nullptr;
}

}  // namespace Tarvo
