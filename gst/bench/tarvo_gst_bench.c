/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Buffers per second through tarvoconvert and through the stock chain bayer2rgb ! videoscale !
 * videoconvert, 1920x1080 BGGR to planar RGB at 224x224 and at 480x270, each on one thread and
 * on all of them, in one process with the cases interleaved round by round.
 *
 * appsrc hands out the same mosaic bytes in every buffer (a fresh buffer around one shared
 * memory, so the source costs nothing), fakesink sync=false counts them; a case's rate is
 * taken between its warm-up'th and its last buffer. Prints the median, minimum and maximum
 * over the rounds and the ratio of the medians.
 *
 *   tarvo_gst_bench [--buffers N] [--rounds R]     (default 300 and 5)
 */
#include <gst/app/app.h>
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kWidth = 1920, kHeight = 1080, kWarmup = 20, kMaxRounds = 64 };

typedef struct {
  gint count;    /* buffers seen by the sink */
  gint64 t_warm; /* monotonic time at the warm-up'th */
  gint64 t_last; /* and at the last */
  gint total;    /* buffers pushed */
} Counter;

static void on_handoff(GstElement* sink, GstBuffer* buf, GstPad* pad, gpointer data) {
  (void)sink;
  (void)buf;
  (void)pad;
  Counter* c = data;
  const gint n = ++c->count; /* the sink's streaming thread only */
  if (n == kWarmup) c->t_warm = g_get_monotonic_time();
  if (n == c->total) c->t_last = g_get_monotonic_time();
}

/* Buffers per second of one run of `pipeline` (its appsrc "src", its fakesink "sink"), or a
   negative value when it fails. */
static double run_case(const char* description, GstMemory* mosaic, gint buffers) {
  GError* error = NULL;
  GstElement* p = gst_parse_launch(description, &error);
  if (p == NULL || error != NULL) {
    fprintf(stderr, "tarvo_gst_bench: %s: %s\n", description, error ? error->message : "?");
    if (error) g_error_free(error);
    if (p) gst_object_unref(p);
    return -1;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
  Counter counter = {0, 0, 0, buffers};
  g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &counter);
  gst_element_set_state(p, GST_STATE_PLAYING);
  for (gint i = 0; i < buffers; ++i) {
    GstBuffer* b = gst_buffer_new();
    gst_buffer_append_memory(b, gst_memory_ref(mosaic));
    GST_BUFFER_PTS(b) = (GstClockTime)i * GST_SECOND / 30;
    GST_BUFFER_DURATION(b) = GST_SECOND / 30;
    if (gst_app_src_push_buffer(GST_APP_SRC(src), b) != GST_FLOW_OK) break;
  }
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  GstBus* bus = gst_element_get_bus(p);
  GstMessage* msg = gst_bus_timed_pop_filtered(
      bus, 300 * GST_SECOND, (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  double rate = -1;
  if (msg != NULL && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS && counter.count == buffers) {
    rate = (buffers - kWarmup) * 1e6 / (double)(counter.t_last - counter.t_warm);
  } else if (msg != NULL && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* e = NULL;
    gst_message_parse_error(msg, &e, NULL);
    fprintf(stderr, "tarvo_gst_bench: %s: %s\n", description, e->message);
    g_error_free(e);
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(p);
  return rate;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  gint buffers = 300, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--buffers") == 0) buffers = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--rounds") == 0) rounds = atoi(argv[i + 1]);
  }
  if (buffers <= kWarmup || rounds < 1 || rounds > kMaxRounds) {
    fprintf(stderr, "usage: tarvo_gst_bench [--buffers N>%d] [--rounds 1-%d]\n", kWarmup,
            kMaxRounds);
    return 2;
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  guint8* bytes = g_malloc(kWidth * kHeight);
  guint32 seed = 1;
  for (gsize i = 0; i < kWidth * kHeight; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes[i] = (guint8)(seed >> 24);
  }
  GstMemory* mosaic =
      gst_memory_new_wrapped(0, bytes, kWidth * kHeight, 0, kWidth * kHeight, bytes, g_free);

  static const int sizes[2][2] = {{224, 224}, {480, 270}};
  enum { kCases = 8 };
  char names[kCases][64], pipelines[kCases][512];
  double rates[kCases][kMaxRounds];
  const char* src =
      "appsrc name=src format=time block=true max-bytes=8294400 "
      "caps=video/x-bayer,format=bggr,width=1920,height=1080,framerate=30/1";
  for (int s = 0; s < 2; ++s) {
    for (int all = 0; all < 2; ++all) {
      const long threads = all ? cpus : 1;
      const int k = 4 * s + 2 * all;
      const char* out = "video/x-raw,format=RGBP";
      g_snprintf(names[k], sizeof names[k], "tarvoconvert %dx%d, %s", sizes[s][0], sizes[s][1],
                 all ? "all threads" : "1 thread");
      g_snprintf(pipelines[k], sizeof pipelines[k],
                 "%s ! tarvoconvert threads=%d ! %s,width=%d,height=%d ! fakesink name=sink "
                 "sync=false signal-handoffs=true",
                 src, all ? 0 : 1, out, sizes[s][0], sizes[s][1]);
      g_snprintf(names[k + 1], sizeof names[k + 1], "bayer2rgb chain %dx%d, %s", sizes[s][0],
                 sizes[s][1], all ? "all threads" : "1 thread");
      g_snprintf(pipelines[k + 1], sizeof pipelines[k + 1],
                 "%s ! bayer2rgb ! videoscale n-threads=%ld ! videoconvert n-threads=%ld ! "
                 "%s,width=%d,height=%d ! fakesink name=sink sync=false signal-handoffs=true",
                 src, threads, threads, out, sizes[s][0], sizes[s][1]);
    }
  }
  printf("%d buffers of 1920x1080 BGGR per case and round, %d rounds, %ld processors\n", buffers,
         rounds, cpus);
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < kCases; ++k) {
      rates[k][r] = run_case(pipelines[k], mosaic, buffers);
      if (rates[k][r] < 0) return 1;
    }
  }
  printf("%-40s %12s %10s %10s\n", "case (to RGBP)", "buffers/s", "min", "max");
  double median[kCases];
  for (int k = 0; k < kCases; ++k) {
    qsort(rates[k], (size_t)rounds, sizeof(double), compare);
    median[k] =
        rounds % 2 ? rates[k][rounds / 2] : (rates[k][rounds / 2 - 1] + rates[k][rounds / 2]) / 2;
    printf("%-40s %12.1f %10.1f %10.1f\n", names[k], median[k], rates[k][0], rates[k][rounds - 1]);
  }
  for (int k = 0; k < kCases; k += 2) {
    printf("%-40s tarvoconvert / chain = %.1f\n", names[k], median[k] / median[k + 1]);
  }
  gst_memory_unref(mosaic);
  gst_deinit();
  return 0;
}
