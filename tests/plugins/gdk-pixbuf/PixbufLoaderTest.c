/* The gdk-pixbuf loader as GTK programs use it: one file of every loader format reads with the same pixels
 * as pictoria-decode writes, whole and fed in small pieces; the loaders cache names our MIME types;
 * damaged data fails with an error.
 *   test_plugins_PixbufLoaderTest PICTORIA_DECODE CORPUS_DIR  (GDK_PIXBUF_MODULE_FILE names the cache) */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <lcms2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond, what)                                                                                    \
  do {                                                                                                       \
    if (!(cond)) {                                                                                           \
      fprintf(stderr, "FAILED: %s (%s)\n", #cond, what);                                                     \
      ++failures;                                                                                            \
    }                                                                                                        \
  } while (0)

/* The RGBA pixels pictoria-decode writes for path (width * height * 4 bytes), or NULL. */
static guint8 *reference(const char *tool, const char *path, const char *scratch, int *width, int *height) {
  char *pam = g_build_filename(scratch, "reference.pam", NULL);
  char *argv[] = {(char *)tool, (char *)path, pam, NULL};
  int status = 1;
  guint8 *pixels = NULL;
  gchar *contents = NULL;
  gsize length = 0;
  if (g_spawn_sync(NULL, argv, NULL, G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL, NULL, NULL,
                   &status, NULL) &&
      status == 0 && g_file_get_contents(pam, &contents, &length, NULL)) {
    const char *end = g_strstr_len(contents, (gssize)length, "ENDHDR\n");
    const char *w = g_strstr_len(contents, (gssize)length, "WIDTH ");
    const char *h = g_strstr_len(contents, (gssize)length, "HEIGHT ");
    if (end && w && h) {
      *width = atoi(w + 6);
      *height = atoi(h + 7);
      const gsize offset = (gsize)(end + 7 - contents);
      if (length - offset == (gsize)*width * (gsize)*height * 4) pixels = g_memdup2(contents + offset, length - offset);
    }
  }
  g_free(contents);
  g_free(pam);
  return pixels;
}

static gboolean same_pixels(GdkPixbuf *pixbuf, const guint8 *expected, int width, int height) {
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != width || gdk_pixbuf_get_height(pixbuf) != height ||
      gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return FALSE;
  const guint8 *rows = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y)
    if (memcmp(rows + (gsize)y * (gsize)gdk_pixbuf_get_rowstride(pixbuf), expected + (gsize)y * (gsize)width * 4,
               (gsize)width * 4) != 0)
      return FALSE;
  return TRUE;
}

/* Bytes fed to the loader so far, and how many had been fed when it announced the pixbuf. */
typedef struct {
  gsize fed;
  gsize prepared_at;
} feeding;

static void on_prepared(feeding *f) {
  f->prepared_at = f->fed;
}

/* Feeds bytes to a loader in pieces of piece bytes; the pixbuf (a new reference) or NULL. *prepared_at
 * (when given) gets the bytes fed when the loader announced the pixbuf (0: never). */
static GdkPixbuf *load_in_pieces(const guint8 *data, gsize size, gsize piece, const char *type, int *updates,
                                 gsize *prepared_at) {
  GdkPixbufLoader *loader = type ? gdk_pixbuf_loader_new_with_type(type, NULL) : gdk_pixbuf_loader_new();
  GdkPixbuf *pixbuf = NULL;
  gboolean ok = loader != NULL;
  if (updates) g_signal_connect_swapped(loader, "area-updated", G_CALLBACK(g_atomic_int_inc), updates);
  feeding f = {0, 0};
  g_signal_connect_swapped(loader, "area-prepared", G_CALLBACK(on_prepared), &f);
  GError *error = NULL;
  for (gsize at = 0; ok && at < size; at += piece) {
    f.fed = at + MIN(piece, size - at);
    ok = gdk_pixbuf_loader_write(loader, data + at, MIN(piece, size - at), &error);
  }
  f.fed = size + 1; /* announced at closing */
  if (loader) ok = gdk_pixbuf_loader_close(loader, ok ? &error : NULL) && ok;
  if (prepared_at) *prepared_at = f.prepared_at;
  if (error && updates) fprintf(stderr, "loader: %s\n", error->message);
  g_clear_error(&error);
  if (ok) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf) g_object_ref(pixbuf);
  if (loader) g_object_unref(loader);
  return pixbuf;
}

