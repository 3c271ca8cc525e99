// SPDX-License-Identifier: Apache-2.0
#include "post_proc/rgb_planar/rgb_planar_processor.h"

#include <cstring>
#include <limits>
#include <new>

#include "post_proc/frame_transforms.h"
#include "utils/threading/threadpool.h"
#include "vec_byte_lanes.h"

namespace Tarvo {

namespace {

// Largest byte count a frame may span: offsets into it are taken as pointer differences.
constexpr uint64_t kMaxFrameBytes = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max());

// Whether a * b * c bytes stay within kMaxFrameBytes.
bool fits_in_memory(uint64_t a, uint64_t b, uint64_t c) {
  if (a != 0 && b > kMaxFrameBytes / a) return false;
  const uint64_t ab = a * b;
  return c == 0 || ab <= kMaxFrameBytes / c;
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

// d[i] = lut[s[i]] for i below n. Four samples are read and four results written as one 32-bit
// word where the byte order allows: the lookups stay the same, the loads and stores of the
// samples are a quarter as many (1.7 times faster on x86-64).
inline void lut_row(uint8_t* __restrict__ d, const uint8_t* __restrict__ s,
                    const uint8_t* __restrict__ lut, uint32_t n) {
  uint32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 4 <= n; i += 4) {
    uint32_t v;
    std::memcpy(&v, s + i, sizeof v);
    const uint32_t r = static_cast<uint32_t>(lut[v & 0xff]) |
                       static_cast<uint32_t>(lut[(v >> 8) & 0xff]) << 8 |
                       static_cast<uint32_t>(lut[(v >> 16) & 0xff]) << 16 |
                       static_cast<uint32_t>(lut[v >> 24]) << 24;
    std::memcpy(d + i, &r, sizeof r);
  }
#endif
  for (; i < n; ++i) d[i] = lut[s[i]];
}

// d[i] = lut[s[cols[i]]] for i below n, the results written four at a time where the byte
// order allows.
inline void lut_row_cols(uint8_t* __restrict__ d, const uint8_t* __restrict__ s,
                         const uint8_t* __restrict__ lut, const size_t* __restrict__ cols,
                         uint32_t n) {
  uint32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 4 <= n; i += 4) {
    const uint32_t r = static_cast<uint32_t>(lut[s[cols[i]]]) |
                       static_cast<uint32_t>(lut[s[cols[i + 1]]]) << 8 |
                       static_cast<uint32_t>(lut[s[cols[i + 2]]]) << 16 |
                       static_cast<uint32_t>(lut[s[cols[i + 3]]]) << 24;
    std::memcpy(d + i, &r, sizeof r);
  }
#endif
  for (; i < n; ++i) d[i] = lut[s[cols[i]]];
}

}  // namespace

// The row renderers of every code path. Each path is one instance of the same two loops over a
// kernel set: Scalar, or Vec over a byte lane set.
struct RowKernels {
  typedef RgbPlanarProcessor::rows_job_t job_t;
  typedef RgbPlanarProcessor::column_tables_t tabs_t;

  // The window of 16 offsets `at` into a source row of in_w samples: the 32 bytes from the
  // lowest offset on (moved down to end within the row), if the highest offset is among them.
  // Stores its start in `base` and each offset's index in its first and second 16 bytes in lo
  // and hi (kPpNoByte in the other), or returns false, storing nothing, when there is none (as
  // in a row under 32 samples).
  static bool window_of(const size_t* at, uint32_t in_w, size_t& base, uint8_t* lo, uint8_t* hi) {
    if (in_w < 32) return false;
    size_t low = at[0];
    size_t high = low;
    for (uint32_t j = 1; j < 16; ++j) {
      low = at[j] < low ? at[j] : low;
      high = at[j] > high ? at[j] : high;
    }
    const size_t start = low < in_w - 32u ? low : in_w - 32u;
    if (high - start >= 32) return false;
    base = start;
    for (uint32_t j = 0; j < 16; ++j) {
      const uint8_t k = static_cast<uint8_t>(at[j] - start);
      lo[j] = k < 16 ? k : kPpNoByte;
      hi[j] = k < 16 ? kPpNoByte : static_cast<uint8_t>(k - 16);
    }
    return true;
  }

