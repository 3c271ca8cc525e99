/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Host interface of the Tarvo camera pre-processing library.
 *
 * Everything that crosses the boundary between the host camera framework and the library is a
 * plain record declared here. The layout of these records is the interface: it is checked at
 * compile time below, for C and C++ compilers and for 32- and 64-bit targets alike.
 *
 * Calling order. The host resolves app_entry and calls it once per context; then, on threads of
 * its own, the configuration callback; then per frame optionally the pre-frame callback and one
 * process-lines call per pair of lines; finally the exit callback once. The callbacks of one
 * context must never run at the same time (the library takes no lock on the context); they may
 * come from different threads if the host orders them. Distinct contexts are independent.
 *
 * Threads of the library. The environment variable TARVO_STREAM_THREADING, read by the
 * configuration callback, sets who runs each context's work (unset or empty: inline; any other
 * value than inline or worker is refused with TARVO_STATUS_BAD_ARGUMENT and a message that
 * names the variable):
 *   inline (the default): the library starts no thread. The host's thread that makes a
 *     process-lines call runs, within that call, the horizontal pass of its lines and the
 *     vertical pass of every group of output rows that the lines complete; the frame's last
 *     call also runs the whole post-processing and the out_buf_done report. Between calls, and
 *     while a context is idle, nothing of the library runs or wakes.
 *   worker: each configured context has one worker thread of its own, started by the
 *     configuration callback and joined by the exit callback. The calling thread runs the
 *     horizontal pass and hands each group's vertical pass to the worker, which may still be
 *     running it when the call returns; the frame's last call shares the post-processing rows
 *     with the worker and returns once both are done. Between frames the worker spins briefly,
 *     then sleeps; the pre-frame callback wakes it for the coming frame.
 * The answer record, the frame rule, the statuses and the counters are the same under both.
 *
 * Output. The environment variable TARVO_STREAM_OUTPUT, read by the configuration callback
 * beside TARVO_STREAM_THREADING, sets when each context writes the host's output buffer (dst_p)
 * (unset or empty: frame; any other value than frame or rows, and rows with the worker policy,
 * are refused with TARVO_STATUS_BAD_ARGUMENT and a message that names the variables):
 *   frame (the default): the whole output image within the frame's last process-lines call;
 *     every other call, and every call of a damaged or abandoned frame, leaves dst_p untouched.
 *   rows (inline only): within each call, the output rows (under a 90 or 270 degree turn, the
 *     chunks of output columns) whose input lines have all arrived and been filtered are written
 *     into that call's dst_p; the last call writes the rest and reports. The buffer thus belongs
 *     to the frame from its first call until out_buf_done: a damaged or abandoned frame leaves it
 *     partly written and is not reported. If a call brings another dst_p than the frame's
 *     earlier calls, the frame's early rows stop and its last call writes the whole image into
 *     its own dst_p. The bytes, statuses and counters are those of frame.
 *
 * Ownership. Every record and buffer the host passes stays the host's. The library reads the
 * records only during the call that receives them and keeps no pointer to them, except the
 * client pointer of app_entry, which it keeps (without dereferencing it) to pass back to
 * out_buf_done until exit. What the library allocates it frees in the exit callback, or at once
 * when it refuses a configuration.
 *
 * Refusals and damaged frames are not reported through these callbacks, which return nothing:
 * tarvo_status.h tells a host why a configuration was refused or a frame was not reported (a
 * run of calls that does not begin at line 0 counts there as one dropped frame).
 *
 * Language. These headers need C11 or C++11 at least (_Alignas and alignas, a fixed underlying
 * type of an enumeration). The installed CMake target tarvo::tarvo asks its users' compilers
 * for them (c_std_11, cxx_std_11); with pkg-config, compile with -std=c11 or later.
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

/* The client's static configuration: filled by the host, read by the configuration callback
   during that call only. A request that can never produce a frame is refused (tarvo_status.h
   says why). */
