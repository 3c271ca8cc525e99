/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Host interface of the Tarvo camera pre-processing library.
 *
 * Everything that crosses the boundary between the host camera framework and the library is a
 * plain record declared here. The layout of these records is the interface: it is checked at
 * compile time below, for C and C++ compilers and for 32- and 64-bit targets alike.
 */
#ifndef TARVO_IF_APP_H
#define TARVO_IF_APP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 64-bit vote keeps its 8-byte alignment on targets whose ABI would give it only 4. */
#ifdef __cplusplus
#define TARVO_ALIGN8 alignas(8)
#else
#define TARVO_ALIGN8 _Alignas(8)
#endif

/* Pixel formats. One byte in every record, so C gets the plain 8-bit type. */
#ifdef __cplusplus
typedef enum : uint8_t {
#else
typedef uint8_t tarvo_format_t;
enum {
#endif
  TARVO_FORMAT_BAYER_BGGR = 0,
  TARVO_FORMAT_BAYER_RGGB = 1,
  TARVO_FORMAT_BAYER_GRBG = 2,
  TARVO_FORMAT_BAYER_GBRG = 3,
  TARVO_FORMAT_RGB8_PLANAR = 4,
  TARVO_FORMAT_RGB888 = 5,
  TARVO_FORMAT_MAX = 6
#ifdef __cplusplus
} tarvo_format_t;
#else
};
#endif

/* A 32-bit address in the DSP's address space. */
typedef uint32_t miro_addr_t;

/* The client's static configuration, read by the configuration callback. */
typedef struct {
  uint32_t total_num_clients;
  uint32_t idx;
  uint32_t in_width;  /* Bayer samples per line */
  uint32_t in_height; /* Bayer lines per frame */
  uint32_t out_width;
  uint32_t out_height;
  uint32_t pixel_bit_depth;
  tarvo_format_t in_pixel_format; /* one of the four Bayer orders */
  tarvo_format_t out_pixel_format;
  uint32_t offset_from_left[2];
  uint32_t overlap_w_left[2];
} tarvo_static_config_from_client_t;

/* DSP performance votes. */
typedef struct {
  int32_t mips_total;
  int32_t mips_per_thread;
  TARVO_ALIGN8 uint64_t bus_bw;
  int32_t usage_percentage;
} tarvo_dsp_perf_votes_t;

/* The library's answer; written on successful configuration and only then. */
typedef struct {
  uint32_t line_stride_bytes;
  uint32_t line_alignment_boundary_bytes;
  uint32_t numlines_to_process;
  tarvo_dsp_perf_votes_t perf_votes;
} tarvo_static_config_from_app_t;

/* Per-call parameters of the process-lines callback. */
typedef struct {
  uint32_t total_num_clients;
  uint32_t idx; /* processing index: the worker thread of the vertical pass */
  uint32_t frm_cnt;
  uint32_t num_lines_processed; /* frame line at which this call's lines start */
  uint32_t orientation_degrees;
} tarvo_dynamic_config_from_client_t;

typedef struct {
  tarvo_dynamic_config_from_client_t client_dyn_cfg;
} tarvo_process_lines_params_t;

typedef struct {
  miro_addr_t dl_vaddr; /* where the host loaded the library image */
  uint32_t dl_size;     /* size of that image in bytes */
} tarvo_library_info_t;

typedef struct {
  tarvo_library_info_t lib_info;
} tarvo_preframe_clbk_params_t;

typedef int (*fp_tarvo_out_buf_done)(void* clbk_ctx, void* out_buf);
typedef void (*fp_tarvo_app_get_config_t)(void* app_context_p, void* sess_context_p,
                                          tarvo_static_config_from_client_t* config_in_p,
                                          tarvo_static_config_from_app_t* config_out_p);
typedef void (*fp_tarvo_app_preframe_clbk_t)(void* app_context_p, void* sess_context_p,
                                             tarvo_preframe_clbk_params_t* params_p);
typedef void (*fp_tarvo_app_process_lines_t)(void* app_context_p, void* sess_context_p,
                                             void* dst_p, void* src_p,
                                             tarvo_process_lines_params_t* params_p);
typedef void (*fp_tarvo_app_exit_t)(void* app_context_p, void* sess_context_p);

/* Filled by the library. */
typedef struct {
  fp_tarvo_app_get_config_t get_config_func_ptr;
  fp_tarvo_app_preframe_clbk_t preframe_func_ptr;
  fp_tarvo_app_process_lines_t process_lines_func_ptr;
  fp_tarvo_app_exit_t exit_func_ptr;
} tarvo_app_callbac_functns_t;

/* Filled by the host. */
typedef struct {
  fp_tarvo_out_buf_done out_buf_done;
} tarvo_framework_callback_functns_t;

/* The one entry point the host resolves. */
typedef void (*fp_tarvo_app_entry_t)(void** app_context_pp, void** sess_context_pp,
                                     void* client_p, tarvo_app_callbac_functns_t* app_callbacks_p,
                                     tarvo_framework_callback_functns_t* framework_callbacks_p);

#if defined(__GNUC__) || defined(__clang__)
#define TARVO_EXPORT __attribute__((visibility("default")))
#else
#define TARVO_EXPORT
#endif

