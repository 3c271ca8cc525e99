/* SPDX-License-Identifier: Apache-2.0 */
/*
 * tarvoconvert: Bayer video to RGB at the size downstream asks for, through the whole-frame
 * converter of libtarvo (tarvo_convert.h), so that a pipeline gets the device's bytes.
 *
 * Threads: properties are set on any thread and kept under the object lock; the converter, the
 * negotiated geometry and the scratch frame belong to the streaming thread (set_caps,
 * decide_allocation, transform) and to stop, which GstBaseTransform never runs at the same time.
 */
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <string.h>
#include <tarvo/tarvo_convert.h>

#include "tarvo_gst_text.h"

GST_DEBUG_CATEGORY_STATIC(tarvo_convert_debug);
#define GST_CAT_DEFAULT tarvo_convert_debug

/* The converter's largest width and height (tarvo_convert.h). */
#define TARVO_GST_MAX_DIM 1073741824

#define GST_TYPE_TARVO_CONVERT (gst_tarvo_convert_get_type())
G_DECLARE_FINAL_TYPE(GstTarvoConvert, gst_tarvo_convert, GST, TARVO_CONVERT, GstBaseTransform)

struct _GstTarvoConvert {
  GstBaseTransform parent;

  /* Properties, under the object lock. */
  guint rotation; /* degrees clockwise: 0, 90, 180, 270 */
  guint threads;
  gchar* text[2];            /* white balance, gamma as set */
  gboolean custom[2];        /* FALSE: the built-in tables */
  guint8 wb[12], gamma[768]; /* the parsed tables when custom */
  gchar* table_error;        /* why the last value set could not be read */
  gboolean tables_changed;   /* the converter must be made again */

  /* Streaming thread. */
  tarvo_converter_t* converter; /* owned; made in set_caps, destroyed in stop */
  tarvo_converter_config_t config;
  guint8 config_wb[12], config_gamma[768]; /* what config's table pointers point at */
  guint active_rotation;                   /* the rotation the output caps were made for */
  GstVideoInfo out_info;                   /* the output caps' default layout */
  gboolean direct;                         /* convert straight into the output buffer */
  gboolean add_meta;                       /* describe the packed layout with a GstVideoMeta */
  guint8* scratch;                         /* the packed image when not direct */
  gsize scratch_size;
  /* The last negotiated output, in the orientation of its rotation: a rotation change asks for
     it turned, whatever downstream left open. */
  gboolean have_last;
  gint last_width, last_height;
  guint last_rotation;
};

G_DEFINE_TYPE(GstTarvoConvert, gst_tarvo_convert, GST_TYPE_BASE_TRANSFORM)

enum { PROP_0, PROP_ROTATION, PROP_THREADS, PROP_WHITE_BALANCE, PROP_GAMMA };

#define SINK_CAPS                                                             \
  "video/x-bayer, format = (string) { bggr, rggb, grbg, gbrg }, "             \
  "width = (int) [ 2, 1073741824, 2 ], height = (int) [ 2, 1073741824, 2 ], " \
  "framerate = (fraction) [ 0/1, 2147483647/1 ]"
#define SRC_CAPS                                                        \
  "video/x-raw, format = (string) { RGB, RGBP }, "                      \
  "width = (int) [ 1, 1073741824 ], height = (int) [ 1, 1073741824 ], " \
  "framerate = (fraction) [ 0/1, 2147483647/1 ]"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(SINK_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(SRC_CAPS));

#define GST_TYPE_TARVO_ROTATION (gst_tarvo_rotation_get_type())
static GType gst_tarvo_rotation_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {0, "No rotation", "0"},
      {90, "A quarter turn clockwise (the output's width and height swap)", "90"},
      {180, "A half turn", "180"},
      {270, "Three quarter turns clockwise (the output's width and height swap)", "270"},
      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstTarvoRotation", values));
  }
  return type;
}

static gboolean quarter_turn(guint rotation) { return rotation == 90 || rotation == 270; }