typedef struct {
  uint32_t total_num_clients; /* not read */
  uint32_t idx;               /* not read */
  uint32_t in_width;          /* Bayer samples (bytes) per line: even, not 0, at most 2^30 */
  uint32_t in_height;         /* Bayer lines per frame: even, not 0, at most 2^30 */
  /* The output image, not 0 and at most 2^30 on either axis. The library demosaics and decimates by
     exact factors to a size at or above it, then resizes to it exactly; because the rotation may
     change between frames, the request with width and height exchanged must be reachable too. A
     refusal's message lists the reachable widths and heights. */
  uint32_t out_width;
  uint32_t out_height;
  uint32_t pixel_bit_depth;        /* not read: samples are 8 bits */
  tarvo_format_t in_pixel_format;  /* one of the four Bayer orders */
  tarvo_format_t out_pixel_format; /* TARVO_FORMAT_RGB888 or TARVO_FORMAT_RGB8_PLANAR */
  uint32_t offset_from_left[2];    /* not read */
  uint32_t overlap_w_left[2];      /* not read */
} tarvo_static_config_from_client_t;

/* DSP performance votes for the host to place, estimated from the input frame size. */
typedef struct {
  int32_t mips_total;           /* processing vote (MIPS) of the whole pipeline */
  int32_t mips_per_thread;      /* half of mips_total */
  TARVO_ALIGN8 uint64_t bus_bw; /* bus bandwidth vote, 307200000 */
  int32_t usage_percentage;     /* 100 */
} tarvo_dsp_perf_votes_t;

/* The library's answer: owned by the host, written by the configuration callback when it accepts
   the request and only then (every byte, padding included, stays as the host left it on a
   refusal; the padding is never written). */
typedef struct {
  /* Bytes from the start of one delivered line to the start of the next: in_width rounded up
     to line_alignment_boundary_bytes. The bytes past in_width do not affect the output. */
  uint32_t line_stride_bytes;
  /* 256: the stride above and the address of the first line of every delivered group are
     multiples of it. A group at another address is refused and its frame dropped. */
  uint32_t line_alignment_boundary_bytes;
  /* 2: Bayer lines per process-lines call. */
  uint32_t numlines_to_process;
  tarvo_dsp_perf_votes_t perf_votes;
} tarvo_static_config_from_app_t;

/* Per-call parameters of the process-lines callback, read during that call only. */
typedef struct {
  uint32_t total_num_clients; /* not read */
  /* Processing index: the worker thread of the vertical pass (worker), or the calling thread's
     one processing slot (inline); either way a context has one, so 0, and every call of a
     frame carries the value of its first call. */
  uint32_t idx;
  uint32_t frm_cnt; /* not read */
  /* Frame line at which this call's lines start: 0, then numlines_to_process further on each
     call, up to in_height - numlines_to_process. 0 always begins a new frame (an unfinished
     one is dropped); any other value out of that order is refused and drops the frame. */
  uint32_t num_lines_processed;
  /* Clockwise rotation of the output in degrees, taken modulo 360 as the unsigned value it is
     (4294967130 is 90; 4294967206 is 166, not -90): a multiple of 90 after that, and the same
     value on every call of a frame (a frame that breaks either is dropped). The converter of
     tarvo_convert.h follows the same rule. */
  uint32_t orientation_degrees;
} tarvo_dynamic_config_from_client_t;

typedef struct {
  tarvo_dynamic_config_from_client_t client_dyn_cfg;
} tarvo_process_lines_params_t;

/* The library's own image, only prefetched into the cache (never read or written). */
typedef struct {
  miro_addr_t dl_vaddr; /* where the host loaded the library image */
  uint32_t dl_size;     /* size of that image in bytes */
} tarvo_library_info_t;

typedef struct {
  tarvo_library_info_t lib_info;
} tarvo_preframe_clbk_params_t;

/* Provided by the host: an output buffer is finished. clbk_ctx is the client_p of app_entry.
   out_buf is the dst_p of a frame's last process-lines call; the library calls it on that call's
   thread, before the call returns, once the whole output image is written, and touches the
   buffer no more. A dropped frame is never reported. The exit callback calls it once with a null
   out_buf, on its own thread, unless the last process-lines call reported a frame. The result is
   ignored. */
