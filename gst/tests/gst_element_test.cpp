// SPDX-License-Identifier: Apache-2.0
// The element tarvoconvert against the whole-frame converter it wraps: the same bytes for the
// same mosaic through every order, format, output layout, input stride, rotation change and
// table property; refusals as bus errors that carry the sentence; a long stream whose outputs
// come back to the pool. Loads the plugin from GST_PLUGIN_PATH, as a pipeline does.
#include <glib/gstdio.h>
#include <gst/app/app.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <tarvo/tarvo_convert.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tarvo_gst_text.h"

namespace {

const char* const kOrderNames[] = {"bggr", "rggb", "grbg", "gbrg"};
const tarvo_format_t kOrders[] = {TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_BAYER_RGGB,
                                  TARVO_FORMAT_BAYER_GRBG, TARVO_FORMAT_BAYER_GBRG};

bool have_element(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (f == nullptr) return false;
  gst_object_unref(f);
  return true;
}

#define REQUIRE_ELEMENTS()                                                                   \
  do {                                                                                       \
    if (!have_element("tarvoconvert")) {                                                     \
      GTEST_SKIP() << "tarvoconvert not found: GST_PLUGIN_PATH must name the build's "       \
                      "gst/plugins folder (CTest sets it)";                                  \
    }                                                                                        \
    if (!have_element("appsrc") || !have_element("appsink")) {                               \
      GTEST_SKIP() << "appsrc/appsink not found (Debian package gstreamer1.0-plugins-base)"; \
    }                                                                                        \
  } while (0)

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A mosaic of width x height samples in rows `stride` bytes apart, `offset` bytes into the
// buffer; the padding is filled with 0xA5 so that a read of it shows in the output.
struct Mosaic {
  uint32_t width, height;
  size_t stride, offset;
  std::vector<uint8_t> bytes;
  const uint8_t* first() const { return bytes.data() + offset; }
};

Mosaic make_mosaic(uint32_t w, uint32_t h, size_t stride, size_t offset, uint32_t seed) {
  Mosaic m{w, h, stride, offset, std::vector<uint8_t>(offset + stride * (h - 1) + w, 0xA5)};
  const std::vector<uint8_t> samples = random_bytes(size_t{w} * h, seed);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(&m.bytes[offset + y * stride], &samples[y * w], w);
  return m;
}

// The buffer for a mosaic; with a GstVideoMeta when its layout is not GStreamer's default
// (rows of the width rounded up to 4 bytes).
GstBuffer* mosaic_buffer(const Mosaic& m, bool meta) {
  GstBuffer* buf = gst_buffer_new_memdup(m.bytes.data(), m.bytes.size());
  if (meta) {
    gsize offsets[GST_VIDEO_MAX_PLANES] = {m.offset};
    gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(m.stride)};
    gst_buffer_add_video_meta_full(buf, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_UNKNOWN,
                                   m.width, m.height, 1, offsets, strides);
  }
  return buf;
}

struct ConverterDeleter {
  void operator()(tarvo_converter_t* c) const { tarvo_converter_destroy(c); }
};

// What the C converter makes of the mosaic.
std::vector<uint8_t> reference(const Mosaic& m, tarvo_format_t order, uint32_t out_w,
                               uint32_t out_h, tarvo_format_t out_format, uint32_t rotation,
                               const uint8_t* wb = nullptr, const uint8_t* gamma = nullptr) {
  tarvo_converter_config_t cfg{};
  cfg.in_width = m.width;
  cfg.in_height = m.height;
  cfg.in_format = order;
  cfg.out_width = out_w;
  cfg.out_height = out_h;
  cfg.out_format = out_format;
  cfg.white_balance = reinterpret_cast<const tarvo_white_balance_t*>(wb);
  cfg.gamma = gamma;
  cfg.num_threads = 1;
  tarvo_converter_t* raw = nullptr;
  if (tarvo_converter_create(&cfg, &raw) != TARVO_STATUS_OK) return {};
  std::unique_ptr<tarvo_converter_t, ConverterDeleter> c(raw);
  std::vector<uint8_t> out(tarvo_converter_output_size(raw));
  if (tarvo_converter_run(raw, m.first(), m.stride, rotation, out.data(), out.size()) !=
      TARVO_STATUS_OK) {
    return {};
  }
  return out;
}

