/* gdk-pixbuf loader over libpictoria for the formats GTK's own loaders do not read (Paint Shop Pro, RLA,
 * Autodesk, Photo-CD, SGI, PCX, Photoshop) and Targa; built a second time with PICTORIA_LOADER_CUT as the
 * module of Dr. Halo CUT, which has no signature, so gdk-pixbuf chooses it by the file's type alone. Data arriving in pieces is gathered;
 * as soon as the header is there the host gets the size and an empty pixbuf, and once the data is
 * complete the rows are decoded straight into that pixbuf, the host told of each band as it is written. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pictoria/pictoria.h"
#include "PictoriaMimeTypes.h"

/* Formats of the library this loader answers for, and the name that picks the format without a
 * signature gdk-pixbuf may have chosen it for. */
#ifdef PICTORIA_LOADER_CUT
static const char *const loader_formats[] = {"cut"};
#define LOADER_NAME_HINT "file.cut"
#else
static const char *const loader_formats[] = {"psp", "rla", "cel", "pcd", "sgi", "pcx", "tga", "psd"};
#define LOADER_NAME_HINT "file.tga"
#endif

/* The pixel limit of a load (thumbnailers and file choosers run loaders on whatever they meet). */
#define LOADER_MAX_PIXELS (UINT64_C(1) << 28)

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray *data;
  GdkPixbuf *pixbuf;
  int rows_shown;
  guint next_header_try; /* bytes gathered at which the header is looked for again */
  gboolean prepared;     /* the host has the size and the pixbuf */
} pictoria_context;

static gboolean is_loader_format(const char *format) {
  if (!format) return FALSE;
  for (size_t i = 0; i < G_N_ELEMENTS(loader_formats); ++i)
    if (strcmp(format, loader_formats[i]) == 0) return TRUE;
  return FALSE;
}

static void set_error(GError **error, int code, const char *message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message && *message ? message : "Cannot read the image");
}

/* Tells the host of the rows written since the last call; the percentage is of the rows. */
static int on_progress(void *user, int percent, const char *message) {
  (void)message;
  pictoria_context *ctx = user;
  if (!ctx->updated_func || !ctx->pixbuf) return 0;
  const int height = gdk_pixbuf_get_height(ctx->pixbuf);
  /* A row is reported once the next percentage shows it is written (percentages are rounded). */
  const int done = (int)((int64_t)height * percent / 100) - 1;
  if (done > ctx->rows_shown) {
    ctx->updated_func(ctx->pixbuf, 0, ctx->rows_shown, gdk_pixbuf_get_width(ctx->pixbuf), done - ctx->rows_shown,
                      ctx->user_data);
    ctx->rows_shown = done;
  }
  return 0;
}

/* Opens data on img as a format of this loader; on failure sets error and returns the status. */
static pictoria_status open_data(pictoria_image *img, const guint8 *data, gsize size, GError **error) {
  /* gdk-pixbuf chose this module by a signature or by the file's type; without a signature the library
   * knows, the type was the module's format without one. */
  pictoria_status status = pictoria_open_memory(img, data, size, NULL);
  if (status == PICTORIA_ERROR_UNKNOWN_FORMAT) status = pictoria_open_memory(img, data, size, LOADER_NAME_HINT);
  if (status == PICTORIA_OK && !is_loader_format(pictoria_format(img))) {
    set_error(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "Not an image format of this loader");
    return PICTORIA_ERROR_UNKNOWN_FORMAT;
  }
  if (status != PICTORIA_OK)
    set_error(error,
              status == PICTORIA_ERROR_OUT_OF_MEMORY    ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
              : status == PICTORIA_ERROR_UNKNOWN_FORMAT ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                                                        : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
              pictoria_error_message(img));
  return status;
}

/* Tells the host the size and hands it a new transparent pixbuf of that size; FALSE (with error set)
 * when the host wants no pixels or memory is short. */
static gboolean prepare(pictoria_context *ctx, int width, int height, GError **error) {
  if (ctx->size_func) {
    int w = width, h = height;
    ctx->size_func(&w, &h, ctx->user_data);
    if (w == 0 || h == 0) { /* the host only wanted the size */
      set_error(error, GDK_PIXBUF_ERROR_FAILED, "Loading stopped after the size");
      return FALSE;
    }
  }
  ctx->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  if (!ctx->pixbuf) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory for the image");
    return FALSE;
  }
  gdk_pixbuf_fill(ctx->pixbuf, 0);
  ctx->rows_shown = 0;
  ctx->prepared = TRUE;
  if (ctx->prepared_func) ctx->prepared_func(ctx->pixbuf, NULL, ctx->user_data);
  return TRUE;
}

/* Decodes the gathered bytes into the pixbuf the host was given (made here when it has none yet),
 * telling the host through the context's callbacks; the pixbuf, with a reference of its own, or NULL. */
