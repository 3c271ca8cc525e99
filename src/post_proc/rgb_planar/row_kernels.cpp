// SPDX-License-Identifier: Apache-2.0
// The post-processor's row kernels on every code path, and the choice among them.
#include <cstring>
#include <type_traits>

#include "post_proc/rgb_planar/column_tables.h"
#include "post_proc/rgb_planar/lut_avx512.h"
#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "vec_byte_lanes.h"

namespace Tarvo {

namespace {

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

// dp[i] = lut[p][sp[cols[i]]] for the three planes p and i below n, each offset read once for
// all three, the results written four at a time where the byte order allows.
inline void lut_rows_cols(uint8_t* __restrict__ d0, uint8_t* __restrict__ d1,
                          uint8_t* __restrict__ d2, const uint8_t* const* s,
                          const uint8_t* const* lut, const size_t* __restrict__ cols, uint32_t n) {
  const uint8_t* __restrict__ const s0 = s[0];
  const uint8_t* __restrict__ const s1 = s[1];
  const uint8_t* __restrict__ const s2 = s[2];
  const uint8_t* __restrict__ const l0 = lut[0];
  const uint8_t* __restrict__ const l1 = lut[1];
  const uint8_t* __restrict__ const l2 = lut[2];
  uint32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 4 <= n; i += 4) {
    const size_t o[4] = {cols[i], cols[i + 1], cols[i + 2], cols[i + 3]};
    uint32_t r0 = 0, r1 = 0, r2 = 0;
    for (int k = 0; k < 4; ++k) {
      r0 |= static_cast<uint32_t>(l0[s0[o[k]]]) << (8 * k);
      r1 |= static_cast<uint32_t>(l1[s1[o[k]]]) << (8 * k);
      r2 |= static_cast<uint32_t>(l2[s2[o[k]]]) << (8 * k);
    }
    std::memcpy(d0 + i, &r0, sizeof r0);
    std::memcpy(d1 + i, &r1, sizeof r1);
    std::memcpy(d2 + i, &r2, sizeof r2);
  }
#endif
  for (; i < n; ++i) {
    const size_t o = cols[i];
    d0[i] = l0[s0[o]];
    d1[i] = l1[s1[o]];
    d2[i] = l2[s2[o]];
  }
}

}  // namespace