// An output buffer as the converter's packed image, read through its GstVideoMeta when it has
// one and through the layout of its caps otherwise; the size and format in *w, *h, *format.
std::vector<uint8_t> packed_image(GstBuffer* buf, GstCaps* caps, uint32_t* w, uint32_t* h,
                                  tarvo_format_t* format) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return {};
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &info, buf, GST_MAP_READ)) return {};
  *w = GST_VIDEO_FRAME_WIDTH(&frame);
  *h = GST_VIDEO_FRAME_HEIGHT(&frame);
  const bool planar = GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_RGBP;
  *format = planar ? TARVO_FORMAT_RGB8_PLANAR : TARVO_FORMAT_RGB888;
  const size_t row = planar ? *w : 3 * size_t{*w};
  std::vector<uint8_t> out;
  for (guint p = 0; p < (planar ? 3u : 1u); ++p) {
    const uint8_t* base = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
    for (uint32_t y = 0; y < *h; ++y) {
      const uint8_t* r = base + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
      out.insert(out.end(), r, r + row);
    }
  }
  gst_video_frame_unmap(&frame);
  return out;
}

struct HarnessDeleter {
  void operator()(GstHarness* h) const { gst_harness_teardown(h); }
};
typedef std::unique_ptr<GstHarness, HarnessDeleter> Harness;

Harness make_harness(const char* order, uint32_t w, uint32_t h, const std::string& sink_caps,
                     bool offer_meta) {
  Harness hs(gst_harness_new("tarvoconvert"));
  if (offer_meta) gst_harness_add_propose_allocation_meta(hs.get(), GST_VIDEO_META_API_TYPE, NULL);
  gchar* src =
      g_strdup_printf("video/x-bayer,format=%s,width=%u,height=%u,framerate=30/1", order, w, h);
  gst_harness_set_src_caps_str(hs.get(), src);
  g_free(src);
  gst_harness_set_sink_caps_str(hs.get(), sink_caps.c_str());
  return hs;
}

// One buffer through the harness; its packed image, or empty when nothing came out.
std::vector<uint8_t> push_pull(GstHarness* h, GstBuffer* in, uint32_t* w, uint32_t* hh,
                               tarvo_format_t* format, GstBuffer** out_buf = nullptr) {
  if (gst_harness_push(h, in) != GST_FLOW_OK) return {};
  GstBuffer* out = gst_harness_try_pull(h);
  if (out == nullptr) return {};
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  std::vector<uint8_t> image = packed_image(out, caps, w, hh, format);
  gst_caps_unref(caps);
  if (out_buf != nullptr) {
    *out_buf = out;
  } else {
    gst_buffer_unref(out);
  }
  return image;
}

// Orders x formats x output sizes whose default layout is or is not the packed one, with and
// without a downstream that reads GstVideoMeta: the element's bytes are the converter's, and
// the timestamps and a meta of the input come along.
TEST(TarvoConvert, SameBytesAsTheConverter) {
  REQUIRE_ELEMENTS();
  const Mosaic m = make_mosaic(96, 64, 96, 0, 7);
  struct Case {
    const char* format;
    uint32_t w, h;
  } const cases[] = {
      {"RGB", 24, 12}, {"RGB", 30, 14}, {"RGBP", 24, 12}, {"RGBP", 30, 14}, {"RGBP", 48, 32}};
  for (int k = 0; k < 4; ++k) {
    for (const Case& c : cases) {
      for (bool meta : {false, true}) {
        SCOPED_TRACE(std::string(kOrderNames[k]) + " " + c.format + " " + std::to_string(c.w) +
                     "x" + std::to_string(c.h) + (meta ? " meta" : ""));
        char caps[128];
        std::snprintf(caps, sizeof caps, "video/x-raw,format=%s,width=%u,height=%u", c.format, c.w,
                      c.h);
        Harness h = make_harness(kOrderNames[k], m.width, m.height, caps, meta);
        uint32_t w = 0, hh = 0;
        tarvo_format_t f = TARVO_FORMAT_MAX;
        GstBuffer* in = mosaic_buffer(m, false);
        GST_BUFFER_PTS(in) = 5 * GST_SECOND;
        GST_BUFFER_DURATION(in) = GST_SECOND / 30;
        GstCaps* clock = gst_caps_new_empty_simple("timestamp/x-test");
        gst_buffer_add_reference_timestamp_meta(in, clock, 123 * GST_MSECOND, GST_CLOCK_TIME_NONE);
        GstBuffer* out = nullptr;
        const std::vector<uint8_t> got = push_pull(h.get(), in, &w, &hh, &f, &out);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(GST_BUFFER_PTS(out), 5 * GST_SECOND);
        EXPECT_EQ(GST_BUFFER_DURATION(out), GST_SECOND / 30);
        EXPECT_EQ(gst_buffer_get_video_meta(out) != nullptr, meta);
        const GstReferenceTimestampMeta* ref = gst_buffer_get_reference_timestamp_meta(out, clock);
        EXPECT_TRUE(ref != nullptr && ref->timestamp == 123 * GST_MSECOND);
        gst_caps_unref(clock);
        gst_buffer_unref(out);
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(hh, c.h);
        EXPECT_EQ(got, reference(m, kOrders[k], c.w, c.h, f, 0));
      }
    }
  }
}