  // Fills the windows of the first n columns of `tabs`, whose offsets lie in a source row of in_w
  // samples: each whole run of 16 columns gets the window of its offsets where there is one.
  static void set_windows(tabs_t& tabs, uint32_t n, uint32_t in_w) {
    for (uint32_t j0 = 0; j0 < n; j0 += 16) {
      uint32_t& win = tabs.win[j0 / 16];
      size_t base;
      win =
          n - j0 >= 16 && window_of(tabs.cols + j0, in_w, base, tabs.win_lo + j0, tabs.win_hi + j0)
              ? static_cast<uint32_t>(base)
              : tabs_t::kNoWindow;
    }
  }

  // The column tables of output columns [x0, x0 + n) of out_w under the job's geometry and
  // rotation: each column's offset within a plane, and the windows of its runs.
  static void set_columns(tabs_t& tabs, uint32_t x0, uint32_t n, uint32_t out_w, const job_t& job) {
    const bool quarter = job.rot == Rotate::CW_90 || job.rot == Rotate::CW_270;
    // Source extent along the output's x axis.
    const uint64_t src_w = quarter ? job.in_h : job.in_w;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t sx = static_cast<size_t>(nearest(x0 + i, src_w, out_w));
      switch (job.rot) {
        case Rotate::NONE:
          tabs.cols[i] = sx;
          break;
        case Rotate::CW_90:
          tabs.cols[i] = (job.in_h - 1 - sx) * job.in_stride;
          break;
        case Rotate::CW_180:
          tabs.cols[i] = job.in_w - 1 - sx;
          break;
        default:  // CW_270
          tabs.cols[i] = sx * job.in_stride;
          break;
      }
    }
    // A quarter turn's columns walk down the source: no run has a window.
    set_windows(tabs, n, quarter ? 0 : job.in_w);
  }

  // Offset within a plane contributed by an output row whose source row along the output's y
  // axis is sy.
  static size_t row_offset(const job_t& job, uint64_t sy) {
    switch (job.rot) {
      case Rotate::NONE:
        return (static_cast<size_t>(sy) - job.src_row0) * job.in_stride;
      case Rotate::CW_90:
        return static_cast<size_t>(sy);
      case Rotate::CW_180:
        return (job.in_h - 1 - static_cast<size_t>(sy) - job.src_row0) * job.in_stride;
      default:  // CW_270
        return job.in_w - 1 - static_cast<size_t>(sy);
    }
  }

  // The three planes' rows, source and output, of one output row.
  struct row_t {
    const uint8_t* s0;
    const uint8_t* s1;
    const uint8_t* s2;
    uint8_t* d;  // first output byte of the row (of its first plane when planar)
  };

  struct Scalar {
    // Quarter turns go row by row like the rest.
    static constexpr bool kTiles = false;
    struct State {
      const uint8_t* lut0;
      const uint8_t* lut1;
      const uint8_t* lut2;
    };
    static void prepare(State& st, const job_t& job) {
      st.lut0 = job.lut[0];
      st.lut1 = job.lut[1];
      st.lut2 = job.lut[2];
    }
    static void identity_row(const State& st, const job_t& job, const row_t& r) {
      const uint32_t n = job.n;
      if (job.planar_out) {
        // Plane by plane: one table and two streams at a time.
        uint8_t* __restrict__ const d0 = r.d;
        uint8_t* __restrict__ const d1 = d0 + job.out_plane;
        uint8_t* __restrict__ const d2 = d1 + job.out_plane;
        lut_row(d0, r.s0, st.lut0, n);
        lut_row(d1, r.s1, st.lut1, n);
        lut_row(d2, r.s2, st.lut2, n);
      } else {
        const uint8_t* __restrict__ const s0 = r.s0;
        const uint8_t* __restrict__ const s1 = r.s1;
        const uint8_t* __restrict__ const s2 = r.s2;
        uint8_t* __restrict__ d = r.d;
        for (uint32_t i = 0; i < n; ++i, d += 3) {
          d[0] = st.lut0[s0[i]];
          d[1] = st.lut1[s1[i]];
          d[2] = st.lut2[s2[i]];
        }
      }
    }
    static void resize_row(const State& st, const job_t& job, const row_t& r) {
      const size_t* const cols = job.tabs->cols;
      const uint32_t n = job.n;
      if (job.planar_out) {
        // The output planes overlap neither each other nor the tables.
        uint8_t* __restrict__ const d0 = r.d;
        uint8_t* __restrict__ const d1 = d0 + job.out_plane;
        uint8_t* __restrict__ const d2 = d1 + job.out_plane;
        // Plane by plane: one table and three streams at a time.
        lut_row_cols(d0, r.s0, st.lut0, cols, n);
        lut_row_cols(d1, r.s1, st.lut1, cols, n);
        lut_row_cols(d2, r.s2, st.lut2, cols, n);
      } else {
        uint8_t* d = r.d;
        for (uint32_t i = 0; i < n; ++i, d += 3) {
          const size_t o = cols[i];
          d[0] = st.lut0[r.s0[o]];
          d[1] = st.lut1[r.s1[o]];
          d[2] = st.lut2[r.s2[o]];
        }
      }
    }
  };

  template <class L>
  struct Vec {
    typedef typename L::b b;
    static constexpr uint32_t kBytes = L::kBytes;
    static constexpr uint32_t kHalves = kBytes / 16;
    // Quarter turns go by tiles (quarter_tiles).
    static constexpr bool kTiles = true;
    struct State {
      typename L::Lut t[3];
    };
    static void prepare(State& st, const job_t& job) {
      for (int c = 0; c < 3; ++c) L::lut_prepare(st.t[c], job.lut[c]);
    }

    // The samples of output columns i to i + kBytes - 1 of source row s: by the windows of their
    // runs where every run has one, else one by one.
    static b gather(const uint8_t* s, const tabs_t& tb, uint32_t i) {
      const uint32_t* const win = tb.win + i / 16;
      bool windows = true;
      for (uint32_t k = 0; k < kBytes / 16; ++k) windows &= win[k] != tabs_t::kNoWindow;
      if (windows) {
        const uint8_t* w[kHalves];
        for (uint32_t k = 0; k < kHalves; ++k) w[k] = s + win[k];
        return L::window(w, L::loadu(tb.win_lo + i), L::loadu(tb.win_hi + i));
      }
      uint8_t buf[kBytes];
      for (uint32_t j = 0; j < kBytes; ++j) buf[j] = s[tb.cols[i + j]];
      return L::loadu(buf);
    }

    // Stores the first n < kBytes bytes of v through a local copy.
    static void storeu_part(uint8_t* d, b v, uint32_t n) {
      uint8_t buf[kBytes];
      L::storeu(buf, v);
      std::memcpy(d, buf, n);
    }

    // Stores the first n < kBytes pixels of the interleaved row of the planes' samples r, g, bl
    // through a local copy.
    static void store3_part(uint8_t* d, b r, b g, b bl, uint32_t n) {
      uint8_t out[3 * kBytes];
      L::store3(out, r, g, bl);
      std::memcpy(d, out, 3 * size_t{n});
    }

    // d[i] = table[s[i]] for i below n; the last partial vector goes through a local copy.
    static void lut_row_vec(uint8_t* d, const uint8_t* s, const typename L::Lut& t, uint32_t n) {
      uint32_t i = 0;
      for (; i + kBytes <= n; i += kBytes) L::storeu(d + i, L::lut(t, L::loadu(s + i)));
      if (i < n) {
        uint8_t buf[kBytes] = {};
        std::memcpy(buf, s + i, n - i);
        storeu_part(d + i, L::lut(t, L::loadu(buf)), n - i);
      }
    }

    // d[i] = table[s[cols[i]]] for i below n.
    static void gather_row(uint8_t* d, const uint8_t* s, const typename L::Lut& t, const tabs_t& tb,
                           uint32_t n) {
      uint32_t i = 0;
      for (; i + kBytes <= n; i += kBytes) L::storeu(d + i, L::lut(t, gather(s, tb, i)));
      if (i < n) {
        uint8_t buf[kBytes] = {};
        for (uint32_t j = 0; j < n - i; ++j) buf[j] = s[tb.cols[i + j]];
        storeu_part(d + i, L::lut(t, L::loadu(buf)), n - i);
      }
    }

    // The last n < kBytes pixels of an interleaved row from the samples in v0 to v2.
    static void store3_tail(uint8_t* d, const State& st, const uint8_t* v0, const uint8_t* v1,
                            const uint8_t* v2, uint32_t n) {
      store3_part(d, L::lut(st.t[0], L::loadu(v0)), L::lut(st.t[1], L::loadu(v1)),
                  L::lut(st.t[2], L::loadu(v2)), n);
    }

    static void identity_row(const State& st, const job_t& job, const row_t& r) {
      const uint32_t n = job.n;
      if (job.planar_out) {
        lut_row_vec(r.d, r.s0, st.t[0], n);
        lut_row_vec(r.d + job.out_plane, r.s1, st.t[1], n);
        lut_row_vec(r.d + 2 * job.out_plane, r.s2, st.t[2], n);
        return;
      }
      uint32_t i = 0;
      for (; i + kBytes <= n; i += kBytes) {
        L::store3(r.d + 3 * size_t{i}, L::lut(st.t[0], L::loadu(r.s0 + i)),
                  L::lut(st.t[1], L::loadu(r.s1 + i)), L::lut(st.t[2], L::loadu(r.s2 + i)));
      }
      if (i < n) {
        uint8_t v[3][kBytes] = {};
        std::memcpy(v[0], r.s0 + i, n - i);
        std::memcpy(v[1], r.s1 + i, n - i);
        std::memcpy(v[2], r.s2 + i, n - i);
        store3_tail(r.d + 3 * size_t{i}, st, v[0], v[1], v[2], n - i);
      }
    }

    static void resize_row(const State& st, const job_t& job, const row_t& r) {
      const tabs_t& tb = *job.tabs;
      const uint32_t n = job.n;
      if (job.planar_out) {
        gather_row(r.d, r.s0, st.t[0], tb, n);
        gather_row(r.d + job.out_plane, r.s1, st.t[1], tb, n);
        gather_row(r.d + 2 * job.out_plane, r.s2, st.t[2], tb, n);
        return;
      }
      uint32_t i = 0;
      for (; i + kBytes <= n; i += kBytes) {
        L::store3(r.d + 3 * size_t{i}, L::lut(st.t[0], gather(r.s0, tb, i)),
                  L::lut(st.t[1], gather(r.s1, tb, i)), L::lut(st.t[2], gather(r.s2, tb, i)));
      }
      if (i < n) {
        uint8_t v[3][kBytes] = {};
        for (uint32_t j = 0; j < n - i; ++j) {
          const size_t o = tb.cols[i + j];
          v[0][j] = r.s0[o];
          v[1][j] = r.s1[o];
          v[2][j] = r.s2[o];
        }
        store3_tail(r.d + 3 * size_t{i}, st, v[0], v[1], v[2], n - i);
      }
    }

    // The offsets within a source row of the samples of 16 output rows of a quarter turn, and
    // their window where there is one (its indices in each 16-byte half).
    struct TileRows {
      size_t at[16];
      size_t base;
      bool window;
      b lo;
      b hi;
    };

    // Output rows y0 to y0 + m - 1 (m up to 16); the rows after them repeat the last one.
    static void tile_rows(TileRows& tr, const job_t& job, uint32_t y0, uint32_t m) {
      for (uint32_t j = 0; j < 16; ++j) {
        tr.at[j] = row_offset(job, nearest(y0 + (j < m ? j : m - 1), job.src_h, job.out_h));
      }
      uint8_t lo[kBytes];
      uint8_t hi[kBytes];
      tr.window = window_of(tr.at, job.in_w, tr.base, lo, hi);
      if (!tr.window) return;
      for (uint32_t k = 16; k < kBytes; ++k) {
        lo[k] = lo[k - 16];
        hi[k] = hi[k - 16];
      }
      tr.lo = L::loadu(lo);
      tr.hi = L::loadu(hi);
    }

    // The samples of the tile rows `tr` in the source rows at p[0] to p[kHalves - 1], one
    // source row per 16-byte half: by their window, or one by one.
    static b tile_column(const uint8_t* const* p, const TileRows& tr) {
      if (tr.window) {
        const uint8_t* w[kHalves];
        for (uint32_t h = 0; h < kHalves; ++h) w[h] = p[h] + tr.base;
        return L::window(w, tr.lo, tr.hi);
      }
      uint8_t buf[kBytes];
      for (uint32_t h = 0; h < kHalves; ++h) {
        for (uint32_t j = 0; j < 16; ++j) buf[16 * h + j] = p[h][tr.at[j]];
      }
      return L::loadu(buf);
    }

    // A quarter turn by tiles of 16 output rows and kBytes output columns, a 16 x 16 block per
    // 16-byte half. Output column i of a tile reads the source row at offset cols[i] of a plane,
    // at the offsets of the tile's rows: its 16 samples are gathered into one vector, the block
    // is transposed into output rows and the tables applied. At the band's bottom and the chunk's
    // right edge the missing rows and columns repeat the last ones and are not stored.
    static void quarter_tiles(const State& st, const job_t& job) {
      const tabs_t& tb = *job.tabs;
      const size_t px = job.planar_out ? 1 : 3;
      const size_t row_bytes = px * job.out_stride;
      for (uint32_t y0 = job.y_begin; y0 < job.y_end; y0 += 16) {
        const uint32_t m = job.y_end - y0 < 16 ? job.y_end - y0 : 16;
        TileRows tr;
        tile_rows(tr, job, y0, m);
        uint8_t* const d = job.dst + y0 * row_bytes + px * job.x0;
        for (uint32_t x = 0; x < job.n; x += kBytes) {
          const uint32_t w = job.n - x < kBytes ? job.n - x : kBytes;
          b t[3][16];
          for (int c = 0; c < 3; ++c) {
            const uint8_t* const plane = job.src + c * job.in_plane;
            for (uint32_t k = 0; k < 16; ++k) {
              const uint8_t* p[kHalves];
              for (uint32_t h = 0; h < kHalves; ++h) {
                const uint32_t i = x + 16 * h + k;
                p[h] = plane + tb.cols[i < job.n ? i : job.n - 1];
              }
              t[c][k] = tile_column(p, tr);
            }
            pp_transpose16<L>(t[c]);
            for (uint32_t j = 0; j < m; ++j) t[c][j] = L::lut(st.t[c], t[c][j]);
          }
          for (uint32_t j = 0; j < m; ++j) {
            uint8_t* const dj = d + j * row_bytes + px * x;
            if (job.planar_out) {
              for (int c = 0; c < 3; ++c) {
                uint8_t* const dc = dj + c * job.out_plane;
                if (w == kBytes) {
                  L::storeu(dc, t[c][j]);
                } else {
                  storeu_part(dc, t[c][j], w);
                }
              }
            } else if (w == kBytes) {
              L::store3(dj, t[0][j], t[1][j], t[2][j]);
            } else {
              store3_part(dj, t[0][j], t[1][j], t[2][j], w);
            }
          }
        }
      }
    }
  };

  // Same-size unrotated output: output row y is source row y.
  template <class K>
  static void identity(const job_t& job) {
    typename K::State st;
    K::prepare(st, job);
    for (uint32_t y = job.y_begin; y < job.y_end; ++y) {
      row_t r;
      r.s0 = job.src + (y - job.src_row0) * job.in_stride;
      r.s1 = r.s0 + job.in_plane;
      r.s2 = r.s1 + job.in_plane;
      r.d = job.dst + (job.planar_out ? 1 : 3) * (y * job.out_stride);
      K::identity_row(st, job, r);
    }
  }

  // Any other geometry, through the column tables: quarter turns by tiles where K has them,
  // the rest row by row. An output row whose source row is that of the row above it (an upscale
  // along y) is a copy of that row.
  template <class K>
  static void resize(const job_t& job) {
    typename K::State st;
    K::prepare(st, job);
    if constexpr (K::kTiles) {
      if (job.rot == Rotate::CW_90 || job.rot == Rotate::CW_270) {
        K::quarter_tiles(st, job);
        return;
      }
    }
    const size_t row_bytes = job.planar_out ? job.out_stride : 3 * job.out_stride;
    const size_t run = job.planar_out ? job.n : 3 * size_t{job.n};
    const size_t x_off = job.planar_out ? job.x0 : 3 * size_t{job.x0};
    uint64_t prev_sy = 0;
    for (uint32_t y = job.y_begin; y < job.y_end; ++y) {
      const uint64_t sy = nearest(y, job.src_h, job.out_h);
      uint8_t* const d = job.dst + y * row_bytes + x_off;
      if (y > job.y_begin && sy == prev_sy) {
        for (int c = 0; c < (job.planar_out ? 3 : 1); ++c) {
          std::memcpy(d + c * job.out_plane, d + c * job.out_plane - row_bytes, run);
        }
        continue;
      }
      prev_sy = sy;
      row_t r;
      r.s0 = job.src + row_offset(job, sy);
      r.s1 = r.s0 + job.in_plane;
      r.s2 = r.s1 + job.in_plane;
      r.d = d;
      K::resize_row(st, job, r);
    }
  }

  VEC_FLATTEN static void identity_scalar(const job_t& job) { identity<Scalar>(job); }
  VEC_FLATTEN static void resize_scalar(const job_t& job) { resize<Scalar>(job); }