// The row renderers of every code path. Each path is one instance of the same two loops over a
// kernel set: Scalar, or Vec over a byte lane set.
struct RowKernels {
  typedef RgbPlanarProcessor::rows_job_t job_t;
  typedef RgbPlanarProcessor::column_tables_t tabs_t;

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
    // As Vec::pair_row.
    template <bool kSwap>
    static void pair_row(const State& st, const job_t& job, const row_t& r) {
      const uint32_t n = job.n;
      const uint8_t* __restrict__ const l0 = r.s0;
      const uint8_t* __restrict__ const l1 = r.s1;
      const uint8_t* __restrict__ const red = kSwap ? l0 : l1;   // of plane 0
      const uint8_t* __restrict__ const blue = kSwap ? l1 : l0;  // of plane 2
      const size_t ro = kSwap ? 0 : 1, bo = kSwap ? 1 : 0;
      const size_t step = job.planar_out ? 1 : 3;
      const size_t plane = job.planar_out ? job.out_plane : 1;
      uint8_t* __restrict__ d = r.d;
      for (uint32_t i = 0; i < n; ++i, d += step) {
        d[0] = st.lut0[red[2 * size_t{i} + ro]];
        d[plane] = st.lut1[l0[2 * size_t{i} + 1]];
        d[2 * plane] = st.lut2[blue[2 * size_t{i} + bo]];
      }
    }
    static void stream_fence() {}
    static void resize_row(const State& st, const job_t& job, const row_t& r) {
      const size_t* const cols = job.tabs->cols;
      const uint32_t n = job.n;
      if (job.planar_out) {
        // The output planes overlap neither each other nor the tables.
        uint8_t* __restrict__ const d0 = r.d;
        uint8_t* __restrict__ const d1 = d0 + job.out_plane;
        uint8_t* __restrict__ const d2 = d1 + job.out_plane;
        // The three planes in one pass: the column offsets read once.
        const uint8_t* const s[3] = {r.s0, r.s1, r.s2};
        const uint8_t* const lut[3] = {st.lut0, st.lut1, st.lut2};
        lut_rows_cols(d0, d1, d2, s, lut, cols, n);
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

    // Whether the lane set gathers a run of 64 columns from a 128-byte window (wide_window).
    template <class M, class = void>
    struct HasWide : std::false_type {};
    template <class M>
    struct HasWide<M, std::void_t<decltype(M::kWideWindow)>> : std::true_type {};

    // The samples of output columns i to i + kBytes - 1 of the kN source rows s[0] to s[kN - 1]
    // into v[0] to v[kN - 1], the column tables read once for all of them: by their run's
    // 128-byte window where the lane set has such gathers, the vector starts a run of 64 and the
    // run has one; else by the 32-byte windows of their runs of 16 where every run has one; else
    // one by one.
    template <int kN>
    static void gather_n(const uint8_t* const* s, const tabs_t& tb, uint32_t i, b* v) {
      if constexpr (HasWide<L>::value) {
        static_assert(kBytes == 64, "a wide window gathers one 64-byte vector");
        if (i % 64 == 0 && tb.wide[i / 64] != tabs_t::kNoWindow) {
          const uint32_t base = tb.wide[i / 64];
          const b idx = L::loadu(tb.wide_idx + i);
          for (int p = 0; p < kN; ++p) v[p] = L::wide_window(s[p] + base, idx);
          return;
        }
      }
      const uint32_t* const win = tb.win + i / 16;
      bool windows = true;
      for (uint32_t k = 0; k < kBytes / 16; ++k) windows &= win[k] != tabs_t::kNoWindow;
      if (windows) {
        const b lo = L::loadu(tb.win_lo + i);
        const b hi = L::loadu(tb.win_hi + i);
        for (int p = 0; p < kN; ++p) {
          const uint8_t* w[kHalves];
          for (uint32_t k = 0; k < kHalves; ++k) w[k] = s[p] + win[k];
          v[p] = L::window(w, lo, hi);
        }
        return;
      }
      gather_each<kN>(s, tb, i, kBytes, v);
    }

    // The samples of columns i to i + m - 1 (m up to kBytes) of the kN source rows s into v one
    // by one, zeros after them. Row by row: a loop over the rows inside the one over the columns
    // made the AVX2 planar resize (whose 28-column row tails land here) about 1.2 times slower.
    template <int kN>
    static void gather_each(const uint8_t* const* s, const tabs_t& tb, uint32_t i, uint32_t m,
                            b* v) {
      for (int p = 0; p < kN; ++p) {
        const uint8_t* const sp = s[p];
        uint8_t buf[kBytes] = {};
        for (uint32_t j = 0; j < m; ++j) buf[j] = sp[tb.cols[i + j]];
        v[p] = L::loadu(buf);
      }
    }

    // The same for columns i to n - 1 (fewer than kBytes), zeros after them (or, from the
    // 128-byte window of a partial run of 64, samples that are not stored).
    template <int kN>
    static void gather_tail_n(const uint8_t* const* s, const tabs_t& tb, uint32_t i, uint32_t n,
                              b* v) {
      if constexpr (HasWide<L>::value) {
        // Columns i to n - 1 are then the whole of run i / 64.
        if (i % 64 == 0 && tb.wide[i / 64] != tabs_t::kNoWindow) {
          gather_n<kN>(s, tb, i, v);
          return;
        }
      }
      gather_each<kN>(s, tb, i, n - i, v);
    }

    // Whether the lane set loads and stores the first bytes of a vector by masked loads and
    // stores (loadu_first, storeu_first, store3_first).
    template <class M, class = void>
    struct HasFirst : std::false_type {};
    template <class M>
    struct HasFirst<M, std::void_t<decltype(&M::storeu_first)>> : std::true_type {};

    // Stores the first n < kBytes bytes of v by a masked store, or through a local copy.
    static void storeu_part(uint8_t* d, b v, uint32_t n) {
      if constexpr (HasFirst<L>::value) {
        L::storeu_first(d, v, n);
        return;
      }
      uint8_t buf[kBytes];
      L::storeu(buf, v);
      std::memcpy(d, buf, n);
    }

    // Stores the first n < kBytes pixels of the interleaved row of the planes' samples r, g, bl
    // by masked stores or through a local copy.
    static void store3_part(uint8_t* d, b r, b g, b bl, uint32_t n) {
      if constexpr (HasFirst<L>::value) {
        L::store3_first(d, r, g, bl, n);
        return;
      }
      uint8_t out[3 * kBytes];
      L::store3(out, r, g, bl);
      std::memcpy(d, out, 3 * size_t{n});
    }

    // How whole_vectors asks for a vector to be stored.
    enum Put { kPlain, kStream, kPart };

    // Stores v at d as `how` says: plainly, by a streaming store (d kBytes-aligned), or its
    // first `count` bytes.
    static void put1(uint8_t* d, b v, Put how, uint32_t count) {
      if (how == kStream) {
        L::stream(d, v);
      } else if (how == kPart) {
        storeu_part(d, v, count);
      } else {
        L::storeu(d, v);
      }
    }

    // The same for the interleaved pixels of the planes' samples r, g, bl.
    static void put3(uint8_t* d, b r, b g, b bl, Put how, uint32_t count) {
      if (how == kStream) {
        L::store3_stream(d, r, g, bl);
      } else if (how == kPart) {
        store3_part(d, r, g, bl, count);
      } else {
        L::store3(d, r, g, bl);
      }
    }

    // The whole vectors of a row of n pixels at d, px bytes a pixel (1 planar, 3 interleaved):
    // put(i, how, count) stores pixels i to i + kBytes - 1 (the first `count` of them for
    // kPart). With `stream` the vectors go by streaming stores from the first pixel whose bytes
    // start on a kBytes boundary, where that pixel is a multiple of `granule` (a gather reads
    // runs of 16 columns); the pixels before it by a partial store. Streaming stores write a
    // cold output line without reading it first. Returns the first pixel of the partial tail.
    template <class PutFn>
    static uint32_t whole_vectors(uint8_t* d, uint32_t px, uint32_t n, bool stream,
                                  uint32_t granule, PutFn put) {
      uint32_t i = 0;
      if (stream && n >= kBytes) {
        const uint32_t mis =
            static_cast<uint32_t>(0 - reinterpret_cast<uintptr_t>(d)) & (kBytes - 1);
        // 3 * 43 = 129 is 1 modulo 64 and so modulo every smaller power of two.
        const uint32_t first = px == 1 ? mis : (mis * 43u) & (kBytes - 1);
        if (first % granule == 0) {
          if (first != 0) put(0, kPart, first);
          for (i = first; i + kBytes <= n; i += kBytes) put(i, kStream, kBytes);
          return i;
        }
      }
      for (; i + kBytes <= n; i += kBytes) put(i, kPlain, kBytes);
      return i;
    }

    // d[i] = table[v[i]] for i below n: load(j) gives the samples of pixels j to j + kBytes - 1,
    // tail(i) those of the last partial vector (pixels i to n - 1, zeros after them).
    template <class Load, class Tail>
    static void plane_row(uint8_t* d, const typename L::Lut& t, uint32_t n, bool stream,
                          uint32_t granule, Load load, Tail tail) {
      const uint32_t i = whole_vectors(
          d, 1, n, stream, granule,
          [&](uint32_t j, Put how, uint32_t c) { put1(d + j, L::lut(t, load(j)), how, c); });
      if (i < n) storeu_part(d + i, L::lut(t, tail(i)), n - i);
    }

    // A plane's number as a type, so that the code of each plane is compiled for it.
    template <int P>
    using Plane = std::integral_constant<int, P>;
    // f(Plane<p>{}) for the planes p = 0, 1, 2.
    template <class F>
    static void for_planes(F f) {
      f(Plane<0>{});
      f(Plane<1>{});
      f(Plane<2>{});
    }

    // The interleaved row of the same: load3(j, v) and tail3(i, v) put the three planes'
    // samples in v[0] to v[2].
    template <class Load3, class Tail3>
    static void rgb_row(uint8_t* d, const State& st, uint32_t n, bool stream, uint32_t granule,
                        Load3 load3, Tail3 tail3) {
      auto put = [&](uint32_t j, const b* v, Put how, uint32_t c) {
        put3(d + 3 * size_t{j}, L::lut(st.t[0], v[0]), L::lut(st.t[1], v[1]), L::lut(st.t[2], v[2]),
             how, c);
      };
      const uint32_t i =
          whole_vectors(d, 3, n, stream, granule, [&](uint32_t j, Put how, uint32_t c) {
            b v[3];
            load3(j, v);
            put(j, v, how, c);
          });
      if (i < n) {
        b v[3];
        tail3(i, v);
        put(i, v, kPart, n - i);
      }
    }

    // load3 or tail3 of rgb_row from a per-plane f(j, p), p a Plane.
    template <class F>
    static auto by_plane(F f) {
      return [f](uint32_t j, b* v) {
        v[0] = f(j, Plane<0>{});
        v[1] = f(j, Plane<1>{});
        v[2] = f(j, Plane<2>{});
      };
    }

    // Samples i to n - 1 of s, zeros after them.
    static b tail_of(const uint8_t* s, uint32_t i, uint32_t n) {
      if constexpr (HasFirst<L>::value) return L::loadu_first(s + i, n - i);
      uint8_t buf[kBytes] = {};
      std::memcpy(buf, s + i, n - i);
      return L::loadu(buf);
    }

    // Bytes 2 j + kOdd of the Bayer line at s for j from i to n - 1, zeros after them.
    template <bool kOdd>
    static b deal_tail(const uint8_t* s, uint32_t i, uint32_t n) {
      uint8_t buf[2 * kBytes] = {};
      std::memcpy(buf, s + 2 * size_t{i}, 2 * size_t{n - i});
      return L::template deal<kOdd>(buf);
    }

    static void identity_row(const State& st, const job_t& job, const row_t& r) {
      const uint32_t n = job.n;
      const uint8_t* const src[3] = {r.s0, r.s1, r.s2};
      if (job.planar_out) {
        for_planes([&](auto p) {
          const uint8_t* const sp = src[p];
          plane_row(
              r.d + p * job.out_plane, st.t[p], n, job.stream_out, 1,
              [&](uint32_t j) { return L::loadu(sp + j); },
              [&](uint32_t i) { return tail_of(sp, i, n); });
        });
        return;
      }
      rgb_row(r.d, st, n, job.stream_out, 1,
              by_plane([&](uint32_t j, auto p) { return L::loadu(src[p] + j); }),
              by_plane([&](uint32_t i, auto p) { return tail_of(src[p], i, n); }));
    }

    // The three planes of a row in one pass, each vector's column tables read once for all
    // three. Planar output goes so only where the three planes' tables stay in registers (the
    // 64-byte set's twelve; the narrower sets' 48 would spill), and not by
    // streaming stores, as each plane's row meets the vectors' boundaries at its own place.
    static void resize_row(const State& st, const job_t& job, const row_t& r) {
      const tabs_t& tb = *job.tabs;
      const uint32_t n = job.n;
      const uint8_t* const src[3] = {r.s0, r.s1, r.s2};
      auto load3 = [&](uint32_t j, b* v) { gather_n<3>(src, tb, j, v); };
      auto tail3 = [&](uint32_t i, b* v) { gather_tail_n<3>(src, tb, i, n, v); };
      if (!job.planar_out) {
        rgb_row(r.d, st, n, job.stream_out, 16, load3, tail3);
        return;
      }
      if (job.stream_out || !HasWide<L>::value) {
        for_planes([&](auto p) {
          const uint8_t* const sp[1] = {src[p]};
          plane_row(
              r.d + p * job.out_plane, st.t[p], n, job.stream_out, 16,
              [&](uint32_t j) {
                b v[1];
                gather_n<1>(sp, tb, j, v);
                return v[0];
              },
              [&](uint32_t i) {
                b v[1];
                gather_tail_n<1>(sp, tb, i, n, v);
                return v[0];
              });
        });
        return;
      }
      uint8_t* const d[3] = {r.d, r.d + job.out_plane, r.d + 2 * job.out_plane};
      uint32_t i = 0;
      b v[3];
      for (; i + kBytes <= n; i += kBytes) {
        load3(i, v);
        for (int p = 0; p < 3; ++p) L::storeu(d[p] + i, L::lut(st.t[p], v[p]));
      }
      if (i < n) {
        tail3(i, v);
        for (int p = 0; p < 3; ++p) storeu_part(d[p] + i, L::lut(st.t[p], v[p]), n - i);
      }
    }

    // Output row r.d from the Bayer line pair r.s0, r.s1 seen as BGGR: red from the second
    // line's odd bytes, green from the first line's odd ones, blue from its even ones. kSwap:
    // red and blue exchange their planes (RGGB and GBRG seen as BGGR).
    template <bool kSwap>
    static void pair_row(const State& st, const job_t& job, const row_t& r) {
      const uint32_t n = job.n;
      const uint8_t* const l0 = r.s0;
      const uint8_t* const l1 = r.s1;
      constexpr int kRed = kSwap ? 2 : 0;
      auto load = [&](uint32_t j, auto p) {
        if constexpr (decltype(p)::value == 1) {
          return L::template deal<true>(l0 + 2 * size_t{j});
        } else if constexpr (decltype(p)::value == kRed) {
          return L::template deal<true>(l1 + 2 * size_t{j});
        } else {
          return L::template deal<false>(l0 + 2 * size_t{j});
        }
      };
      auto tail = [&](uint32_t i, auto p) {
        if constexpr (decltype(p)::value == 1) {
          return deal_tail<true>(l0, i, n);
        } else if constexpr (decltype(p)::value == kRed) {
          return deal_tail<true>(l1, i, n);
        } else {
          return deal_tail<false>(l0, i, n);
        }
      };
      if (job.planar_out) {
        for_planes([&](auto p) {
          plane_row(
              r.d + p * job.out_plane, st.t[p], n, job.stream_out, 1,
              [&](uint32_t j) { return load(j, p); }, [&](uint32_t i) { return tail(i, p); });
        });
        return;
      }
      rgb_row(r.d, st, n, job.stream_out, 1, by_plane(load), by_plane(tail));
    }

    // Orders the streaming stores of a render before what follows it (the end of the band that
    // another thread waits for).
    static void stream_fence() { L::stream_fence(); }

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
        tr.at[j] = ColumnTables::row_offset(
            job, ColumnTables::nearest(y0 + (j < m ? j : m - 1), job.src_h, job.out_h));
      }
      uint8_t lo[kBytes];
      uint8_t hi[kBytes];
      tr.window = ColumnTables::window_of(tr.at, job.in_w, tr.base, lo, hi);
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

    // A quarter turn: by bands of 64 output rows (wide_band) where the lane set and the band
    // allow, else by tiles of 16 output rows and kBytes output columns (tile_band).
    static void quarter_tiles(const State& st, const job_t& job) {
      for (uint32_t y0 = job.y_begin; y0 < job.y_end;) {
        if constexpr (HasWide<L>::value) {
          const uint32_t m = job.y_end - y0 < 64 ? job.y_end - y0 : 64;
          if (job.planar_out && wide_band(st, job, y0, m)) {
            y0 += m;
            continue;
          }
        }
        const uint32_t m = job.y_end - y0 < 16 ? job.y_end - y0 : 16;
        tile_band(st, job, y0, m);
        y0 += m;
      }
    }

    // Output rows y0 to y0 + m - 1 (m up to 64) of a quarter turn into planar output, by tiles
    // of 64 rows and 16 columns. Output column i takes the samples of its 64 rows from one
    // 128-byte window of the source row at cols[i] with one two-register permute (a quarter of
    // the loads of four 16-row tiles), and a 16 x 16 transpose per 16-byte quarter turns the 16
    // columns into 16-byte pieces of the 64 rows. The rows after m repeat the last one and are
    // not stored. False, storing nothing, where the rows' offsets span more than the window (a
    // downscale along the source rows by more than 2).
    static bool wide_band(const State& st, const job_t& job, uint32_t y0, uint32_t m) {
      size_t at[64];
      for (uint32_t j = 0; j < 64; ++j) {
        at[j] = ColumnTables::row_offset(
            job, ColumnTables::nearest(y0 + (j < m ? j : m - 1), job.src_h, job.out_h));
      }
      size_t base;
      if (!ColumnTables::window_start<128>(at, m, job.in_w, base)) return false;
      uint8_t ix[64];
      for (uint32_t j = 0; j < 64; ++j) ix[j] = static_cast<uint8_t>(at[j] - base);
      const b idx = L::loadu(ix);
      const auto* const cols = job.tabs->cols;
      for (uint32_t x = 0; x < job.n; x += 16) {
        const uint32_t w = job.n - x < 16 ? job.n - x : 16;
        for (int c = 0; c < 3; ++c) {
          const uint8_t* const plane = job.src + c * job.in_plane + base;
          b t[16];
          for (uint32_t k = 0; k < 16; ++k) {
            t[k] = L::wide_window(plane + cols[x + k < job.n ? x + k : job.n - 1], idx);
          }
          pp_transpose16<L>(t);
          for (uint32_t k = 0; k < 16; ++k) t[k] = L::lut(st.t[c], t[k]);
          uint8_t* const d = job.dst + c * job.out_plane + y0 * job.out_stride + job.x0 + x;
          store_quarter_rows<0>(d, t, m, w, job.out_stride);
          store_quarter_rows<1>(d, t, m, w, job.out_stride);
          store_quarter_rows<2>(d, t, m, w, job.out_stride);
          store_quarter_rows<3>(d, t, m, w, job.out_stride);
        }
      }
      return true;
    }

    // Rows 16 kQ to 16 kQ + 15 (those below m) of a wide band's transposed tile t: row 16 kQ + k
    // is quarter kQ of t[k], w bytes of it.
    template <int kQ>
    static void store_quarter_rows(uint8_t* d, const b* t, uint32_t m, uint32_t w, size_t stride) {
      for (uint32_t k = 0; k < 16 && 16 * kQ + k < m; ++k) {
        L::template store_quarter<kQ>(d + (16 * kQ + k) * stride, t[k], w);
      }
    }

    // Output rows y0 to y0 + m - 1 (m up to 16) of a quarter turn by tiles of 16 output rows
    // and kBytes output columns, a 16 x 16 block per 16-byte half. Output column i of a tile
    // reads the source row at offset cols[i] of a plane, at the offsets of the tile's rows: its 16
    // samples are gathered into one vector, the block is transposed into output rows and the
    // tables applied. At the band's bottom and the chunk's right edge the missing rows and
    // columns repeat the last ones and are not stored.
    static void tile_band(const State& st, const job_t& job, uint32_t y0, uint32_t m) {
      const tabs_t& tb = *job.tabs;
      const size_t px = job.planar_out ? 1 : 3;
      const size_t row_bytes = px * job.out_stride;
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
  };

  // Output rows [y_begin, y_end) one by one: sources(y, r) sets the sources of row r, row(st,
  // r) renders it; a fence orders streaming stores before the caller's next stores.
  template <class K, class Sources, class Row>
  static void each_row(const job_t& job, Sources sources, Row row) {
    typename K::State st;
    K::prepare(st, job);
    for (uint32_t y = job.y_begin; y < job.y_end; ++y) {
      row_t r;
      sources(y, r);
      r.d = job.dst + (job.planar_out ? 1 : 3) * (y * job.out_stride);
      row(st, r);
    }
    if (job.stream_out) K::stream_fence();
  }

  // Same-size unrotated output: output row y is source row y.
  template <class K>
  static void identity(const job_t& job) {
    each_row<K>(
        job,
        [&](uint32_t y, row_t& r) {
          r.s0 = job.src + (y - job.src_row0) * job.in_stride;
          r.s1 = r.s0 + job.in_plane;
          r.s2 = r.s1 + job.in_plane;
        },
        [&](const typename K::State& st, const row_t& r) { K::identity_row(st, job, r); });
  }

  // Same-size unrotated output rows straight from the Bayer line pairs that job.pair_of gives
  // (the plain demosaic's intermediate rows, never stored).
  template <class K>
  static void pairs(const job_t& job) {
    each_row<K>(
        job,
        [&](uint32_t y, row_t& r) {
          job.pair_of(job.pair_ctx, y, &r.s0, &r.s1);
          r.s2 = nullptr;
        },
        [&](const typename K::State& st, const row_t& r) {
          if (job.swap_rb) {
            K::template pair_row<true>(st, job, r);
          } else {
            K::template pair_row<false>(st, job, r);
          }
        });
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
      const uint64_t sy = ColumnTables::nearest(y, job.src_h, job.out_h);
      uint8_t* const d = job.dst + y * row_bytes + x_off;
      if (y > job.y_begin && sy == prev_sy) {
        for (int c = 0; c < (job.planar_out ? 3 : 1); ++c) {
          std::memcpy(d + c * job.out_plane, d + c * job.out_plane - row_bytes, run);
        }
        continue;
      }
      prev_sy = sy;
      row_t r;
      r.s0 = job.src + ColumnTables::row_offset(job, sy);
      r.s1 = r.s0 + job.in_plane;
      r.s2 = r.s1 + job.in_plane;
      r.d = d;
      K::resize_row(st, job, r);
    }
    if (job.stream_out) K::stream_fence();
  }