static tarvo_format_t bayer_format(const gchar* name) {
  static const char* const names[] = {"bggr", "rggb", "grbg", "gbrg"};
  static const tarvo_format_t formats[] = {TARVO_FORMAT_BAYER_BGGR, TARVO_FORMAT_BAYER_RGGB,
                                           TARVO_FORMAT_BAYER_GRBG, TARVO_FORMAT_BAYER_GBRG};
  for (guint i = 0; name != NULL && i < G_N_ELEMENTS(names); ++i) {
    if (strcmp(name, names[i]) == 0) return formats[i];
  }
  return TARVO_FORMAT_MAX;
}

/* Posts the unread property value as an error; TRUE when there is one. */
static gboolean post_table_error(GstTarvoConvert* self) {
  GST_OBJECT_LOCK(self);
  gchar* error = g_strdup(self->table_error);
  GST_OBJECT_UNLOCK(self);
  if (error == NULL) return FALSE;
  GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", error), (NULL));
  g_free(error);
  return TRUE;
}

/* Fills the configuration's thread count and tables from the properties. */
static void take_properties(GstTarvoConvert* self, tarvo_converter_config_t* config) {
  GST_OBJECT_LOCK(self);
  config->num_threads = self->threads;
  memcpy(self->config_wb, self->wb, sizeof self->wb);
  memcpy(self->config_gamma, self->gamma, sizeof self->gamma);
  config->white_balance =
      self->custom[0] ? (const tarvo_white_balance_t*)(const void*)self->config_wb : NULL;
  config->gamma = self->custom[1] ? self->config_gamma : NULL;
  self->tables_changed = FALSE;
  GST_OBJECT_UNLOCK(self);
}

static void release_converter(GstTarvoConvert* self) {
  tarvo_converter_destroy(self->converter);
  self->converter = NULL;
}

static void release_scratch(GstTarvoConvert* self) {
  g_free(self->scratch);
  self->scratch = NULL;
  self->scratch_size = 0;
}

/* The negotiation: any Bayer input to RGB or RGBP at any size; what the converter cannot reach
   is refused in set_caps with its sentence, which a narrower range here would turn into a bare
   not-negotiated. */
static GstCaps* gst_tarvo_convert_transform_caps(GstBaseTransform* trans, GstPadDirection direction,
                                                 GstCaps* caps, GstCaps* filter) {
  GstCaps* templ =
      gst_static_pad_template_get_caps(direction == GST_PAD_SINK ? &src_template : &sink_template);
  GstCaps* result = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GValue* rate = gst_structure_get_value(gst_caps_get_structure(caps, i), "framerate");
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(templ, 0));
    if (rate != NULL) gst_structure_set_value(s, "framerate", rate);
    result = gst_caps_merge_structure(result, s);
  }
  gst_caps_unref(templ);
  if (filter != NULL) {
    GstCaps* narrowed = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = narrowed;
  }
  GST_DEBUG_OBJECT(trans, "%" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT, caps, result);
  return result;
}

/* The output size: what downstream fixes; otherwise the last output (turned when the rotation
   changed between a quarter turn and none), or the full demosaic (input / 2) in the rotation's
   orientation. */
static GstCaps* gst_tarvo_convert_fixate_caps(GstBaseTransform* trans, GstPadDirection direction,
                                              GstCaps* caps, GstCaps* othercaps) {
  GstTarvoConvert* self = GST_TARVO_CONVERT(trans);
  othercaps = gst_caps_make_writable(gst_caps_truncate(othercaps));
  if (direction == GST_PAD_SINK && !gst_caps_is_empty(othercaps)) {
    const GstStructure* in = gst_caps_get_structure(caps, 0);
    GstStructure* out = gst_caps_get_structure(othercaps, 0);
    GST_OBJECT_LOCK(self);
    const guint rotation = self->rotation;
    GST_OBJECT_UNLOCK(self);
    gint w = 0, h = 0;
    if (self->have_last) {
      const gboolean turned = quarter_turn(rotation) != quarter_turn(self->last_rotation);
      w = turned ? self->last_height : self->last_width;
      h = turned ? self->last_width : self->last_height;
    } else if (gst_structure_get_int(in, "width", &w) && gst_structure_get_int(in, "height", &h)) {
      w = MAX(w / 2, 1);
      h = MAX(h / 2, 1);
      if (quarter_turn(rotation)) {
        const gint t = w;
        w = h;
        h = t;
      }
    }
    if (w > 0 && h > 0) {
      gst_structure_fixate_field_nearest_int(out, "width", w);
      gst_structure_fixate_field_nearest_int(out, "height", h);
    }
  }
  return gst_caps_fixate(othercaps);
}