#if defined(TARVO_PP_LANES16)
  VEC_FLATTEN static void identity_vec16(const job_t& job) { identity<Vec<PpLanes16>>(job); }
  VEC_FLATTEN static void resize_vec16(const job_t& job) { resize<Vec<PpLanes16>>(job); }
#endif
#if defined(TARVO_VEC_AVX2_VARIANT)
  VEC_AVX2_ENTRY static void identity_avx2(const job_t& job) { identity<Vec<PpLanes32>>(job); }
  VEC_AVX2_ENTRY static void resize_avx2(const job_t& job) { resize<Vec<PpLanes32>>(job); }
#endif

  // The renderers of code path `path`; false, leaving both alone, when the path is not built in
  // or the processor cannot run it.
  static bool code_path(int path, RgbPlanarProcessor::render_fn_t& identity_fn,
                        RgbPlanarProcessor::render_fn_t& resize_fn) {
    switch (path) {
      case 0:
        identity_fn = RowKernels::identity_scalar;
        resize_fn = RowKernels::resize_scalar;
        return true;
#if defined(TARVO_PP_LANES16)
      case 1:
        identity_fn = RowKernels::identity_vec16;
        resize_fn = RowKernels::resize_vec16;
        return true;
#endif
#if defined(TARVO_VEC_AVX2_VARIANT)
      case 2:
        if (!vec_cpu_has_avx2()) return false;
        identity_fn = RowKernels::identity_avx2;
        resize_fn = RowKernels::resize_avx2;
        return true;
#endif
      default:
        return false;
    }
  }
};