// Input layouts: GStreamer's 4-byte rows, rows of exactly the width in a buffer of exactly the
// frame, and a GstVideoMeta with an offset and a padded stride; each read in place.
TEST(TarvoConvert, InputStrides) {
  REQUIRE_ELEMENTS();
  struct Case {
    const char* name;
    size_t stride, offset;
    bool meta;
  } const cases[] = {{"rows rounded to 4", 100, 0, false},
                     {"packed rows", 98, 0, false},
                     {"video meta, padded", 98 + 37, 5, true},
                     {"video meta, 4096", 4096, 128, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mosaic m = make_mosaic(98, 62, c.stride, c.offset, 11);
    Harness h =
        make_harness("grbg", m.width, m.height, "video/x-raw,format=RGB,width=31,height=17", false);
    uint32_t w = 0, hh = 0;
    tarvo_format_t f = TARVO_FORMAT_MAX;
    const std::vector<uint8_t> got = push_pull(h.get(), mosaic_buffer(m, c.meta), &w, &hh, &f);
    EXPECT_EQ(got, reference(m, TARVO_FORMAT_BAYER_GRBG, 31, 17, TARVO_FORMAT_RGB888, 0));
    EXPECT_FALSE(got.empty());
  }
}

// A buffer that cannot hold the frame its caps and meta describe is refused, not read past;
// the next good one is converted.
TEST(TarvoConvert, ShortInputIsAnError) {
  REQUIRE_ELEMENTS();
  const Mosaic m = make_mosaic(64, 48, 64, 0, 3);
  Harness h = make_harness("bggr", 64, 48, "video/x-raw,format=RGB,width=32,height=24", false);
  GstBuffer* shortened = gst_buffer_new_memdup(m.bytes.data(), m.bytes.size() - 1);
  EXPECT_EQ(gst_harness_push(h.get(), shortened), GST_FLOW_ERROR);
  Mosaic padded = make_mosaic(64, 48, 64, 0, 3);
  padded.stride = 80;  // the meta claims rows longer than the buffer holds
  EXPECT_EQ(gst_harness_push(h.get(), mosaic_buffer(padded, true)), GST_FLOW_ERROR);
  padded.stride = 62;  // rows shorter than the width
  EXPECT_EQ(gst_harness_push(h.get(), mosaic_buffer(padded, true)), GST_FLOW_ERROR);
  EXPECT_EQ(gst_harness_push(h.get(), mosaic_buffer(m, false)), GST_FLOW_OK);  // and it goes on
}

// Rotation changed between buffers: the caps turn at each change to or from a quarter turn,
// downstream leaving the size open, and every image is the converter's at that rotation.
TEST(TarvoConvert, RotationChangedMidStream) {
  REQUIRE_ELEMENTS();
  for (const char* format : {"RGB", "RGBP"}) {
    SCOPED_TRACE(format);
    const Mosaic m = make_mosaic(96, 60, 96, 0, 5);
    Harness h =
        make_harness("rggb", m.width, m.height, std::string("video/x-raw,format=") + format, false);
    const uint32_t rotations[] = {0, 90, 90, 180, 270, 0, 180};
    for (uint32_t r : rotations) {
      SCOPED_TRACE(r);
      g_object_set(h->element, "rotation", r, NULL);
      uint32_t w = 0, hh = 0;
      tarvo_format_t f = TARVO_FORMAT_MAX;
      const std::vector<uint8_t> got = push_pull(h.get(), mosaic_buffer(m, false), &w, &hh, &f);
      const bool quarter = r == 90 || r == 270;
      // Downstream fixes nothing: the full demosaic, 48x30, turned with the rotation.
      ASSERT_EQ(w, quarter ? 30u : 48u);
      ASSERT_EQ(hh, quarter ? 48u : 30u);
      EXPECT_EQ(got, reference(m, TARVO_FORMAT_BAYER_RGGB, w, hh, f, r));
    }
  }
}

// Custom, identity and file tables, and a change of them between buffers.
TEST(TarvoConvert, WhiteBalanceAndGammaProperties) {
  REQUIRE_ELEMENTS();
  uint8_t ramp[768];
  for (int i = 0; i < 768; ++i) ramp[i] = static_cast<uint8_t>(255 - (i % 256) / 2);
  std::string ramp_text = "# a falling ramp\n";
  for (int i = 0; i < 256; ++i) ramp_text += std::to_string(ramp[i]) + (i % 16 == 15 ? "\n" : " ");
  gchar* path = nullptr;
  const gint fd = g_file_open_tmp("tarvo-gamma-XXXXXX", &path, nullptr);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(g_file_set_contents(path, ramp_text.c_str(), -1, nullptr));
  const std::string file_value = std::string("file:") + path;

  const uint8_t wb_custom[12] = {10, 3, 3, 1, 0, 0, 1, 0, 20, 0, 5, 2};
  uint8_t wb_identity[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  uint8_t gamma_identity[768];
  for (int i = 0; i < 768; ++i) gamma_identity[i] = static_cast<uint8_t>(i % 256);
  struct Case {
    const char* white_balance;
    const char* gamma;
    const uint8_t* wb;     // null: built in
    const uint8_t* table;  // null: built in
  } const cases[] = {{"default", "default", nullptr, nullptr},
                     {"identity", "identity", wb_identity, gamma_identity},
                     {"10,3,3,1; 0,0,1,0; 20,0,5,2", file_value.c_str(), wb_custom, ramp},
                     {"0 0 1 0", "default", wb_identity, nullptr}};
  const Mosaic m = make_mosaic(64, 48, 64, 0, 9);
  Harness h =
      make_harness("gbrg", m.width, m.height, "video/x-raw,format=RGBP,width=20,height=16", false);
  // One harness for all: each change applies from the next buffer on.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.white_balance) + " / " + c.gamma);
    g_object_set(h->element, "white-balance", c.white_balance, "gamma", c.gamma, NULL);
    uint32_t w = 0, hh = 0;
    tarvo_format_t f = TARVO_FORMAT_MAX;
    const std::vector<uint8_t> got = push_pull(h.get(), mosaic_buffer(m, false), &w, &hh, &f);
    EXPECT_EQ(got, reference(m, TARVO_FORMAT_BAYER_GBRG, 20, 16, TARVO_FORMAT_RGB8_PLANAR, 0, c.wb,
                             c.table));
  }
  g_unlink(path);
  g_free(path);
}

// The property text: what is accepted and the bytes it gives, and why the rest is refused.
TEST(TarvoConvertText, Tables) {
  struct Case {
    TarvoGstTableKind kind;
    const char* text;
    bool ok, custom;
    int first, fifth, last;  // entries 0, 4 and the last, when custom
  } const cases[] = {
      {TARVO_GST_WHITE_BALANCE, nullptr, true, false, 0, 0, 0},
      {TARVO_GST_WHITE_BALANCE, "default", true, false, 0, 0, 0},
      {TARVO_GST_WHITE_BALANCE, "1,2,3,4", true, true, 1, 1, 4},
      {TARVO_GST_WHITE_BALANCE, "1 2 3 4 5 6 7 8 9 10 11 255", true, true, 1, 5, 255},
      {TARVO_GST_WHITE_BALANCE, "1 2 3", false, false, 0, 0, 0},
      {TARVO_GST_WHITE_BALANCE, "1 2 3 256", false, false, 0, 0, 0},
      {TARVO_GST_WHITE_BALANCE, "1 2 3 -4", false, false, 0, 0, 0},
      {TARVO_GST_WHITE_BALANCE, "file:/nonexistent/tarvo", false, false, 0, 0, 0},
      {TARVO_GST_GAMMA, "identity", true, true, 0, 4, 255},
      {TARVO_GST_GAMMA, "1 2 3 4 5", false, false, 0, 0, 0},
      {TARVO_GST_GAMMA, "gamma 2.2", false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    guint8 out[TARVO_GST_TABLE_MAX_BYTES + 1];
    std::memset(out, 0xEE, sizeof out);
    gboolean custom = FALSE;
    gchar* error = nullptr;
    const bool ok = tarvo_gst_parse_table(c.kind, c.text, &custom, out, &error);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(error != nullptr, !c.ok);
    if (error != nullptr) {
      EXPECT_NE(std::strstr(error, c.kind == TARVO_GST_GAMMA ? "gamma" : "white-balance"), nullptr)
          << error;
      g_free(error);
    }
    if (!ok) continue;
    EXPECT_EQ(static_cast<bool>(custom), c.custom);
    if (!c.custom) continue;
    const size_t n = tarvo_gst_table_bytes(c.kind);
    EXPECT_EQ(out[0], c.first);
    EXPECT_EQ(out[4], c.fifth);
    EXPECT_EQ(out[n - 1], c.last);
    EXPECT_EQ(out[n], 0xEE);  // nothing written past the table
  }
}

struct PipelineDeleter {
  void operator()(GstElement* p) const {
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
  }
};
typedef std::unique_ptr<GstElement, PipelineDeleter> Pipeline;

Pipeline launch(const std::string& description) {
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(description.c_str(), &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return Pipeline(p);
}

GstElement* by_name(GstElement* pipeline, const char* name) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
  gst_object_unref(e);  // the pipeline keeps it alive
  return e;
}

// The first error on the pipeline's bus: "message | debug", or "" when none came in 10 s;
// whether it is a negotiation error in *negotiation.
std::string first_error(GstElement* pipeline, bool* negotiation = nullptr) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (msg == nullptr) return "";
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &error, &debug);
  std::string text = std::string(error->message) + " | " + (debug ? debug : "");
  if (negotiation != nullptr)
    *negotiation = g_error_matches(error, GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION);
  g_error_free(error);
  g_free(debug);
  gst_message_unref(msg);
  return text;
}