/* Makes the converter for the negotiated caps and the current properties, and checks that the
   orientation of the current rotation is reachable. */
static gboolean gst_tarvo_convert_set_caps(GstBaseTransform* trans, GstCaps* incaps,
                                           GstCaps* outcaps) {
  GstTarvoConvert* self = GST_TARVO_CONVERT(trans);
  if (post_table_error(self)) return FALSE;
  const GstStructure* in = gst_caps_get_structure(incaps, 0);
  gint in_w = 0, in_h = 0;
  GstVideoInfo out_info;
  if (!gst_structure_get_int(in, "width", &in_w) || !gst_structure_get_int(in, "height", &in_h) ||
      !gst_video_info_from_caps(&out_info, outcaps)) {
    GST_ERROR_OBJECT(self, "caps without a size: %" GST_PTR_FORMAT " %" GST_PTR_FORMAT, incaps,
                     outcaps);
    return FALSE;
  }
  tarvo_converter_config_t config;
  memset(&config, 0, sizeof config);
  config.in_width = (uint32_t)in_w;
  config.in_height = (uint32_t)in_h;
  config.in_format = bayer_format(gst_structure_get_string(in, "format"));
  config.out_width = (uint32_t)GST_VIDEO_INFO_WIDTH(&out_info);
  config.out_height = (uint32_t)GST_VIDEO_INFO_HEIGHT(&out_info);
  config.out_format = GST_VIDEO_INFO_FORMAT(&out_info) == GST_VIDEO_FORMAT_RGB
                          ? TARVO_FORMAT_RGB888
                          : TARVO_FORMAT_RGB8_PLANAR;
  GST_OBJECT_LOCK(self);
  const guint rotation = self->rotation;
  GST_OBJECT_UNLOCK(self);

  release_converter(self);
  take_properties(self, &config);
  int32_t status = tarvo_converter_create(&config, &self->converter);
  if (status == TARVO_STATUS_OK) {
    /* create accepts a size that either orientation reaches; a run needs the one of its own
       rotation (at 90 and 270 degrees the intermediate frame is made from height x width). */
    const gboolean turned = rotation % 180 == 90;
    uint32_t mid_width = 0, mid_height = 0;
    status = tarvo_intermediate_size(
        config.in_width, config.in_height, turned ? config.out_height : config.out_width,
        turned ? config.out_width : config.out_height, &mid_width, &mid_height);
  }
  if (status != TARVO_STATUS_OK) {
    gchar sentence[512];
    tarvo_gst_explain_refusal(&config, rotation, status, sentence, sizeof sentence);
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("%s", sentence),
                      ("input %" GST_PTR_FORMAT ", output %" GST_PTR_FORMAT, incaps, outcaps));
    release_converter(self);
    return FALSE;
  }
  self->config = config;
  self->active_rotation = rotation;
  self->out_info = out_info;
  self->have_last = TRUE;
  self->last_width = GST_VIDEO_INFO_WIDTH(&out_info);
  self->last_height = GST_VIDEO_INFO_HEIGHT(&out_info);
  self->last_rotation = rotation;
  GST_INFO_OBJECT(self, "%ux%u to %ux%u at %u degrees, %u threads", config.in_width,
                  config.in_height, config.out_width, config.out_height, rotation,
                  config.num_threads);
  return TRUE;
}

