/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The smallest complete host of the Tarvo library, in plain C11.
 *
 * It configures one context for 1920x1080 BGGR Bayer frames to a 224x224 RGB888 image, delivers
 * one synthetic frame in the line pairs the library asks for, and checks that the frame was
 * reported with the host's buffer and that the image shows what the frame held: a red left half
 * and a blue right half. On any failure it prints what the library says and exits with 1.
 *
 * Build it against an installed library (see CMakeLists.txt beside it), or by hand, with
 * PKG_CONFIG_PATH=<prefix>/lib/pkgconfig:
 *   cc -std=c11 minimal_host.c $(pkg-config --cflags --libs tarvo) -o minimal_host
 * A shared libtarvo.so outside the loader's directories is then found at run time only with
 * LD_LIBRARY_PATH=<prefix>/lib or a link with -Wl,-rpath,<prefix>/lib; against a static
 * install (-DBUILD_SHARED_LIBS=OFF) ask for `pkg-config --static --cflags --libs tarvo`, which
 * adds the C++ runtime that libtarvo.a needs.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tarvo/tarvo_if_app.h>
#include <tarvo/tarvo_status.h>
#include <tarvo/tarvo_version.h>

enum { IN_W = 1920, IN_H = 1080, OUT_W = 224, OUT_H = 224 };

/* What the host's buffer-done callback saw. The library calls it on the thread that delivers
   the frame's last lines, before that call returns; at exit it may call it once with NULL. */
typedef struct {
  int reports;
  void* last_buffer;
} host_state;

static int out_buf_done(void* clbk_ctx, void* out_buf) {
  host_state* host = (host_state*)clbk_ctx;
  host->reports++;
  host->last_buffer = out_buf;
  return 0;
}

static void print_status(void* ctx, const char* what) {
  tarvo_app_status_t st;
  fprintf(stderr, "minimal_host: %s\n", what);
  if (tarvo_app_get_status(ctx, &st) == TARVO_STATUS_OK) {
    fprintf(stderr, "  configuration: %s\n  last frame: %s\n", tarvo_status_text(st.config_status),
            tarvo_status_text(st.frame_status));
    fprintf(stderr, "  frames reported %llu, dropped %llu\n",
            (unsigned long long)st.frames_reported, (unsigned long long)st.frames_dropped);
  }
  fprintf(stderr, "  %s\n", tarvo_app_status_message(ctx));
}

/* A BGGR frame: every 2x2 quad is B G / G R. Left half red, right half blue, green low. */
static void fill_frame(uint8_t* frame, uint32_t stride) {
  for (uint32_t y = 0; y < IN_H; ++y) {
    uint8_t* line = frame + (size_t)y * stride;
    for (uint32_t x = 0; x < IN_W; ++x) {
      const int left = x < IN_W / 2;
      const int red = (y & 1) && (x & 1);
      const int blue = !(y & 1) && !(x & 1);
      line[x] = red ? (left ? 200 : 20) : blue ? (left ? 20 : 200) : 40;
    }
  }
}

int main(void) {
  host_state host = {0, NULL};
  tarvo_framework_callback_functns_t framework = {out_buf_done};
  tarvo_app_callbac_functns_t lib;
  void* ctx = NULL;
  void* session = NULL;
  memset(&lib, 0, sizeof lib);

  printf("Tarvo %s\n", TARVO_VERSION_STRING);
  app_entry(&ctx, &session, &host, &lib, &framework);
  if (ctx == NULL) {
    fprintf(stderr, "minimal_host: app_entry failed (out of memory)\n");
    return 1;
  }

  /* Configuration. The fields left 0 are not read by the library. */
  tarvo_static_config_from_client_t request;
  memset(&request, 0, sizeof request);
  request.in_width = IN_W;
  request.in_height = IN_H;
  request.out_width = OUT_W;
  request.out_height = OUT_H;
  request.in_pixel_format = TARVO_FORMAT_BAYER_BGGR;
  request.out_pixel_format = TARVO_FORMAT_RGB888;
  /* Written only when the library accepts: a zero stride afterwards means refused. */
  tarvo_static_config_from_app_t answer;
  memset(&answer, 0, sizeof answer);
  lib.get_config_func_ptr(ctx, NULL, &request, &answer);
  if (answer.line_stride_bytes == 0) {
    print_status(ctx, "the configuration was refused");
    lib.exit_func_ptr(ctx, NULL);
    return 1;
  }
  const uint32_t stride = answer.line_stride_bytes;
  const uint32_t lines_per_call = answer.numlines_to_process; /* 2 */
  printf("line stride %u, alignment %u, %u lines per call\n", stride,
         answer.line_alignment_boundary_bytes, lines_per_call);

  /* The delivered lines must start on the alignment the answer names; aligned_alloc wants a
     size that is a multiple of it, which stride * height is. */
  uint8_t* frame = aligned_alloc(answer.line_alignment_boundary_bytes, (size_t)stride * IN_H);
  uint8_t* image = malloc((size_t)OUT_W * OUT_H * 3);
  if (frame == NULL || image == NULL) {
    fprintf(stderr, "minimal_host: out of memory\n");
    free(frame);
    free(image);
    lib.exit_func_ptr(ctx, NULL);
    return 1;
  }
  fill_frame(frame, stride);

  /* One frame: every call carries the same output buffer; the library writes it only during
     the frame's last call, and reports it then. */
  for (uint32_t line = 0; line < IN_H; line += lines_per_call) {
    tarvo_process_lines_params_t params;
    memset(&params, 0, sizeof params);
    params.client_dyn_cfg.idx = 0;
    params.client_dyn_cfg.num_lines_processed = line;
    params.client_dyn_cfg.orientation_degrees = 0;
    lib.process_lines_func_ptr(ctx, NULL, image, frame + (size_t)line * stride, &params);
  }

  int ok = host.reports == 1 && host.last_buffer == image;
  if (!ok) {
    print_status(ctx, "the frame was not reported");
  } else {
    /* Row 112 of the interleaved image: a pixel in each half. */
    const uint8_t* l = image + ((size_t)112 * OUT_W + 20) * 3;
    const uint8_t* r = image + ((size_t)112 * OUT_W + 200) * 3;
    printf("pixel (20,112) = %u %u %u, pixel (200,112) = %u %u %u\n", l[0], l[1], l[2], r[0], r[1],
           r[2]);
    ok = l[0] > l[2] && r[2] > r[0] && l[1] < l[0] && r[1] < r[2];
    if (!ok) fprintf(stderr, "minimal_host: the image does not show a red and a blue half\n");
  }

  lib.exit_func_ptr(ctx, NULL); /* the context is gone after this */
  free(frame);
  free(image);
  if (ok) printf("ok\n");
  return ok ? 0 : 1;
}