typedef int (*fp_tarvo_out_buf_done)(void* clbk_ctx, void* out_buf);
/* Configuration, on a host thread, once per context: reads *config_in_p, writes *config_out_p
   when it accepts. After a refusal the context may be configured again; after an acceptance a
   further configuration is refused and changes nothing. */
typedef void (*fp_tarvo_app_get_config_t)(void* app_context_p, void* sess_context_p,
                                          tarvo_static_config_from_client_t* config_in_p,
                                          tarvo_static_config_from_app_t* config_out_p);
/* Optional, before a frame, on a host thread: prefetches the library image and, under the
   worker policy, wakes the context's worker for the coming frame. The context is only looked
   up among the live contexts of the library (stored by app_entry, not yet freed by exit): any
   other pointer, dangling or not, is never dereferenced and gets the prefetch alone. A null
   context or params_p does nothing. */
typedef void (*fp_tarvo_app_preframe_clbk_t)(void* app_context_p, void* sess_context_p,
                                             tarvo_preframe_clbk_params_t* params_p);
/* One group of numlines_to_process Bayer lines, on a host thread. src_p: the group's first line,
   the others line_stride_bytes apart, aligned as the answer asks; read during the call only.
   dst_p: the host's output buffer of 3 * out_width * out_height bytes (RGB888 interleaved, or
   three planes red, green, blue for RGB8_PLANAR; any alignment). Under the output policy frame
   (the default) it is written only during the last call of a frame that every call delivered as
   the parameters above ask, and then reported through out_buf_done; under rows (see Output
   above) each call of a frame may write the rows it finished into its own dst_p, and only a
   frame delivered whole is reported. A call on a context that is not configured does nothing. A
   call with a null params_p delivers no lines: it drops the frame in progress (counted as dropped),
   and, as any call that reports no frame, leaves the exit callback's null report due. */
typedef void (*fp_tarvo_app_process_lines_t)(void* app_context_p, void* sess_context_p, void* dst_p,
                                             void* src_p, tarvo_process_lines_params_t* params_p);
/* Exit, on a host thread, once: waits for the worker (if any), frees the context and everything the
   library allocated for it; app_context_p dangles afterwards. */
typedef void (*fp_tarvo_app_exit_t)(void* app_context_p, void* sess_context_p);

/* Filled by the library in app_entry; the functions stay valid while the library is loaded. */
typedef struct {
  fp_tarvo_app_get_config_t get_config_func_ptr;
  fp_tarvo_app_preframe_clbk_t preframe_func_ptr;
  fp_tarvo_app_process_lines_t process_lines_func_ptr;
  fp_tarvo_app_exit_t exit_func_ptr;
} tarvo_app_callbac_functns_t;

/* Filled by the host; read by app_entry only (out_buf_done is copied). */
typedef struct {
  fp_tarvo_out_buf_done out_buf_done;
} tarvo_framework_callback_functns_t;

/* The one entry point the host resolves; on a host thread, once per context. Creates the
   context: *app_context_pp receives it and the table is filled. With no memory, or a null
   app_context_pp, app_callbacks_p or framework_callbacks_p, nothing is written. The session
   context is neither written nor read by any callback; every callback receives as
   app_context_p the pointer stored here. */
typedef void (*fp_tarvo_app_entry_t)(void** app_context_pp, void** sess_context_pp, void* client_p,
                                     tarvo_app_callbac_functns_t* app_callbacks_p,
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
TARVO_CHECK_OFFSET(tarvo_app_callbac_functns_t, process_lines_func_ptr, 2 * sizeof(void (*)(void)));
TARVO_CHECK_OFFSET(tarvo_app_callbac_functns_t, exit_func_ptr, 3 * sizeof(void (*)(void)));
TARVO_CHECK_SIZE(tarvo_framework_callback_functns_t, sizeof(void (*)(void)));

#undef TARVO_CHECK_OFFSET
#undef TARVO_CHECK_SIZE

#ifdef __cplusplus
}
#endif

#endif /* TARVO_IF_APP_H */