/* GStreamer's default layout of the output caps equals the converter's packed one: rows of
   exactly 3 * width bytes (RGB), or planes of width x height one after another (RGBP). */
static gboolean default_layout_is_packed(const GstVideoInfo* info) {
  const gsize w = (gsize)GST_VIDEO_INFO_WIDTH(info);
  const gsize h = (gsize)GST_VIDEO_INFO_HEIGHT(info);
  if (GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_RGB) {
    return (gsize)GST_VIDEO_INFO_PLANE_STRIDE(info, 0) == 3 * w;
  }
  for (guint p = 0; p < 3; ++p) {
    if ((gsize)GST_VIDEO_INFO_PLANE_STRIDE(info, p) != w ||
        GST_VIDEO_INFO_PLANE_OFFSET(info, p) != p * w * h) {
      return FALSE;
    }
  }
  return TRUE;
}

/* Output buffers come from a pool of our own. The converter writes the packed layout straight
   into them where that is GStreamer's default layout too, or where downstream reads a
   GstVideoMeta that describes it; otherwise the image goes to a scratch frame and its rows are
   copied into the default layout. */
static gboolean gst_tarvo_convert_decide_allocation(GstBaseTransform* trans, GstQuery* query) {
  GstTarvoConvert* self = GST_TARVO_CONVERT(trans);
  GstCaps* outcaps = NULL;
  gst_query_parse_allocation(query, &outcaps, NULL);
  if (outcaps == NULL || self->converter == NULL) return FALSE;
  const gboolean packed = default_layout_is_packed(&self->out_info);
  self->add_meta = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, NULL);
  self->direct = packed || self->add_meta;
  const gsize image = tarvo_converter_output_size(self->converter);
  const gsize size = self->direct ? image : GST_VIDEO_INFO_SIZE(&self->out_info);

  guint min = 0, max = 0;
  if (gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_parse_nth_allocation_pool(query, 0, NULL, NULL, &min, &max);
  }
  GstBufferPool* pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, outcaps, (guint)size, min, max);
  if (!gst_buffer_pool_set_config(pool, config)) {
    gst_object_unref(pool);
    return FALSE;
  }
  if (gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_set_nth_allocation_pool(query, 0, pool, (guint)size, min, max);
  } else {
    gst_query_add_allocation_pool(query, pool, (guint)size, min, max);
  }
  gst_object_unref(pool);
  GST_DEBUG_OBJECT(self, "%s output of %" G_GSIZE_FORMAT " bytes%s",
                   self->direct ? "direct" : "copied", size,
                   self->add_meta ? " with a video meta" : "");
  return TRUE;
}

/* The input's first sample and stride: from its GstVideoMeta, else GStreamer's convention for
   8-bit Bayer (rows of the width rounded up to 4 bytes), or rows of exactly the width for a
   buffer of exactly width x height bytes, which cannot hold the rounded rows. */
static gboolean input_layout(GstTarvoConvert* self, GstBuffer* inbuf, gsize buffer_size,
                             gsize* offset, gsize* stride) {
  const gsize w = self->config.in_width, h = self->config.in_height;
  const GstVideoMeta* meta = gst_buffer_get_video_meta(inbuf);
  if (meta != NULL) {
    if (meta->stride[0] < 0 || (gsize)meta->stride[0] < w) {
      GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                        ("input stride %d below the width %" G_GSIZE_FORMAT, meta->stride[0], w),
                        (NULL));
      return FALSE;
    }
    *offset = meta->offset[0];
    *stride = (gsize)meta->stride[0];
  } else {
    *offset = 0;
    *stride = buffer_size == w * h ? w : GST_ROUND_UP_4(w);
  }
  if (*offset > buffer_size || buffer_size - *offset < *stride * (h - 1) + w) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("input buffer of %" G_GSIZE_FORMAT " bytes is too small for %" G_GSIZE_FORMAT
                       "x%" G_GSIZE_FORMAT " Bayer samples at offset %" G_GSIZE_FORMAT
                       " and stride %" G_GSIZE_FORMAT,
                       buffer_size, w, h, *offset, *stride),
                      (NULL));
    return FALSE;
  }
  return TRUE;
}

