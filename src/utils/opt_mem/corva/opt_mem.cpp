// SPDX-License-Identifier: Apache-2.0
// opt_memcpy_rect: one of three row methods, chosen once per call from the alignment of both
// pointers and both strides, with the L2 prefetch running one section of rows ahead of the
// copy.
#include "utils/opt_mem/corva/opt_mem.h"

#include <cstdint>

#include "utils/prefetch/l2_prefetch.h"
#include "vec128.h"
#include "vec128_mem.h"

namespace {

constexpr size_t kAlign = kVecBytes;
// Row bytes that one prefetch section holds at most (for rows of up to this width).
constexpr size_t kPrefetchSectionBytes = 4096;

// The smallest multiple of `alignment` (a power of two) not below `ptr`.
inline uintptr_t upper_alignment(uintptr_t ptr, uintptr_t alignment) {
  return (ptr + alignment - 1) & ~(alignment - 1);
}

// Bytes from `ptr` up to the next multiple of `alignment` (0 when already aligned).
inline size_t get_num_to_align(const void* ptr, uintptr_t alignment) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  return static_cast<size_t>(upper_alignment(p, alignment) - p);
}

inline size_t get_num_sections(size_t num, size_t section_size) {
  return (num + section_size - 1) / section_size;
}

// Rows go whole to the processor's block copy where that is fastest; otherwise they are copied
// as below. Both give the same bytes and touch only the row's bytes.
constexpr bool kRowBlockCopy = TARVO_VEC_ROW_BLOCK_COPY != 0;

// Byte-masked store of the first `num_to_store` (1 to 128) bytes at `src_p` to the aligned
// `dst_p`; the rest of the destination vector is left alone.
inline void store_partial(uint8_t* dst_p, const uint8_t* src_p, size_t num_to_store) {
  vec_copy_partial(dst_p, src_p, num_to_store);
}

// Byte-masked store of `num_to_store` bytes into the aligned block that holds the unaligned
// `dst_p`, from `dst_p` on; `num_to_align` = get_num_to_align(dst_p) bounds it to that block.
inline void store_unaligned(uint8_t* dst_p, const uint8_t* src_p, size_t num_to_store,
                            size_t num_to_align) {
  vec_copy_partial(dst_p, src_p, num_to_store <= num_to_align ? num_to_store : num_to_align);
}

// dst aligned and num > 0: whole destination vectors, each read from src with `load`, then the
// last 1 to 128 bytes masked.
template <typename Load>
inline void copy_vectors_then_tail(uint8_t* dst, const uint8_t* src, size_t num, Load load) {
  const size_t num_vectors = (num - 1) / kAlign;
  for (size_t i = 0; i < num_vectors; ++i) {
    vec_store(dst, load(src));
    dst += kAlign;
    src += kAlign;
  }
  store_partial(dst, src, (num - 1) % kAlign + 1);
}

// dst and src both multiples of 128: whole vectors, then the last 1 to 128 bytes masked.
inline void opt_memcpy_rect_aligned_vector_line(uint8_t* dst, const uint8_t* src, size_t num) {
  if (num == 0) return;
  if (kRowBlockCopy) {
    vec_copy_block(dst, src, num);
  } else {
    copy_vectors_then_tail(dst, src, num, [](const uint8_t* p) { return vec_load(p); });
  }
}

// dst and src with one remainder modulo 128: a masked head up to dst's next vector boundary,
// which aligns src as well, then whole aligned vectors.
inline void opt_memcpy_rect_aligned_dst_line(uint8_t* dst, const uint8_t* src, size_t num) {
  if (kRowBlockCopy) {
    vec_copy_block(dst, src, num);
  } else {
    const size_t num_to_align = get_num_to_align(dst, kAlign);
    const size_t head = num_to_align < num ? num_to_align : num;
    if (head > 0) store_unaligned(dst, src, head, num_to_align);
    opt_memcpy_rect_aligned_vector_line(dst + head, src + head, num - head);
  }
}