// Sizes out of reach, plainly or only in the rotation's orientation (which the converter's
// create accepts), refused at negotiation with the sentence on the bus; the same pipeline with
// the other rotation runs.
TEST(TarvoConvert, UnreachableCapsRefusedWithTheSentence) {
  REQUIRE_ELEMENTS();
  struct Case {
    uint32_t out_w, out_h, rotation;
    bool reachable;
  } const cases[] = {
      {40, 20, 0, false}, {30, 20, 90, false}, {30, 20, 0, true}, {20, 30, 90, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.out_w) + "x" + std::to_string(c.out_h) + " at " +
                 std::to_string(c.rotation));
    char desc[400];
    std::snprintf(desc, sizeof desc,
                  "appsrc name=src format=time caps=video/x-bayer,format=bggr,width=64,height=48,"
                  "framerate=30/1 ! tarvoconvert rotation=%u ! "
                  "video/x-raw,format=RGB,width=%u,height=%u ! appsink name=sink",
                  c.rotation, c.out_w, c.out_h);
    Pipeline p = launch(desc);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    const Mosaic m = make_mosaic(64, 48, 64, 0, 1);
    gst_app_src_push_buffer(GST_APP_SRC(by_name(p.get(), "src")), mosaic_buffer(m, false));
    gst_app_src_end_of_stream(GST_APP_SRC(by_name(p.get(), "src")));
    if (c.reachable) {
      GstSample* s =
          gst_app_sink_try_pull_sample(GST_APP_SINK(by_name(p.get(), "sink")), 10 * GST_SECOND);
      EXPECT_NE(s, nullptr);
      if (s != nullptr) gst_sample_unref(s);
      continue;
    }
    bool negotiation = false;
    const std::string error = first_error(p.get(), &negotiation);
    EXPECT_TRUE(negotiation) << error;
    tarvo_converter_config_t cfg{};
    cfg.in_width = 64;
    cfg.in_height = 48;
    cfg.in_format = TARVO_FORMAT_BAYER_BGGR;
    cfg.out_width = c.out_w;
    cfg.out_height = c.out_h;
    cfg.out_format = TARVO_FORMAT_RGB888;
    gchar sentence[512];
    tarvo_gst_explain_refusal(&cfg, c.rotation, TARVO_STATUS_UNREACHABLE_SIZE, sentence,
                              sizeof sentence);
    EXPECT_EQ(error.rfind(sentence, 0), 0u) << error;  // the message is the sentence
  }
}

