/* SPDX-License-Identifier: Apache-2.0 */
#include "tarvo_gst_text.h"

#include <string.h>

gsize tarvo_gst_table_bytes(TarvoGstTableKind kind) {
  return kind == TARVO_GST_WHITE_BALANCE ? 12 : 768;
}

static const char* table_name(TarvoGstTableKind kind) {
  return kind == TARVO_GST_WHITE_BALANCE ? "white-balance" : "gamma";
}

/* The numbers of `text` into `values` (room for `room`); returns how many there were (which
   may exceed `room`: only the first `room` are stored), or -1 with *error set. */
static gint parse_numbers(TarvoGstTableKind kind, const gchar* text, guint8* values, gint room,
                          gchar** error) {
  gint n = 0;
  const gchar* p = text;
  while (*p != '\0') {
    if (*p == '#') {
      while (*p != '\0' && *p != '\n') ++p;
      continue;
    }
    if (g_ascii_isspace(*p) || *p == ',' || *p == ';') {
      ++p;
      continue;
    }
    if (!g_ascii_isdigit(*p)) {
      *error = g_strdup_printf("%s: '%c' where a number from 0 to 255 was expected (entry %d)",
                               table_name(kind), *p, n + 1);
      return -1;
    }
    guint v = 0;
    while (g_ascii_isdigit(*p)) {
      v = v * 10 + (guint)(*p - '0');
      if (v > 255) {
        *error = g_strdup_printf("%s: entry %d is above 255", table_name(kind), n + 1);
        return -1;
      }
      ++p;
    }
    if (n < room) values[n] = (guint8)v;
    ++n;
  }
  return n;
}

gboolean tarvo_gst_parse_table(TarvoGstTableKind kind, const gchar* text, gboolean* custom,
                               guint8* out, gchar** error) {
  const gsize bytes = tarvo_gst_table_bytes(kind);
  const gsize one = bytes / 3; /* one colour's entries */
  if (text == NULL || text[0] == '\0' || strcmp(text, "default") == 0) {
    *custom = FALSE;
    return TRUE;
  }
  if (strcmp(text, "identity") == 0) {
    if (kind == TARVO_GST_WHITE_BALANCE) {
      static const guint8 unit[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
      memcpy(out, unit, sizeof unit);
    } else {
      for (guint i = 0; i < 768; ++i) out[i] = (guint8)(i % 256);
    }
    *custom = TRUE;
    return TRUE;
  }
  gchar* contents = NULL;
  const gchar* numbers = text;
  if (g_str_has_prefix(text, "file:")) {
    GError* io = NULL;
    if (!g_file_get_contents(text + 5, &contents, NULL, &io)) {
      *error = g_strdup_printf("%s: %s", table_name(kind), io->message);
      g_error_free(io);
      return FALSE;
    }
    numbers = contents;
  }
  guint8 values[TARVO_GST_TABLE_MAX_BYTES];
  const gint n = parse_numbers(kind, numbers, values, (gint)bytes, error);
  g_free(contents);
  if (n < 0) return FALSE;
  if ((gsize)n == one) {
    memcpy(values + one, values, one);
    memcpy(values + 2 * one, values, one);
  } else if ((gsize)n != bytes) {
    *error = g_strdup_printf(
        "%s: %d numbers, where %u (red, green, blue) or %u (all three) are "
        "expected",
        table_name(kind), n, (guint)bytes, (guint)one);
    return FALSE;
  }
  memcpy(out, values, bytes);
  *custom = TRUE;
  return TRUE;
}

/* An unreachable size takes the library's own sentence, which names the reachable widths and
   heights; it is empty when only the rotation's orientation is out of reach (create accepts
   the other), and then, as for every other status, the status text and the request stand. */
void tarvo_gst_explain_refusal(const tarvo_converter_config_t* config, guint rotation,
                               int32_t status, gchar* text, gsize size) {
  if (status == TARVO_STATUS_UNREACHABLE_SIZE && size > 0) {
    tarvo_converter_explain(config, text, size);
    if (text[0] != '\0') return;
  }
  g_snprintf(text, size, "%s: %ux%u Bayer to %ux%u %s at %u degrees", tarvo_status_text(status),
             config->in_width, config->in_height, config->out_width, config->out_height,
             config->out_format == TARVO_FORMAT_RGB888 ? "RGB" : "RGBP", rotation);
}
