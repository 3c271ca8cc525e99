/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The white-balance and gamma properties of tarvoconvert as text: what a user may write and the
 * bytes the converter is given for it.
 */
#ifndef TARVO_GST_TABLES_H
#define TARVO_GST_TABLES_H

#include <glib.h>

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

G_END_DECLS

#endif /* TARVO_GST_TABLES_H */