// A property value that cannot be read stops the stream with the reason, rather than running
// on the old tables.
TEST(TarvoConvert, UnreadableTableIsAnError) {
  REQUIRE_ELEMENTS();
  Pipeline p = launch(
      "appsrc name=src format=time caps=video/x-bayer,format=bggr,width=64,height=48,"
      "framerate=30/1 ! tarvoconvert gamma=\"1 2 3\" ! video/x-raw,format=RGB ! appsink");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  const Mosaic m = make_mosaic(64, 48, 64, 0, 1);
  gst_app_src_push_buffer(GST_APP_SRC(by_name(p.get(), "src")), mosaic_buffer(m, false));
  EXPECT_NE(first_error(p.get()).find("gamma: 3 numbers"), std::string::npos);
}

// 1000 buffers through a pipeline: every output the converter's, every output from the pool
// and back to it (a buffer kept by mistake makes the pool allocate anew each time). Under
// AddressSanitizer the process's leak check covers the rest at exit.
TEST(TarvoConvert, ThousandBuffersBackToThePool) {
  REQUIRE_ELEMENTS();
  Pipeline p = launch(
      "appsrc name=src format=time caps=video/x-bayer,format=gbrg,width=128,height=96,"
      "framerate=30/1 ! tarvoconvert threads=2 ! video/x-raw,format=RGBP,width=30,height=20 ! "
      "appsink name=sink sync=false");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(gst_element_set_state(p.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstAppSrc* src = GST_APP_SRC(by_name(p.get(), "src"));
  GstAppSink* sink = GST_APP_SINK(by_name(p.get(), "sink"));
  const Mosaic m = make_mosaic(128, 96, 128, 0, 13);
  const std::vector<uint8_t> want =
      reference(m, TARVO_FORMAT_BAYER_GBRG, 30, 20, TARVO_FORMAT_RGB8_PLANAR, 0);
  std::set<GstBuffer*> seen;
  int equal = 0;
  for (int i = 0; i < 1000; ++i) {
    GstBuffer* in = mosaic_buffer(m, false);
    GST_BUFFER_PTS(in) = i * GST_SECOND / 30;
    ASSERT_EQ(gst_app_src_push_buffer(src, in), GST_FLOW_OK);
    GstSample* s = gst_app_sink_try_pull_sample(sink, 10 * GST_SECOND);
    ASSERT_NE(s, nullptr) << "buffer " << i;
    GstBuffer* out = gst_sample_get_buffer(s);
    EXPECT_NE(out->pool, nullptr);
    seen.insert(out);
    uint32_t w = 0, h = 0;
    tarvo_format_t f = TARVO_FORMAT_MAX;
    equal += packed_image(out, gst_sample_get_caps(s), &w, &h, &f) == want;
    EXPECT_EQ(GST_BUFFER_PTS(out), i * GST_SECOND / 30);
    gst_sample_unref(s);
  }
  EXPECT_EQ(equal, 1000);
  EXPECT_LE(seen.size(), 8u) << "output buffers are not coming back to the pool";
  gst_app_src_end_of_stream(src);
  GstBus* bus = gst_element_get_bus(p.get());
  GstMessage* eos = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(eos, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(eos), GST_MESSAGE_EOS);
  gst_message_unref(eos);
  gst_object_unref(bus);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Frees GStreamer's registry and types, so that the leak check at exit sees only what the
  // tests and the element left behind.
  gst_deinit();
  return result;
}