/* Copies the packed image into the default layout of `info`, padding bytes zeroed. */
static void copy_to_layout(const guint8* image, const GstVideoInfo* info, guint8* out) {
  const gsize w = (gsize)GST_VIDEO_INFO_WIDTH(info);
  const gsize h = (gsize)GST_VIDEO_INFO_HEIGHT(info);
  const gboolean planar = GST_VIDEO_INFO_FORMAT(info) != GST_VIDEO_FORMAT_RGB;
  const gsize row = planar ? w : 3 * w;
  for (guint p = 0; p < (planar ? 3u : 1u); ++p) {
    const gsize stride = (gsize)GST_VIDEO_INFO_PLANE_STRIDE(info, p);
    guint8* dst = out + GST_VIDEO_INFO_PLANE_OFFSET(info, p);
    const guint8* src = image + p * w * h;
    for (gsize y = 0; y < h; ++y) {
      memcpy(dst + y * stride, src + y * row, row);
      memset(dst + y * stride + row, 0, stride - row);
    }
  }
}

static GstFlowReturn gst_tarvo_convert_transform(GstBaseTransform* trans, GstBuffer* inbuf,
                                                 GstBuffer* outbuf) {
  GstTarvoConvert* self = GST_TARVO_CONVERT(trans);
  if (self->converter == NULL) return GST_FLOW_NOT_NEGOTIATED;
  if (post_table_error(self)) return GST_FLOW_ERROR;
  GST_OBJECT_LOCK(self);
  const gboolean remake = self->tables_changed || self->threads != self->config.num_threads;
  const guint rotation = self->rotation;
  GST_OBJECT_UNLOCK(self);
  /* A half turn keeps the caps and the orientation; a change to or from a quarter turn waits
     for the renegotiation that setting it asked for. */
  if (quarter_turn(rotation) == quarter_turn(self->active_rotation)) {
    self->active_rotation = rotation;
  }
  if (remake) {
    tarvo_converter_config_t config = self->config;
    take_properties(self, &config);
    tarvo_converter_t* fresh = NULL;
    const int32_t status = tarvo_converter_create(&config, &fresh);
    if (status != TARVO_STATUS_OK) {
      gchar sentence[512];
      tarvo_gst_explain_refusal(&config, self->active_rotation, status, sentence, sizeof sentence);
      GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", sentence), (NULL));
      return GST_FLOW_ERROR;
    }
    tarvo_converter_destroy(self->converter);
    self->converter = fresh;
    self->config = config;
  }

  GstMapInfo in, out;
  if (!gst_buffer_map(inbuf, &in, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("cannot map the input buffer"), (NULL));
    return GST_FLOW_ERROR;
  }
  gsize offset = 0, stride = 0;
  if (!input_layout(self, inbuf, in.size, &offset, &stride)) {
    gst_buffer_unmap(inbuf, &in);
    return GST_FLOW_ERROR;
  }
  const gsize image = tarvo_converter_output_size(self->converter);
  if (!self->direct && self->scratch_size < image) {
    release_scratch(self);
    self->scratch = g_try_malloc(image);
    self->scratch_size = self->scratch != NULL ? image : 0;
  }
  /* A buffer of another size than the pool was made for is refused, not written past. */
  const gboolean mapped = gst_buffer_map(outbuf, &out, GST_MAP_WRITE);
  if (!mapped || out.size < (self->direct ? image : GST_VIDEO_INFO_SIZE(&self->out_info)) ||
      (!self->direct && self->scratch == NULL)) {
    if (mapped) gst_buffer_unmap(outbuf, &out);
    gst_buffer_unmap(inbuf, &in);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("no output buffer of the negotiated size"), (NULL));
    return GST_FLOW_ERROR;
  }
  const int32_t status = tarvo_converter_run(
      self->converter, in.data + offset, stride, self->active_rotation,
      self->direct ? out.data : self->scratch, self->direct ? out.size : self->scratch_size);
  if (status == TARVO_STATUS_OK && !self->direct) {
    copy_to_layout(self->scratch, &self->out_info, out.data);
  }
  gst_buffer_unmap(outbuf, &out);
  gst_buffer_unmap(inbuf, &in);
  if (status != TARVO_STATUS_OK) {
    gchar sentence[512];
    tarvo_gst_explain_refusal(&self->config, self->active_rotation, status, sentence,
                              sizeof sentence);
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", sentence), (NULL));
    return GST_FLOW_ERROR;
  }
  if (self->add_meta) {
    const gsize w = self->config.out_width, h = self->config.out_height;
    const gboolean planar = self->config.out_format == TARVO_FORMAT_RGB8_PLANAR;
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0, w * h, 2 * w * h, 0};
    gint strides[GST_VIDEO_MAX_PLANES] = {(gint)(planar ? w : 3 * w), (gint)w, (gint)w, 0};
    gst_buffer_add_video_meta_full(outbuf, GST_VIDEO_FRAME_FLAG_NONE,
                                   GST_VIDEO_INFO_FORMAT(&self->out_info), (guint)w, (guint)h,
                                   planar ? 3 : 1, offsets, strides);
  }
  return GST_FLOW_OK;
}

