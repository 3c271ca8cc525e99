/* SPDX-License-Identifier: Apache-2.0 */
/*
 * What tarvoconvert reads and writes as text: the white-balance and gamma properties (what a
 * user may write and the bytes the converter is given for it), and the sentence of a refusal.
 */
#ifndef TARVO_GST_TEXT_H
#define TARVO_GST_TEXT_H

#include <glib.h>
#include <tarvo/tarvo_convert.h>

G_BEGIN_DECLS

typedef enum {
  TARVO_GST_WHITE_BALANCE, /* 3 records of sub, add, gain, shift (red, green, blue) */
  TARVO_GST_GAMMA          /* 3 tables of 256 entries (red, green, blue) */
} TarvoGstTableKind;

/* Bytes of a table of that kind: 12 or 768. */
#define TARVO_GST_TABLE_MAX_BYTES 768
gsize tarvo_gst_table_bytes(TarvoGstTableKind kind);

/* Reads `text`:
     NULL, "" or "default"   the library's built-in tables: *custom = FALSE
     "identity"              values pass unchanged (white balance 0, 0, 1, 0; gamma v -> v)
     "file:PATH"             the numbers below, read from the file PATH
     numbers                 decimal 0 to 255, separated by spaces, commas, semicolons or line
                             breaks, '#' to the end of the line a comment: white balance 12
                             (sub add gain shift for red, green, blue) or 4 (the same for all
                             three), gamma 768 (red, green, blue) or 256 (the same for all three)
   On success returns TRUE and writes tarvo_gst_table_bytes(kind) bytes to `out` (when
   *custom). On failure returns FALSE with *error set to a sentence the caller frees with
   g_free, and leaves `out` and *custom alone. Any thread; nothing shared. */
gboolean tarvo_gst_parse_table(TarvoGstTableKind kind, const gchar* text, gboolean* custom,
                               guint8* out, gchar** error);

/* One sentence on why the converter refuses `config` at `rotation` degrees: `status` from
   tarvo_converter_create or tarvo_converter_run. Writes at most `size` bytes, zero-terminated. */
void tarvo_gst_explain_refusal(const tarvo_converter_config_t* config, guint rotation,
                               int32_t status, gchar* text, gsize size);

G_END_DECLS

#endif /* TARVO_GST_TEXT_H */