// Any alignment: a masked head up to dst's next vector boundary, then whole destination
// vectors each taken from the 128 source bytes at the current offset, then the masked tail.
inline void opt_memcpy_rect_generic_line(uint8_t* dst, const uint8_t* src, size_t num) {
  if (kRowBlockCopy) {
    vec_copy_block(dst, src, num);
  } else {
    const size_t num_to_align = get_num_to_align(dst, kAlign);
    const size_t head = num_to_align < num ? num_to_align : num;
    if (head > 0) store_unaligned(dst, src, head, num_to_align);
    if (num > head) {
      copy_vectors_then_tail(dst + head, src + head, num - head,
                             [](const uint8_t* p) { return vec_load_unaligned(p); });
    }
  }
}

using row_fn_t = void (*)(uint8_t*, const uint8_t*, size_t);

template <row_fn_t copy_row>
inline void copy_rows(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride,
                      size_t width, size_t first, size_t last) {
  dst += first * dst_stride;
  src += first * src_stride;
  for (size_t r = first; r < last; ++r) {
    copy_row(dst, src, width);
    dst += dst_stride;
    src += src_stride;
  }
}

template <row_fn_t copy_row>
void copy_rect(uint8_t* dst, size_t width, size_t height, size_t dst_stride, const uint8_t* src,
               size_t src_stride) {
  // Rows per section: at most 4096 bytes of row data and, from 4 rows on, a quarter of the rows.
  size_t max_prefetch_lines = kPrefetchSectionBytes / width;
  if (height / 4 < max_prefetch_lines) max_prefetch_lines = height / 4;
  if (max_prefetch_lines < 1) max_prefetch_lines = 1;
  const size_t num_prefetch_sec = get_num_sections(height, max_prefetch_lines);
  const size_t full_prefetch_iters = num_prefetch_sec > 2 ? num_prefetch_sec - 2 : 0;
  const size_t last_prefetch_num_lines = height - max_prefetch_lines * (num_prefetch_sec - 1);
  const size_t post_prefetch_start = max_prefetch_lines * full_prefetch_iters;
  const size_t prefetch_offset = max_prefetch_lines * src_stride;

  const l2_prefetch_desc_t full_section =
      make_l2_prefetch_desc(width, max_prefetch_lines, src_stride);
  const l2_prefetch_desc_t last_section =
      make_l2_prefetch_desc(width, last_prefetch_num_lines, src_stride);

  // While one section is copied the next one is fetched.
  const uint8_t* section = src;
  for (size_t k = 0; k < full_prefetch_iters; ++k) {
    l2_prefetch(section + prefetch_offset, full_section);
    copy_rows<copy_row>(dst, dst_stride, src, src_stride, width, k * max_prefetch_lines,
                        (k + 1) * max_prefetch_lines);
    section += prefetch_offset;
  }
  l2_prefetch(src + (num_prefetch_sec - 1) * prefetch_offset, last_section);
  copy_rows<copy_row>(dst, dst_stride, src, src_stride, width, post_prefetch_start, height);
}

}  // namespace

extern "C" TARVO_API void* opt_memcpy_rect(void* dst, size_t width, size_t height,
                                           size_t dst_stride, void* src, size_t src_stride) {
  void* const dst_orig = dst;
  if (width == 0 || height == 0) return dst_orig;

  uint8_t* const d = static_cast<uint8_t*>(dst);
  const uint8_t* const s = static_cast<const uint8_t*>(src);
  const size_t dst_alignment = reinterpret_cast<uintptr_t>(dst) % kAlign;
  const size_t src_alignment = reinterpret_cast<uintptr_t>(src) % kAlign;
  const size_t dst_stride_alignment = dst_stride % kAlign;
  const size_t src_stride_alignment = src_stride % kAlign;

  if ((dst_alignment | src_alignment | dst_stride_alignment | src_stride_alignment) == 0) {
    copy_rect<opt_memcpy_rect_aligned_vector_line>(d, width, height, dst_stride, s, src_stride);
  } else if (dst_alignment == src_alignment && dst_stride_alignment == src_stride_alignment) {
    // Every row's two pointers then share one remainder modulo 128.
    copy_rect<opt_memcpy_rect_aligned_dst_line>(d, width, height, dst_stride, s, src_stride);
  } else {
    copy_rect<opt_memcpy_rect_generic_line>(d, width, height, dst_stride, s, src_stride);
  }
  return dst_orig;
}