  VEC_FLATTEN static void identity_scalar(const job_t& job) { identity<Scalar>(job); }
  VEC_FLATTEN static void resize_scalar(const job_t& job) { resize<Scalar>(job); }
  VEC_FLATTEN static void pairs_scalar(const job_t& job) { pairs<Scalar>(job); }
#if defined(TARVO_PP_LANES16)
  VEC_FLATTEN static void identity_vec16(const job_t& job) { identity<Vec<PpLanes16>>(job); }
  VEC_FLATTEN static void resize_vec16(const job_t& job) { resize<Vec<PpLanes16>>(job); }
  VEC_FLATTEN static void pairs_vec16(const job_t& job) { pairs<Vec<PpLanes16>>(job); }
#endif
#if defined(TARVO_VEC_AVX2_VARIANT)
  VEC_AVX2_ENTRY static void identity_avx2(const job_t& job) { identity<Vec<PpLanes32>>(job); }
  VEC_AVX2_ENTRY static void resize_avx2(const job_t& job) { resize<Vec<PpLanes32>>(job); }
  VEC_AVX2_ENTRY static void pairs_avx2(const job_t& job) { pairs<Vec<PpLanes32>>(job); }
#endif
#if defined(TARVO_VEC_AVX512_VARIANT)
  VEC_AVX512_ENTRY static void identity_avx512(const job_t& job) { identity<Vec<PpLanes64>>(job); }
  VEC_AVX512_ENTRY static void resize_avx512(const job_t& job) { resize<Vec<PpLanes64>>(job); }
  VEC_AVX512_ENTRY static void pairs_avx512(const job_t& job) { pairs<Vec<PpLanes64>>(job); }
#endif