static GdkPixbuf *decode(pictoria_context *ctx, const guint8 *data, gsize size, GError **error) {
  pictoria_image *img = pictoria_new();
  if (!img) {
    set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Out of memory");
    return NULL;
  }
  pictoria_set_max_pixels(img, LOADER_MAX_PIXELS);
  GdkPixbuf *pixbuf = NULL;
  pictoria_status status = open_data(img, data, size, error);
  if (status != PICTORIA_OK) goto done;
  int width = pictoria_width(img), height = pictoria_height(img);
  if (ctx && ctx->prepared) {
    /* The header read early must be the one the whole file has. */
    if (gdk_pixbuf_get_width(ctx->pixbuf) != width || gdk_pixbuf_get_height(ctx->pixbuf) != height) {
      set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "The image changed its size while loading");
      goto done;
    }
    pixbuf = g_object_ref(ctx->pixbuf);
  } else if (ctx) {
    if (!prepare(ctx, width, height, error)) goto done;
    pixbuf = g_object_ref(ctx->pixbuf);
  } else {
    pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (!pixbuf) {
      set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory for the image");
      goto done;
    }
  }
  if (ctx) pictoria_set_progress(img, on_progress, ctx);
  status = pictoria_decode(img, PICTORIA_RGBA8, gdk_pixbuf_get_pixels(pixbuf), (size_t)gdk_pixbuf_get_rowstride(pixbuf));
  if (status != PICTORIA_OK) {
    set_error(error,
              status == PICTORIA_ERROR_OUT_OF_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
              pictoria_error_message(img));
    g_object_unref(pixbuf);
    pixbuf = NULL;
    goto done;
  }
  if (ctx && ctx->updated_func && ctx->rows_shown < height)
    ctx->updated_func(pixbuf, 0, ctx->rows_shown, width, height - ctx->rows_shown, ctx->user_data);
done:
  pictoria_free(img);
  return pixbuf;
}

static GdkPixbuf *load_file(FILE *f, GError **error) {
  GByteArray *bytes = g_byte_array_new();
  guint8 buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    g_byte_array_append(bytes, buffer, (guint)n);
  GdkPixbuf *pixbuf = NULL;
  if (ferror(f))
    set_error(error, GDK_PIXBUF_ERROR_FAILED, "Cannot read the file");
  else
    pixbuf = decode(NULL, bytes->data, bytes->len, error);
  g_byte_array_unref(bytes);
  return pixbuf;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
  (void)error;
  pictoria_context *ctx = g_new0(pictoria_context, 1);
  ctx->size_func = size_func;
  ctx->prepared_func = prepared_func;
  ctx->updated_func = updated_func;
  ctx->user_data = user_data;
  ctx->data = g_byte_array_new();
  ctx->next_header_try = 32;
  return ctx;
}

/* Looks for the header in the bytes gathered so far, each time their amount has doubled (so the looks
 * cost no more than one more read of the data); once it is found the host gets the size and the pixbuf.
 * FALSE when the host wants no more. */
static gboolean prepare_early(pictoria_context *ctx, GError **error) {
  if (ctx->prepared || ctx->data->len < ctx->next_header_try) return TRUE;
  ctx->next_header_try = ctx->data->len < G_MAXUINT / 2 ? ctx->data->len * 2 : G_MAXUINT;
  pictoria_image *img = pictoria_new();
  if (!img) return TRUE;
  pictoria_set_max_pixels(img, LOADER_MAX_PIXELS);
  gboolean go_on = TRUE;
  /* A header not there yet is no failure: the whole data decides at the end. */
  if (open_data(img, ctx->data->data, ctx->data->len, NULL) == PICTORIA_OK)
    go_on = prepare(ctx, pictoria_width(img), pictoria_height(img), error);
  pictoria_free(img);
  return go_on;
}

static gboolean load_increment(gpointer context, const guchar *buf, guint size, GError **error) {
  pictoria_context *ctx = context;
  g_byte_array_append(ctx->data, buf, size);
  return prepare_early(ctx, error);
}

static gboolean stop_load(gpointer context, GError **error) {
  pictoria_context *ctx = context;
  GdkPixbuf *pixbuf = decode(ctx, ctx->data->data, ctx->data->len, error);
  g_byte_array_unref(ctx->data);
  if (ctx->pixbuf) g_object_unref(ctx->pixbuf); /* the host took its own reference in prepared_func */
  g_free(ctx);
  if (!pixbuf) return FALSE;
  g_object_unref(pixbuf);
  return TRUE;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
  module->load = load_file;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

#ifdef PICTORIA_LOADER_CUT
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
  static GdkPixbufModulePattern signatures[] = {{NULL, NULL, 0}};
  static gchar *extensions[] = {"cut", NULL};
  info->name = "pictoria-cut";
  info->signature = signatures;
  info->description = "Dr. Halo CUT (Pictoria)";
  info->mime_types = (gchar **)pictoria_cut_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "MIT";
}
#else
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
  /* Signatures as gdk-pixbuf matches them: mask ' ' must match, 'x' any byte, 'z' a zero byte. */
  static GdkPixbufModulePattern signatures[] = {
      {"Paint Shop Pro Image File\n\x1a", NULL, 100},
      {"8BPSx\x01", "    z ", 100},
      {"\x01\xda", NULL, 60},
      {"\x19\x91xxxxxxxx\x08x", "  xxxxxxxx z", 80},
      {"\x0a\x05\x01", NULL, 40},
      {"\x0a\x03\x01", NULL, 40},
      {"\x0a\x02\x01", NULL, 40},
      {"\x0ax\x01", " z ", 40},
      {"PCD_OPA", NULL, 100},
      {NULL, NULL, 0}};
  static gchar *extensions[] = {"psp", "rla", "rpf", "cel", "pic", "pcd", "sgi", "rgb", "rgba", "bw",
                                "pcx", "pcc", "tga", "vda", "icb", "vst", "win", "psd", "pdd", NULL};
  info->name = "pictoria";
  info->signature = signatures;
  info->description = "Pictoria formats (Paint Shop Pro, RLA, Autodesk, Photo-CD, SGI, PCX, Targa, Photoshop)";
  info->mime_types = (gchar **)pictoria_mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "MIT";
}
#endif