RgbPlanarProcessor::RgbPlanarProcessor()
    : threadpool_(nullptr),
      clbk_info_(nullptr),
      wb_params_{},
      gamma_params_{},
      lut_{},
      tabs_(nullptr),
      render_identity_(nullptr),
      render_resize_(nullptr),
      worker_job_{} {
  for (int path = kCodePaths - 1; path >= 0; --path) {
    if (select_code_path(path)) break;
  }
}

bool RgbPlanarProcessor::select_code_path(int path) {
  return RowKernels::code_path(path, render_identity_, render_resize_);
}

RgbPlanarProcessor::~RgbPlanarProcessor() { term(); }

int RgbPlanarProcessor::init(ThreadPool* threadpool, out_buf_done_clbk_info_t& clbk_info,
                             const white_balance_params_t* wb_params,
                             const gamma_correction_params_t* gamma_params) {
  if (threadpool == nullptr || wb_params == nullptr || gamma_params == nullptr) return 1;
  if (tabs_ == nullptr) {
    tabs_ = new (std::nothrow) column_tables_t;
    if (tabs_ == nullptr) return 2;
  }
  std::memcpy(wb_params_, wb_params, sizeof(wb_params_));
  std::memcpy(gamma_params_, gamma_params, sizeof(gamma_params_));
  RgbPlanarRows::make_luts(wb_params_, gamma_params_, lut_);
  threadpool_ = threadpool;
  clbk_info_ = &clbk_info;
  return 0;
}