static void append_be(GByteArray *b, guint32 v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    const guint8 byte = (guint8)((v >> (8 * i)) & 0xFF);
    g_byte_array_append(b, &byte, 1);
  }
}

static void append_resource(GByteArray *b, guint32 id, const guint8 *data, guint32 size) {
  g_byte_array_append(b, (const guint8 *)"8BIM", 4);
  append_be(b, id, 2);
  append_be(b, 0, 2); /* empty name, padded */
  append_be(b, size, 4);
  g_byte_array_append(b, data, size);
  if (size % 2) append_be(b, 0, 1);
}

/* A Photoshop file of 5 x 3 RGB pixels stored on its side (EXIF orientation 6), in a profile of wider
 * primaries than sRGB's made by Little CMS. */
static GByteArray *turned_psd(void) {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve *gamma = cmsBuildGamma(NULL, 2.2);
  cmsToneCurve *curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE wide = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number profile_size = 0;
  cmsSaveProfileToMem(wide, NULL, &profile_size);
  guint8 *profile = g_malloc(profile_size);
  cmsSaveProfileToMem(wide, profile, &profile_size);
  cmsCloseProfile(wide);
  cmsFreeToneCurve(gamma);
  static const guint8 exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};

  enum { W = 5, H = 3 };
  GByteArray *b = g_byte_array_new();
  g_byte_array_append(b, (const guint8 *)"8BPS\0\1\0\0\0\0\0\0", 12);
  append_be(b, 3, 2);
  append_be(b, H, 4);
  append_be(b, W, 4);
  append_be(b, 8, 2);
  append_be(b, 3, 2); /* RGB */
  append_be(b, 0, 4); /* no colour mode data */
  GByteArray *resources = g_byte_array_new();
  append_resource(resources, 1039, profile, profile_size);
  append_resource(resources, 1058, exif, sizeof exif);
  append_be(b, resources->len, 4);
  g_byte_array_append(b, resources->data, resources->len);
  g_byte_array_unref(resources);
  g_free(profile);
  append_be(b, 0, 4); /* no layers */
  append_be(b, 0, 2); /* raw planes */
  for (int plane = 0; plane < 3; ++plane)
    for (int i = 0; i < W * H; ++i)
      append_be(b, (guint32)((i * 37 + plane * 90 + 20) & 0xFF), 1);
  return b;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PICTORIA_DECODE CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const char *tool = argv[1], *corpus = argv[2];
  char *scratch = g_dir_make_tmp("pictoria-pixbuf-XXXXXX", NULL);

  /* The cache knows the loader and the types of our MIME package. */
  GdkPixbufFormat *ours = NULL;
  GSList *formats = gdk_pixbuf_get_formats();
  for (GSList *f = formats; f; f = f->next) {
    gchar *name = gdk_pixbuf_format_get_name(f->data);
    if (strcmp(name, "pictoria") == 0) ours = f->data;
    g_free(name);
  }
  g_slist_free(formats);
  CHECK(ours != NULL, "the loader is in the cache");
  if (ours) {
    gchar **types = gdk_pixbuf_format_get_mime_types(ours);
    CHECK(g_strv_contains((const gchar *const *)types, "image/x-psp") &&
              !g_strv_contains((const gchar *const *)types, "image/x-halo-cut") &&
              !g_strv_contains((const gchar *const *)types, "image/tiff"),
          "MIME types of the loader");
    g_strfreev(types);
  }

  /* A Dr. Halo CUT of 4 x 2, which has no signature: written beside the corpus files' results. */
  static const guint8 cut[] = {4, 0, 2, 0, 0, 0, 3, 0, 0x84, 50, 0, 6, 0, 4, 10, 20, 30, 40, 0};
  char *cut_path = g_build_filename(scratch, "picture.cut", NULL);
  g_file_set_contents(cut_path, (const gchar *)cut, sizeof cut, NULL);
  /* Turned and in a profile: read upright and in sRGB, as the tool shows it. */
  char *turned_path = g_build_filename(scratch, "turned.psd", NULL);
  GByteArray *turned = turned_psd();
  g_file_set_contents(turned_path, (const gchar *)turned->data, turned->len, NULL);
  g_byte_array_unref(turned);

  const char *files[] = {"psp/00_multi_colors.psp", "rla/ginsu_rgba_nc8.rla", "cel/ZIN.CEL",
                         "pcd/hopper.pcd",          "sgi/hopper.rgb",        "sgi/hopper.bw",
                         "pcx/16color.pcx",         "tga/200x32_p_tl_rle.tga", "psd/Photoshop.psd", NULL};
  for (int i = -2; i < 0 || files[i]; ++i) {
    char *path = i == -2   ? g_strdup(turned_path)
                 : i == -1 ? g_strdup(cut_path)
                           : g_build_filename(corpus, files[i], NULL);
    if (!g_file_test(path, G_FILE_TEST_EXISTS)) {
      printf("skipped: %s is not there\n", path);
      g_free(path);
      continue;
    }
    int width = 0, height = 0;
    guint8 *expected = reference(tool, path, scratch, &width, &height);
    CHECK(expected != NULL, path);
    if (i == -2) CHECK(width == 3 && height == 5, "pictoria-decode turns the Photoshop file upright");
    gchar *data = NULL;
    gsize size = 0;
    g_file_get_contents(path, &data, &size, NULL);

    /* Whole, as a program opens a file: gdk-pixbuf picks the module by the file's type. */
    const gboolean by_name = i == -1; /* CUT, told by its name alone */
    /* A system with gdk-pixbuf's own loaders may pick its Targa loader over ours: the pixels are ours to
     * check only when gdk-pixbuf chose our loader. */
    GdkPixbufFormat *chosen = gdk_pixbuf_get_file_info(path, NULL, NULL);
    gchar *chosen_name = chosen ? gdk_pixbuf_format_get_name(chosen) : NULL;
    if (chosen_name && !g_str_has_prefix(chosen_name, "pictoria")) {
      printf("%s: gdk-pixbuf reads it with its own loader \"%s\"\n", path, chosen_name);
    } else {
      GError *load_error = NULL;
      GdkPixbuf *whole = gdk_pixbuf_new_from_file(path, &load_error);
      if (load_error) fprintf(stderr, "%s: %s\n", path, load_error->message);
      g_clear_error(&load_error);
      CHECK(same_pixels(whole, expected, width, height), path);
      if (whole) g_object_unref(whole);
    }
    g_free(chosen_name);

    /* In pieces of 1000 bytes, as a browser feeds it; rows are announced as written. */
    int updates = 0;
    gsize prepared_at = 0;
    const char *module = by_name ? "pictoria-cut" : "pictoria";
    GdkPixbuf *pieces = load_in_pieces((const guint8 *)data, size, 1000, module, &updates, &prepared_at);
    CHECK(same_pixels(pieces, expected, width, height), path);
    CHECK(updates >= 1, path);
    /* The size and the pixbuf come with the header, before the pixels (the facts a Photoshop document's
     * load needs run up to its composite image, after the layers). */
    CHECK(prepared_at > 0, path);
    if (size > 4000 && !g_str_has_suffix(path, ".psd")) CHECK(prepared_at < size, path);
    printf("%s: %" G_GSIZE_FORMAT " bytes, pixbuf announced after %" G_GSIZE_FORMAT "\n", path, size, prepared_at);
    if (pieces) g_object_unref(pieces);

    /* Cut in half: an error or an image of the right size, never a crash. */
    GdkPixbuf *half = load_in_pieces((const guint8 *)data, size / 2, 1000, module, NULL, NULL);
    CHECK(!half || (gdk_pixbuf_get_width(half) == width && gdk_pixbuf_get_height(half) == height), path);
    if (half) g_object_unref(half);

    g_free(data);
    g_free(expected);
    g_free(path);
  }

  /* Noise given to the loader by name is an error. */
  guint8 noise[64];
  memset(noise, 0x5a, sizeof noise);
  GError *error = NULL;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("pictoria", NULL);
  gdk_pixbuf_loader_write(loader, noise, sizeof noise, NULL);
  CHECK(!gdk_pixbuf_loader_close(loader, &error) && error != NULL, "noise fails");
  g_clear_error(&error);
  g_object_unref(loader);

  g_unlink(cut_path);
  g_free(cut_path);
  g_unlink(turned_path);
  g_free(turned_path);
  g_rmdir(scratch);
  g_free(scratch);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