static gboolean gst_tarvo_convert_stop(GstBaseTransform* trans) {
  GstTarvoConvert* self = GST_TARVO_CONVERT(trans);
  release_converter(self);
  release_scratch(self);
  self->have_last = FALSE;
  return TRUE;
}

static void gst_tarvo_convert_set_property(GObject* object, guint id, const GValue* value,
                                           GParamSpec* pspec) {
  GstTarvoConvert* self = GST_TARVO_CONVERT(object);
  switch (id) {
    case PROP_ROTATION: {
      GST_OBJECT_LOCK(self);
      const gboolean turned = quarter_turn(self->rotation) != quarter_turn(g_value_get_enum(value));
      self->rotation = (guint)g_value_get_enum(value);
      GST_OBJECT_UNLOCK(self);
      if (turned) gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
      break;
    }
    case PROP_THREADS:
      GST_OBJECT_LOCK(self);
      self->threads = g_value_get_uint(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_WHITE_BALANCE:
    case PROP_GAMMA: {
      const guint k = id == PROP_WHITE_BALANCE ? 0 : 1;
      const gchar* text = g_value_get_string(value);
      gboolean custom = FALSE;
      guint8 table[TARVO_GST_TABLE_MAX_BYTES];
      gchar* error = NULL;
      const gboolean ok = tarvo_gst_parse_table(k == 0 ? TARVO_GST_WHITE_BALANCE : TARVO_GST_GAMMA,
                                                text, &custom, table, &error);
      GST_OBJECT_LOCK(self);
      g_free(self->text[k]);
      self->text[k] = g_strdup(text);
      /* A value that cannot be read stops the stream rather than leaving the old tables on. */
      g_free(self->table_error);
      self->table_error = error;
      if (ok) {
        self->custom[k] = custom;
        if (custom) memcpy(k == 0 ? self->wb : self->gamma, table, k == 0 ? 12 : 768);
      }
      self->tables_changed = TRUE;
      GST_OBJECT_UNLOCK(self);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
}

static void gst_tarvo_convert_get_property(GObject* object, guint id, GValue* value,
                                           GParamSpec* pspec) {
  GstTarvoConvert* self = GST_TARVO_CONVERT(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_ROTATION:
      g_value_set_enum(value, (gint)self->rotation);
      break;
    case PROP_THREADS:
      g_value_set_uint(value, self->threads);
      break;
    case PROP_WHITE_BALANCE:
    case PROP_GAMMA:
      g_value_set_string(value, self->text[id == PROP_WHITE_BALANCE ? 0 : 1]);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_tarvo_convert_finalize(GObject* object) {
  GstTarvoConvert* self = GST_TARVO_CONVERT(object);
  release_converter(self);
  release_scratch(self);
  g_free(self->text[0]);
  g_free(self->text[1]);
  g_free(self->table_error);
  G_OBJECT_CLASS(gst_tarvo_convert_parent_class)->finalize(object);
}

static void gst_tarvo_convert_class_init(GstTarvoConvertClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);

  gobject_class->set_property = gst_tarvo_convert_set_property;
  gobject_class->get_property = gst_tarvo_convert_get_property;
  gobject_class->finalize = gst_tarvo_convert_finalize;

  const GParamFlags flags =
      (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      gobject_class, PROP_ROTATION,
      g_param_spec_enum("rotation", "Rotation",
                        "Turns the image clockwise. May change between buffers; a change to or "
                        "from a quarter turn swaps the output's width and height and "
                        "renegotiates",
                        GST_TYPE_TARVO_ROTATION, 0, flags));
  g_object_class_install_property(
      gobject_class, PROP_THREADS,
      g_param_spec_uint("threads", "Threads",
                        "Threads per buffer: 0 one per processor the process may run on, 1 the "
                        "streaming thread only, N the streaming thread and N - 1 of the "
                        "converter's (they sleep between buffers)",
                        0, 256, 0, flags));
  g_object_class_install_property(
      gobject_class, PROP_WHITE_BALANCE,
      g_param_spec_string("white-balance", "White balance",
                          "\"default\" (built in), \"identity\", 12 numbers 0-255 (sub add gain "
                          "shift for red, green, blue; a sample v becomes min(((max(v - sub, 0) "
                          "* gain) >> shift) + add, 255)) or 4 for all three, or file:PATH of a "
                          "text file holding them",
                          "default", flags));
  g_object_class_install_property(
      gobject_class, PROP_GAMMA,
      g_param_spec_string("gamma", "Gamma",
                          "\"default\" (built in), \"identity\", 768 numbers 0-255 (the red, "
                          "green and blue lookup tables after white balance) or 256 for all "
                          "three, or file:PATH of a text file holding them",
                          "default", flags));

  gst_element_class_set_static_metadata(
      element_class, "Tarvo Bayer converter", "Filter/Converter/Video/Scaler",
      "Demosaics 8-bit Bayer video and scales it to the RGB or planar RGB size downstream asks "
      "for (exact 2x/4x low-pass decimation, then a final resize), with white balance, gamma "
      "and rotation: the camera pre-processing bytes of the Tarvo library",
      "Tarvo developers");
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_type_mark_as_plugin_api(GST_TYPE_TARVO_ROTATION, 0);

  trans_class->transform_caps = GST_DEBUG_FUNCPTR(gst_tarvo_convert_transform_caps);
  trans_class->fixate_caps = GST_DEBUG_FUNCPTR(gst_tarvo_convert_fixate_caps);
  trans_class->set_caps = GST_DEBUG_FUNCPTR(gst_tarvo_convert_set_caps);
  trans_class->decide_allocation = GST_DEBUG_FUNCPTR(gst_tarvo_convert_decide_allocation);
  trans_class->transform = GST_DEBUG_FUNCPTR(gst_tarvo_convert_transform);
  trans_class->stop = GST_DEBUG_FUNCPTR(gst_tarvo_convert_stop);
  trans_class->passthrough_on_same_caps = FALSE;
}

static void gst_tarvo_convert_init(GstTarvoConvert* self) {
  self->text[0] = g_strdup("default");
  self->text[1] = g_strdup("default");
  gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), TRUE);
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(tarvo_convert_debug, "tarvoconvert", 0, "Tarvo Bayer converter");
  return gst_element_register(plugin, "tarvoconvert", GST_RANK_NONE, GST_TYPE_TARVO_CONVERT);
}

/* GStreamer's list of plugin licences has no Apache entry; "unknown" is its word for any other
   licence (the project's is Apache-2.0). */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tarvo,
                  "Camera pre-processing of the Tarvo library", plugin_init, TARVO_GST_VERSION,
                  GST_LICENSE_UNKNOWN, "tarvo", "Tarvo")