buffer_requirements_t RgbPlanarProcessor::get_in_buffer_requirements() const { return {128, 1}; }

buffer_requirements_t RgbPlanarProcessor::get_out_buffer_requirements() const { return {1, 1}; }

int RgbPlanarProcessor::check_geometry(const frame_params_t& in, const frame_params_t& out,
                                       Rotate rot) {
  if (in.format != TARVO_FORMAT_RGB8_PLANAR) return 3;
  const bool planar_out = out.format == TARVO_FORMAT_RGB8_PLANAR;
  if (!planar_out && out.format != TARVO_FORMAT_RGB888) return 4;
  if (in.res.width == 0 || in.res.height == 0 || out.res.width == 0 || out.res.height == 0) {
    return 5;
  }
  // The geometry must describe buffers that hold every row and plane it addresses.
  if (in.stride < in.res.width || in.num_scanlines < in.res.height) return 6;
  if (out.stride < out.res.width || (planar_out && out.num_scanlines < out.res.height)) return 6;
  if (!fits_in_memory(kNumPlanes, in.stride, in.num_scanlines) ||
      !fits_in_memory(kNumPlanes, out.stride, planar_out ? out.num_scanlines : out.res.height)) {
    return 6;
  }
  if (rot != Rotate::NONE && rot != Rotate::CW_90 && rot != Rotate::CW_180 &&
      rot != Rotate::CW_270) {
    return 7;
  }
  return 0;
}