TARVO_EXPORT void app_entry(void** app_context_pp, void** sess_context_pp, void* client_p,
                            tarvo_app_callbac_functns_t* app_callbacks_p,
                            tarvo_framework_callback_functns_t* framework_callbacks_p);

/* Compile-time checks of the layout. */
#ifdef __cplusplus
#define TARVO_STATIC_ASSERT(c, m) static_assert(c, m)
#define TARVO_ALIGNOF(T) alignof(T)
#else
#define TARVO_ALIGNOF(T) _Alignof(T)
#define TARVO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#define TARVO_CHECK_OFFSET(T, f, o) TARVO_STATIC_ASSERT(offsetof(T, f) == (o), #T "." #f)
#define TARVO_CHECK_SIZE(T, s) TARVO_STATIC_ASSERT(sizeof(T) == (s), "sizeof " #T)

TARVO_CHECK_SIZE(tarvo_format_t, 1);

TARVO_CHECK_SIZE(tarvo_static_config_from_client_t, 48);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, total_num_clients, 0);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, idx, 4);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, in_width, 8);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, in_height, 12);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, out_width, 16);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, out_height, 20);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, pixel_bit_depth, 24);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, in_pixel_format, 28);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, out_pixel_format, 29);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, offset_from_left, 32);
TARVO_CHECK_OFFSET(tarvo_static_config_from_client_t, overlap_w_left, 40);

TARVO_CHECK_SIZE(tarvo_dsp_perf_votes_t, 24);
TARVO_STATIC_ASSERT(TARVO_ALIGNOF(tarvo_dsp_perf_votes_t) == 8, "tarvo_dsp_perf_votes_t alignment");
TARVO_CHECK_OFFSET(tarvo_dsp_perf_votes_t, mips_total, 0);
TARVO_CHECK_OFFSET(tarvo_dsp_perf_votes_t, mips_per_thread, 4);
TARVO_CHECK_OFFSET(tarvo_dsp_perf_votes_t, bus_bw, 8);
TARVO_CHECK_OFFSET(tarvo_dsp_perf_votes_t, usage_percentage, 16);

TARVO_CHECK_SIZE(tarvo_static_config_from_app_t, 40);
TARVO_STATIC_ASSERT(TARVO_ALIGNOF(tarvo_static_config_from_app_t) == 8,
                    "tarvo_static_config_from_app_t alignment");
TARVO_CHECK_OFFSET(tarvo_static_config_from_app_t, line_stride_bytes, 0);
TARVO_CHECK_OFFSET(tarvo_static_config_from_app_t, line_alignment_boundary_bytes, 4);
TARVO_CHECK_OFFSET(tarvo_static_config_from_app_t, numlines_to_process, 8);
TARVO_CHECK_OFFSET(tarvo_static_config_from_app_t, perf_votes, 16);
TARVO_CHECK_OFFSET(tarvo_static_config_from_app_t, perf_votes.bus_bw, 24);

TARVO_CHECK_SIZE(tarvo_dynamic_config_from_client_t, 20);
TARVO_CHECK_OFFSET(tarvo_dynamic_config_from_client_t, total_num_clients, 0);
TARVO_CHECK_OFFSET(tarvo_dynamic_config_from_client_t, idx, 4);
TARVO_CHECK_OFFSET(tarvo_dynamic_config_from_client_t, frm_cnt, 8);
TARVO_CHECK_OFFSET(tarvo_dynamic_config_from_client_t, num_lines_processed, 12);
TARVO_CHECK_OFFSET(tarvo_dynamic_config_from_client_t, orientation_degrees, 16);

TARVO_CHECK_SIZE(tarvo_process_lines_params_t, 20);
TARVO_CHECK_OFFSET(tarvo_process_lines_params_t, client_dyn_cfg, 0);

TARVO_CHECK_SIZE(tarvo_library_info_t, 8);
TARVO_CHECK_OFFSET(tarvo_library_info_t, dl_vaddr, 0);
TARVO_CHECK_OFFSET(tarvo_library_info_t, dl_size, 4);
TARVO_CHECK_SIZE(tarvo_preframe_clbk_params_t, 8);
TARVO_CHECK_OFFSET(tarvo_preframe_clbk_params_t, lib_info, 0);

TARVO_CHECK_SIZE(tarvo_app_callbac_functns_t, 4 * sizeof(void (*)(void)));
TARVO_CHECK_OFFSET(tarvo_app_callbac_functns_t, get_config_func_ptr, 0);
TARVO_CHECK_OFFSET(tarvo_app_callbac_functns_t, preframe_func_ptr, sizeof(void (*)(void)));
TARVO_CHECK_OFFSET(tarvo_app_callbac_functns_t, process_lines_func_ptr,
                   2 * sizeof(void (*)(void)));
TARVO_CHECK_OFFSET(tarvo_app_callbac_functns_t, exit_func_ptr, 3 * sizeof(void (*)(void)));
TARVO_CHECK_SIZE(tarvo_framework_callback_functns_t, sizeof(void (*)(void)));

#undef TARVO_CHECK_OFFSET
#undef TARVO_CHECK_SIZE

#ifdef __cplusplus
}
#endif

#endif /* TARVO_IF_APP_H */