  // The renderers of code path `path`; false, leaving both alone, when the path is not built in
  // or the processor cannot run it.
  static bool code_path(int path, RgbPlanarProcessor::render_fn_t& identity_fn,
                        RgbPlanarProcessor::render_fn_t& resize_fn,
                        RgbPlanarProcessor::render_fn_t& pairs_fn) {
    switch (path) {
      case 0:
        identity_fn = RowKernels::identity_scalar;
        resize_fn = RowKernels::resize_scalar;
        pairs_fn = RowKernels::pairs_scalar;
        return true;
#if defined(TARVO_PP_LANES16)
      case 1:
        if (!isa_allows(IsaLevel::kSse2)) return false;
        identity_fn = RowKernels::identity_vec16;
        resize_fn = RowKernels::resize_vec16;
        pairs_fn = RowKernels::pairs_vec16;
        return true;
#endif
#if defined(TARVO_VEC_AVX2_VARIANT)
      case 2:
        if (!vec_cpu_has_avx2()) return false;
        identity_fn = RowKernels::identity_avx2;
        resize_fn = RowKernels::resize_avx2;
        pairs_fn = RowKernels::pairs_avx2;
        return true;
#endif
#if defined(TARVO_VEC_AVX512_VARIANT)
      case 3:
        if (!vec_cpu_has_avx512()) return false;
        identity_fn = RowKernels::identity_avx512;
        resize_fn = RowKernels::resize_avx512;
        pairs_fn = RowKernels::pairs_avx512;
        return true;
#endif
      default:
        return false;
    }
  }
};

// Both users of the row code choose their renderers here, so that the kernels stay in this file.
bool RgbPlanarProcessor::select_code_path(int path) {
  RgbPlanarProcessor::render_fn_t pairs = nullptr;  // only the converter renders from pairs
  return RowKernels::code_path(path, render_identity_, render_resize_, pairs);
}

bool RgbPlanarRows::select_code_path(int path) {
  return RowKernels::code_path(path, render_identity_, render_resize_, render_pairs_);
}

}  // namespace Tarvo