int RgbPlanarProcessor::process(void* dst, void* src, const frame_params_t& in_params,
                                const frame_params_t& out_params, const process_params_t& params) {
  if (threadpool_ == nullptr || clbk_info_ == nullptr || tabs_ == nullptr) return 1;
  if (dst == nullptr || src == nullptr) return 2;
  const Rotate rot = degrees_to_rotate_direction(params.orientation_degrees);
  const int bad = check_geometry(in_params, out_params, rot);
  if (bad != 0) return bad;
  const bool planar_out = out_params.format == TARVO_FORMAT_RGB8_PLANAR;
  const uint32_t in_w = in_params.res.width;
  const uint32_t in_h = in_params.res.height;
  const uint32_t out_w = out_params.res.width;
  const uint32_t out_h = out_params.res.height;

  // The line scaler's last vertical job may still be writing the frame.
  threadpool_->wait();

  const bool quarter = rot == Rotate::CW_90 || rot == Rotate::CW_270;
  const size_t in_stride = in_params.stride;
  rows_job_t job;
  job.src = static_cast<const uint8_t*>(src);
  job.dst = static_cast<uint8_t*>(dst);
  job.lut = lut_;
  job.tabs = tabs_;
  job.in_stride = in_stride;
  job.in_plane = in_stride * in_params.num_scanlines;
  job.out_stride = out_params.stride;
  job.out_plane = job.out_stride * out_params.num_scanlines;
  job.src_h = quarter ? in_w : in_h;
  job.src_row0 = 0;
  job.in_w = in_w;
  job.in_h = in_h;
  job.out_h = out_h;
  job.rot = rot;
  job.planar_out = planar_out;
  // The worker takes the lower band of rows of every chunk.
  const uint32_t mid = out_h / 2;

  if (rot == Rotate::NONE && out_w == in_w && out_h == in_h) {
    // Row y, column x of the output is row y, column x of the source: one band of whole rows
    // each for the worker and the calling thread, no column table.
    job.render = render_identity_;
    job.x0 = 0;
    job.n = out_w;
    render_with_worker(job, mid);
    if (clbk_info_->clbk != nullptr) clbk_info_->clbk(clbk_info_->clbk_ctx, dst);
    clbk_info_->caller.store(OutBufDoneCaller::POST_PROCESSOR, std::memory_order_release);
    return 0;
  }

  job.render = render_resize_;
  const uint32_t chunk = quarter ? kQuarterTurnChunk : kColumnChunk;
  for (uint32_t x0 = 0; x0 < out_w; x0 += chunk) {
    const uint32_t n = out_w - x0 < chunk ? out_w - x0 : chunk;
    RowKernels::set_columns(*tabs_, x0, n, out_w, job);
    job.x0 = x0;
    job.n = n;
    render_with_worker(job, mid);
  }

  if (clbk_info_->clbk != nullptr) clbk_info_->clbk(clbk_info_->clbk_ctx, dst);
  clbk_info_->caller.store(OutBufDoneCaller::POST_PROCESSOR, std::memory_order_release);
  return 0;
}

void RgbPlanarProcessor::render_with_worker(rows_job_t& job, uint32_t mid) {
  job.y_begin = 0;
  job.y_end = job.out_h;
  bool shared = false;
  if (mid > 0) {
    // The hand-over publishes the column table and the job; waiting for the worker makes its
    // rows visible before the table is refilled or the host is told.
    worker_job_ = job;
    worker_job_.y_begin = mid;
    shared = threadpool_->run(0, {render_rows_job, &worker_job_}) == 0;
    if (shared) job.y_end = mid;
  }
  render_rows_job(&job);
  if (shared) threadpool_->wait();
}

void RgbPlanarProcessor::render_rows_job(void* args) {
  const rows_job_t& job = *static_cast<const rows_job_t*>(args);
  job.render(job);
}

void RgbPlanarProcessor::term() {
  threadpool_ = nullptr;
  clbk_info_ = nullptr;
  delete tabs_;
  tabs_ = nullptr;
}

void RgbPlanarRows::make_luts(const white_balance_params_t* wb_params,
                              const gamma_correction_params_t* gamma_params,
                              uint8_t (*lut)[kGammaLutSize]) {
  for (int c = 0; c < RgbPlanarProcessor::kNumPlanes; ++c) {
    const white_balance_params_t& wb = wb_params[c];
    for (uint32_t v = 0; v < kGammaLutSize; ++v) {
      uint32_t t = v > wb.sub ? v - wb.sub : 0;
      // t * gain stays below 2^16; a shift past the width of the type leaves nothing.
      t = wb.shift < 32 ? (t * wb.gain) >> wb.shift : 0;
      t += wb.add;
      if (t > 255) t = 255;
      lut[c][v] = gamma_params[c].lut[t];
    }
  }
}

RgbPlanarRows::RgbPlanarRows()
    : base_{},
      identity_(false),
      chunk_(0),
      num_chunks_(0),
      lut_{},
      render_identity_(nullptr),
      render_resize_(nullptr) {
  for (int path = RgbPlanarProcessor::kCodePaths - 1; path >= 0; --path) {
    if (select_code_path(path)) break;
  }
}

RgbPlanarRows::~RgbPlanarRows() = default;

bool RgbPlanarRows::select_code_path(int path) {
  return RowKernels::code_path(path, render_identity_, render_resize_);
}

int RgbPlanarRows::init(const frame_params_t& in, const frame_params_t& out, Rotate rot,
                        const uint8_t (*lut)[kGammaLutSize]) {
  if (lut == nullptr || RgbPlanarProcessor::check_geometry(in, out, rot) != 0) return 1;
  const bool planar_out = out.format == TARVO_FORMAT_RGB8_PLANAR;
  const bool quarter = rot == Rotate::CW_90 || rot == Rotate::CW_270;
  const bool identity =
      rot == Rotate::NONE && out.res.width == in.res.width && out.res.height == in.res.height;
  const uint32_t chunk =
      quarter ? RgbPlanarProcessor::kQuarterTurnChunk : RgbPlanarProcessor::kColumnChunk;
  const uint32_t num_chunks = identity ? 0 : (out.res.width + chunk - 1) / chunk;
  std::unique_ptr<tabs_t[]> tabs;
  if (num_chunks > 0) {
    tabs.reset(new (std::nothrow) tabs_t[num_chunks]);
    if (tabs == nullptr) return 2;
  }
  std::memcpy(lut_, lut, sizeof(lut_));
  job_t& job = base_;
  job = job_t{};
  job.lut = lut_;
  job.in_stride = in.stride;
  job.in_plane = static_cast<size_t>(in.stride) * in.num_scanlines;
  job.out_stride = out.stride;
  job.out_plane = job.out_stride * (planar_out ? out.num_scanlines : 0);
  job.src_h = quarter ? in.res.width : in.res.height;
  job.in_w = in.res.width;
  job.in_h = in.res.height;
  job.out_h = out.res.height;
  job.rot = rot;
  job.planar_out = planar_out;
  for (uint32_t k = 0; k < num_chunks; ++k) {
    const uint32_t x0 = k * chunk;
    const uint32_t n = out.res.width - x0 < chunk ? out.res.width - x0 : chunk;
    RowKernels::set_columns(tabs[k], x0, n, out.res.width, job);
  }
  tabs_ = std::move(tabs);
  identity_ = identity;
  chunk_ = chunk;
  num_chunks_ = num_chunks;
  job.x0 = 0;
  job.n = out.res.width;
  return 0;
}

uint32_t RgbPlanarRows::source_row(uint32_t y) const {
  const uint32_t sy = static_cast<uint32_t>(nearest(y, base_.src_h, base_.out_h));
  return base_.rot == Rotate::CW_180 ? base_.in_h - 1 - sy : sy;
}

void RgbPlanarRows::render(const uint8_t* src, size_t src_row0, size_t in_plane_rows, uint8_t* dst,
                           uint32_t y_begin, uint32_t y_end) const {
  job_t job = base_;
  job.src = src;
  job.src_row0 = src_row0;
  job.in_plane = job.in_stride * in_plane_rows;
  job.dst = dst;
  job.y_begin = y_begin;
  job.y_end = y_end;
  if (identity_) {
    render_identity_(job);
    return;
  }
  for (uint32_t k = 0; k < num_chunks_; ++k) {
    job.tabs = &tabs_[k];
    job.x0 = k * chunk_;
    job.n = base_.n - job.x0 < chunk_ ? base_.n - job.x0 : chunk_;
    render_resize_(job);
  }
}

}  // namespace Tarvo
