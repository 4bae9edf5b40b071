/* The C interface tested through itself, from C: opening, asking, decoding, errors, limits, progress
 * and cancelling, pages and frames, and handles used on several threads at once. */
#include "pictoria/pictoria.h"

#include <lcms2.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Exercises the public pictoria C interface end to end and reports by counting failed checks
   rather than stopping at the first one. Small images are either fixed byte arrays or built in
   memory by helper writers for TIFF, PNG, SGI and Photoshop. Each test opens them from memory or
   from temporary files and compares the decoded RGBA8 or RGBA16 pixels with known values. Little
   CMS computes the expected colours for an embedded profile. Corpus files are read from a
   directory named on the command line and skipped when absent. main runs every test in turn and
   exits with 1 if any check failed. */
static int failures = 0;

#define CHECK(cond)                                                                                          \
  do {                                                                                                       \
    if (!(cond)) {                                                                                           \
      fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond);                              \
      ++failures;                                                                                            \
    }                                                                                                        \
  } while (0)

/* A 2 x 2 binary pixel map: red, green / blue, white. */
static const unsigned char ppm[] = "P6\n2 2\n255\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff";
static const unsigned char ppm_rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

/* A 2 x 1 Targa, 24-bit uncompressed, rows from the top: blue-green-red samples (1, 2, 3), (4, 5, 6). */
static const unsigned char tga[] = {0, 0, 2, 0, 0, 0, 0, 24, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20,
                                    3, 2, 1, 6, 5, 4};

/* A GIF of 1 x 1 with two frames: colour 0 (black) then colour 1 (white). */
static const unsigned char gif[] = {
    'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
    0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
    0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};

/* A little-endian TIFF of width x height RGB pixels (8 bits, uncompressed), with an Orientation tag when
 * orientation is not 0 and an embedded ICC profile when profile is not null. *size gets its length. */
static unsigned char *make_tiff(int width, int height, const unsigned char *rgb, int orientation,
                                const unsigned char *profile, size_t profile_size, size_t *size) {
  /* For the 3 x 2 orientation image: 18 pixel bytes; with 9 entries the data starts at 8 + 2 + 108
     + 4 = 122, so without a profile the file is 140 bytes long. The 4 bytes after the entries stay
     zero, ending the directory chain. */
  const size_t pixels = (size_t)width * height * 3;
  const int entries = 9 + (orientation ? 1 : 0) + (profile ? 1 : 0);
  const size_t ifd = 8, data = ifd + 2 + (size_t)entries * 12 + 4, icc = data + pixels;
  *size = icc + (profile ? profile_size : 0);
  /* calloc zeroes every byte the ENTRY macro skips (bytes 3, 7 and 11 of each entry), so count and
     value must each fit in three bytes. calloc's result is not checked. */
  unsigned char *t = calloc(1, *size);
  memcpy(t, "II*\0", 4);
  t[4] = (unsigned char)ifd;
  unsigned char *e = t + ifd + 2;
  /* Only the low byte is written; entries is at most 11 here. */
  t[ifd] = (unsigned char)entries;
#define ENTRY(tag, type, count, value)                                                                        \
  do {                                                                                                       \
    e[0] = (tag) & 0xFF, e[1] = (tag) >> 8, e[2] = (type), e[4] = (unsigned char)((count) & 0xFF);          \
    e[5] = (unsigned char)(((count) >> 8) & 0xFF), e[6] = (unsigned char)(((count) >> 16) & 0xFF);           \
    e[8] = (unsigned char)((value) & 0xFF), e[9] = (unsigned char)(((value) >> 8) & 0xFF);                   \
    e[10] = (unsigned char)(((value) >> 16) & 0xFF);                                                         \
    e += 12;                                                                                                 \
  } while (0)
  /* Entries are written in ascending tag order, which is why the optional ones sit between their
     neighbours rather than at the end. */
  ENTRY(256, 3, 1, (size_t)width);
  ENTRY(257, 3, 1, (size_t)height);
  ENTRY(258, 3, 1, 8);
  ENTRY(259, 3, 1, 1);
  ENTRY(262, 3, 1, 2);
  ENTRY(273, 4, 1, data);
  if (orientation) ENTRY(274, 3, 1, (size_t)orientation);
  ENTRY(277, 3, 1, 3);
  ENTRY(278, 3, 1, (size_t)height);
  ENTRY(279, 4, 1, pixels);
  if (profile) ENTRY(34675, 7, profile_size, icc);
#undef ENTRY
  memcpy(t + data, rgb, pixels);
  if (profile) memcpy(t + icc, profile, profile_size);
  return t;
}

/* Decodes size bytes from memory and from a file; both must give width x height RGBA into out (the file's
 * result) and agree. */
static int decode_both(const unsigned char *bytes, size_t size, int width, int height, unsigned char *out) {
  /* Holds the memory decode for comparison, so width * height may not exceed 64 pixels. */
  unsigned char memory[64 * 4];
  pictoria_image *img = pictoria_new();
  int ok = pictoria_open_memory(img, bytes, size, NULL) == PICTORIA_OK && pictoria_width(img) == width &&
           pictoria_height(img) == height &&
           pictoria_decode(img, PICTORIA_RGBA8, memory, (size_t)width * 4) == PICTORIA_OK;
  char path[] = "/tmp/pictoria-capi-XXXXXX";
  const int fd = mkstemp(path);
  /* The && chain skips the write when the memory pass already failed, but the descriptor is still
     closed and the temporary file still removed. */
  ok = ok && fd >= 0 && write(fd, bytes, size) == (ssize_t)size;
  if (fd >= 0) close(fd);
  /* The same handle is opened a second time, now from the file; only this second decode lands in
     out. */
  ok = ok && pictoria_open_file(img, path) == PICTORIA_OK && pictoria_width(img) == width &&
       pictoria_height(img) == height && pictoria_decode(img, PICTORIA_RGBA8, out, (size_t)width * 4) == PICTORIA_OK;
  unlink(path);
  pictoria_free(img);
  return ok && memcmp(memory, out, (size_t)width * height * 4) == 0;
}

/* Every orientation turns the image upright, once, whether it comes from memory or from a file; the size
 * told before decoding is the upright one. */
static void test_orientation(void) {
  enum { W = 3, H = 2 };
  unsigned char rgb[W * H * 3];
  /* Every stored pixel gets a distinct red value (10 * i + 1), so comparing the red sample alone
     tells which stored pixel was shown. */
  for (int i = 0; i < W * H; ++i)
    rgb[3 * i] = (unsigned char)(10 * i + 1), rgb[3 * i + 1] = (unsigned char)(10 * i + 2),
            rgb[3 * i + 2] = (unsigned char)(10 * i + 3);
  for (int o = 1; o <= 8; ++o) {
    size_t size = 0;
    unsigned char *tiff = make_tiff(W, H, rgb, o, NULL, 0, &size);
    /* Orientations 5 to 8 transpose the image, so the upright size is H x W: here 2 wide and 3
       high. */
    const int swapped = o >= 5;
    const int w = swapped ? H : W, h = swapped ? W : H;
    unsigned char rgba[W * H * 4];
    const int decoded = decode_both(tiff, size, w, h, rgba);
    CHECK(decoded);
    for (int y = 0; decoded && y < h; ++y)
      for (int x = 0; x < w; ++x) {
        /* The stored pixel shown at (x, y). */
        int sx = x, sy = y;
        /* Maps each shown position back to its stored one. For example, with orientation 6 the
           shown pixel (0, 0) comes from stored (0, H - 1 - 0) = (0, 1), index 3, red 31. */
        switch (o) {
        case 2: sx = W - 1 - x; break;
        case 3: sx = W - 1 - x, sy = H - 1 - y; break;
        case 4: sy = H - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = H - 1 - x; break;
        case 7: sx = W - 1 - y, sy = H - 1 - x; break;
        case 8: sx = W - 1 - y, sy = x; break;
        default: break;
        }
        const unsigned char *p = rgba + ((size_t)y * w + x) * 4;
        if (p[0] != rgb[(sy * W + sx) * 3] || p[3] != 255) {
          fprintf(stderr, "orientation %d: pixel %d, %d is stored %d, %d\n", o, x, y, sx, sy);
          ++failures;
        }
      }
    free(tiff);
  }
}

/* Colours in an embedded wide-gamut profile come out as sRGB, as Little CMS converts them, from memory
 * and from a file alike. */
static void test_profile(void) {
  /* Adobe-RGB-like primaries with a gamma of 2.2. */
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve *gamma = cmsBuildGamma(NULL, 2.2);
  cmsToneCurve *curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE wide = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number profile_size = 0;
  /* The first call with a null buffer only reports the size, which then sizes the buffer for the
     second call. */
  cmsSaveProfileToMem(wide, NULL, &profile_size);
  unsigned char *profile = malloc(profile_size);
  cmsSaveProfileToMem(wide, profile, &profile_size);

  enum { W = 4, H = 2 };
  const unsigned char rgb[W * H * 3] = {0,   255, 0,  255, 0,   0,   0,   0,  255, 128, 128, 128,
                                        200, 150, 30, 20,  180, 220, 255, 255, 255, 10,  60,  40};
  size_t size = 0;
  unsigned char *tiff = make_tiff(W, H, rgb, 0, profile, profile_size, &size);
  unsigned char rgba[W * H * 4];
  CHECK(decode_both(tiff, size, W, H, rgba));

  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(wide, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  unsigned char expected[W * H * 3];
  /* The expected sRGB samples come from Little CMS directly on the stored RGB, with the same
     relative colorimetric intent the check assumes the library uses. */
  cmsDoTransform(t, rgb, expected, W * H);
  int moved = 0; /* samples the conversion changes by more than a few levels */
  for (int i = 0; i < W * H * 3; ++i) {
    /* Maps RGB index i to its RGBA position: i = 5 is pixel 1, channel 2, at 4 + 2 = 6. The
       decoded value must be within one level. */
    CHECK(abs(rgba[i / 3 * 4 + i % 3] - expected[i]) <= 1);
    moved += abs(rgb[i] - expected[i]) > 3;
  }
  /* Ensures the conversion really changes colours, so a decoder that ignored the profile would
     fail the check above. */
  CHECK(moved >= 4);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(wide);
  cmsFreeToneCurve(gamma);
  free(profile);
  free(tiff);
}

/* CHECK does not abort, so the handle is returned even when opening failed and later checks run
   against it. */
static pictoria_image *open_bytes(const void *data, size_t size, const char *hint) {
  pictoria_image *img = pictoria_new();
  CHECK(img != NULL);
  CHECK(pictoria_open_memory(img, data, size, hint) == PICTORIA_OK);
  return img;
}

static void test_open_and_decode(void) {
  /* sizeof ppm - 1 drops the string literal's terminating zero. */
  pictoria_image *img = open_bytes(ppm, sizeof ppm - 1, NULL);
  CHECK(strcmp(pictoria_format(img), "pnm") == 0);
  CHECK(strlen(pictoria_format_description(img)) > 0);
  CHECK(pictoria_width(img) == 2 && pictoria_height(img) == 2);
  CHECK(pictoria_image_count(img) == 1);
  CHECK(pictoria_bits_per_sample(img) == 8);
  /* Two pixels per row: 8 bytes at four 8-bit samples and 16 bytes at four 16-bit samples. */
  CHECK(pictoria_row_bytes(img, PICTORIA_RGBA8) == 8 && pictoria_row_bytes(img, PICTORIA_RGBA16) == 16);
  CHECK(pictoria_property_count(img) > 3);
  CHECK(pictoria_property(img, "width") && strcmp(pictoria_property(img, "width"), "2") == 0);
  CHECK(pictoria_property(img, "no such property") == NULL);
  CHECK(pictoria_property_name(img, -1) == NULL && pictoria_property_value(img, 1000) == NULL);

  /* Caller's rows with a wider stride: the gap is left alone. */
  unsigned char rows[2][12];
  /* Each 12-byte row holds 8 bytes of pixels; the 0xAB fill in the last 4 bytes shows whether the
     decoder wrote past the pixels. */
  memset(rows, 0xAB, sizeof rows);
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rows, 12) == PICTORIA_OK);
  CHECK(memcmp(rows[0], ppm_rgba, 8) == 0 && memcmp(rows[1], ppm_rgba + 8, 8) == 0);
  CHECK(rows[0][8] == 0xAB && rows[1][11] == 0xAB);

  void *pixels = NULL;
  size_t stride = 0;
  CHECK(pictoria_decode_alloc(img, PICTORIA_RGBA8, &pixels, &stride) == PICTORIA_OK);
  CHECK(stride == 8 && pixels && memcmp(pixels, ppm_rgba, 16) == 0);
  pictoria_free_pixels(pixels);

  CHECK(pictoria_decode_alloc(img, PICTORIA_RGBA16, &pixels, &stride) == PICTORIA_OK);
  CHECK(stride == 16);
  for (int i = 0; i < 16 && pixels; ++i)
    CHECK(((const uint16_t *)pixels)[i] == ppm_rgba[i] * 257);
  pictoria_free_pixels(pixels);
  pictoria_free(img);
}

static void test_detection(void) {
  /* Many writers leave the colour map entry size 0: only the name tells such a file. */
  unsigned char tga0[sizeof tga];
  memcpy(tga0, tga, sizeof tga);
  tga0[7] = 0;
  struct {
    const unsigned char *data;
    size_t size;
    const char *hint;
    const char *format;
  } cases[] = {
      {tga, sizeof tga, NULL, "tga"},         /* weak signature, no name */
      {tga, sizeof tga, "x.tga", "tga"},      /* name agrees */
      {tga0, sizeof tga0, "x.TGA", "tga"},    /* name alone */
      {ppm, sizeof ppm - 1, "x.tga", "pnm"},  /* the signature wins over a wrong name */
      {gif, sizeof gif, "x.bin", "gif"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    pictoria_image *img = pictoria_new();
    CHECK(pictoria_open_memory(img, cases[i].data, cases[i].size, cases[i].hint) == PICTORIA_OK);
    CHECK(strcmp(pictoria_format(img), cases[i].format) == 0);
    const char *detected = pictoria_detect(cases[i].data, cases[i].size, cases[i].hint);
    CHECK(detected && strcmp(detected, cases[i].format) == 0);
    pictoria_free(img);
  }
  CHECK(pictoria_detect(tga0, sizeof tga0, NULL) == NULL);
  CHECK(pictoria_detect(NULL, 10, NULL) == NULL && pictoria_detect("", 0, NULL) == NULL);
  pictoria_image *img = open_bytes(tga, sizeof tga, NULL);
  unsigned char rgba[8];
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) == PICTORIA_OK);
  /* The stored blue-green-red order (3, 2, 1) must come out as red, green, blue (1, 2, 3). */
  CHECK(rgba[0] == 1 && rgba[1] == 2 && rgba[2] == 3 && rgba[3] == 255 && rgba[4] == 4 && rgba[6] == 6);
  pictoria_free(img);
}

static void test_errors(void) {
  /* Only the first four bytes are set; the other 60 are zero. */
  static const unsigned char garbage[64] = {0xDE, 0xAD, 0xBE, 0xEF};
  pictoria_image *img = pictoria_new();
  CHECK(pictoria_open_memory(img, garbage, sizeof garbage, "x.bin") == PICTORIA_ERROR_UNKNOWN_FORMAT);
  CHECK(strlen(pictoria_error_message(img)) > 0);
  /* After a failed open the handle reports an empty format, zero width and zero images, and
     decoding is refused as not open. */
  CHECK(strcmp(pictoria_format(img), "") == 0 && pictoria_width(img) == 0 && pictoria_image_count(img) == 0);
  unsigned char rgba[16];
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) == PICTORIA_ERROR_NOT_OPEN);
  CHECK(pictoria_open_memory(img, NULL, 0, NULL) == PICTORIA_ERROR_UNKNOWN_FORMAT);
  CHECK(pictoria_open_file(img, "/nonexistent/file.pcx") == PICTORIA_ERROR_OPEN);
  CHECK(strlen(pictoria_error_message(img)) > 0);

  /* The header is fine, the pixels are cut short: a clear failure at decoding. */
  CHECK(pictoria_open_memory(img, ppm, sizeof ppm - 4, NULL) == PICTORIA_OK);
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) == PICTORIA_ERROR_INVALID_IMAGE);
  CHECK(strlen(pictoria_error_message(img)) > 0);

  CHECK(pictoria_open_memory(img, ppm, sizeof ppm - 1, NULL) == PICTORIA_OK);
  /* A stride of 7 is shorter than one 8-byte row and is refused before any decoding. */
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 7) == PICTORIA_ERROR_ARGUMENT);
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, NULL, 8) == PICTORIA_ERROR_ARGUMENT);
  CHECK(pictoria_decode(img, (pictoria_pixel_format)7, rgba, 64) == PICTORIA_ERROR_ARGUMENT);
  /* The image has a single frame, so only index 0 is valid. */
  CHECK(pictoria_select_image(img, 1) == PICTORIA_ERROR_ARGUMENT);
  CHECK(pictoria_select_image(img, -1) == PICTORIA_ERROR_ARGUMENT);
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) == PICTORIA_OK);
  /* A successful call clears the message left by the earlier failures. */
  CHECK(strcmp(pictoria_error_message(img), "") == 0);
  pictoria_free(img);

  /* A null handle is refused everywhere, never touched. */
  CHECK(pictoria_open_memory(NULL, ppm, sizeof ppm, NULL) == PICTORIA_ERROR_ARGUMENT);
  CHECK(pictoria_open_file(NULL, "x") == PICTORIA_ERROR_ARGUMENT);
  CHECK(pictoria_decode(NULL, PICTORIA_RGBA8, rgba, 8) == PICTORIA_ERROR_ARGUMENT);
  CHECK(pictoria_width(NULL) == 0 && pictoria_image_count(NULL) == 0 && pictoria_property_count(NULL) == 0);
  CHECK(strlen(pictoria_error_message(NULL)) > 0);
  pictoria_set_max_pixels(NULL, 1);
  pictoria_set_progress(NULL, NULL, NULL);
  pictoria_free(NULL);
}

static void test_pixel_limit(void) {
  pictoria_image *img = pictoria_new();
  pictoria_set_max_pixels(img, 3);
  /* The image has 2 x 2 = 4 pixels: a limit of 3 refuses it at opening and a limit of 4 accepts
     it, so the limit is inclusive. */
  CHECK(pictoria_open_memory(img, ppm, sizeof ppm - 1, NULL) == PICTORIA_ERROR_INVALID_IMAGE);
  CHECK(strstr(pictoria_error_message(img), "too large") != NULL);
  pictoria_set_max_pixels(img, 4);
  CHECK(pictoria_open_memory(img, ppm, sizeof ppm - 1, NULL) == PICTORIA_OK);
  pictoria_free(img);
}

struct progress_log {
  int calls;
  int stop_at; /* the call that asks to stop, or -1 */
  int last_percent;
};

/* The callback asks to stop exactly once, on the call whose zero-based index equals stop_at. calls
   is increased after the comparison, and a stop_at of -1 never matches. */
static int on_progress(void *user, int percent, const char *message) {
  struct progress_log *log = user;
  CHECK(percent >= 0 && percent <= 100 && message != NULL);
  log->last_percent = percent;
  return log->calls++ == log->stop_at;
}

static void test_progress_and_cancel(void) {
  struct progress_log log = {0, -1, -1};
  pictoria_image *img = open_bytes(ppm, sizeof ppm - 1, NULL);
  pictoria_set_progress(img, on_progress, &log);
  unsigned char rgba[16];
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) == PICTORIA_OK);
  CHECK(log.calls >= 2);

  /* Stopped at the first notification: cancelled, and the next decode runs again in full. */
  struct progress_log stop = {0, 0, -1};
  pictoria_set_progress(img, on_progress, &stop);
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) == PICTORIA_ERROR_CANCELLED);
  /* A single call shows that no further notifications arrive after the stop was requested. */
  CHECK(stop.calls == 1);
  /* Clearing the callback lets the following decode run without notifications; its full, correct
     pixels show that the cancel left nothing behind. */
  pictoria_set_progress(img, NULL, NULL);
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) == PICTORIA_OK);
  CHECK(memcmp(rgba, ppm_rgba, 16) == 0);
  pictoria_free(img);
}

static void test_frames(void) {
  pictoria_image *img = open_bytes(gif, sizeof gif, NULL);
  CHECK(pictoria_image_count(img) == 2);
  CHECK(pictoria_width(img) == 1 && pictoria_height(img) == 1);
  unsigned char rgba[4];
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 4) == PICTORIA_OK);
  CHECK(rgba[0] == 0 && rgba[1] == 0 && rgba[2] == 0 && rgba[3] == 255);
  CHECK(pictoria_select_image(img, 1) == PICTORIA_OK && pictoria_selected_image(img) == 1);
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 4) == PICTORIA_OK);
  CHECK(rgba[0] == 255 && rgba[1] == 255 && rgba[2] == 255 && rgba[3] == 255);
  /* A refused selection leaves the earlier selection in place. */
  CHECK(pictoria_select_image(img, 2) == PICTORIA_ERROR_ARGUMENT && pictoria_selected_image(img) == 1);
  pictoria_free(img);
}

static void test_file_and_pages(const char *corpus) {
  char path[] = "/tmp/pictoria-capi-XXXXXX";
  int fd = mkstemp(path);
  CHECK(fd >= 0);
  CHECK(write(fd, ppm, sizeof ppm - 1) == (ssize_t)(sizeof ppm - 1));
  close(fd);
  pictoria_image *img = pictoria_new();
  CHECK(pictoria_open_file(img, path) == PICTORIA_OK);
  unsigned char rgba[16];
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) == PICTORIA_OK && memcmp(rgba, ppm_rgba, 16) == 0);
  unlink(path);

  /* A TIFF of three pages from the corpus, when it is there. */
  char tiff[4096];
  snprintf(tiff, sizeof tiff, "%s/tiff/multipage.tiff", corpus);
  /* The handle still holds the temporary file's image; reopening it on the corpus file replaces
     that image. */
  if (access(tiff, R_OK) == 0) {
    CHECK(pictoria_open_file(img, tiff) == PICTORIA_OK);
    CHECK(strcmp(pictoria_format(img), "tiff") == 0);
    CHECK(pictoria_image_count(img) == 3);
    for (int page = 0; page < 3; ++page) {
      CHECK(pictoria_select_image(img, page) == PICTORIA_OK);
      void *pixels = NULL;
      size_t stride = 0;
      CHECK(pictoria_decode_alloc(img, PICTORIA_RGBA8, &pixels, &stride) == PICTORIA_OK);
      /* Each page may have its own size, so the expected stride is read after selecting the page. */
      CHECK(stride == (size_t)pictoria_width(img) * 4 && pixels != NULL);
      pictoria_free_pixels(pixels);
    }
  } else {
    printf("skipped: %s is not there\n", tiff);
  }
  pictoria_free(img);
}

/* 16-bit output: the file's own samples for the formats that keep them, the 8-bit ones scaled otherwise. */

static void put16(unsigned char *p, unsigned v) {
  p[0] = (unsigned char)(v >> 8), p[1] = (unsigned char)(v & 0xFF);
}

static void put32(unsigned char *p, unsigned long v) {
  p[0] = (unsigned char)(v >> 24), p[1] = (unsigned char)(v >> 16), p[2] = (unsigned char)(v >> 8),
  p[3] = (unsigned char)v;
}

static unsigned long crc32_of(const unsigned char *p, size_t n) {
  unsigned long c = 0xFFFFFFFFul;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320ul & (0ul - (c & 1)));
  }
  return c ^ 0xFFFFFFFFul;
}

/* Appends a PNG chunk at *at. */
static void png_chunk(unsigned char *png, size_t *at, const char *type, const unsigned char *data, size_t n) {
  put32(png + *at, (unsigned long)n);
  memcpy(png + *at + 4, type, 4);
  if (n) memcpy(png + *at + 8, data, n);
  /* The chunk CRC covers the 4 type bytes and the n data bytes but not the length. Each chunk
     occupies 12 + n bytes. */
  put32(png + *at + 8 + n, crc32_of(png + *at + 4, n + 4));
  *at += 12 + n;
}

/* A 1 x 1 PNG of 16-bit RGBA samples rgba (stored, not compressed), with a gAMA chunk of 1.0 when gamma. */
static size_t make_png16(const unsigned rgba[4], int gamma, unsigned char *png) {
  /* With gamma the file is 8 + 25 + 16 + 32 + 12 = 93 bytes, which fits the 128-byte buffers used
     by the callers. */
  size_t at = 8;
  memcpy(png, "\x89PNG\r\n\x1a\n", 8);
  unsigned char ihdr[13] = {0, 0, 0, 1, 0, 0, 0, 1, 16, 6, 0, 0, 0};
  png_chunk(png, &at, "IHDR", ihdr, 13);
  if (gamma) {
    unsigned char g[4];
    put32(g, 100000);
    png_chunk(png, &at, "gAMA", g, 4);
  }
  /* zlib: header, one stored block of the filter byte and 8 sample bytes, Adler-32. */
  unsigned char z[2 + 5 + 9 + 4] = {0x78, 0x01, 0x01, 9, 0, 0xF6, 0xFF, 0};
  for (int i = 0; i < 4; ++i)
    put16(z + 8 + 2 * i, rgba[i]);
  /* The Adler-32 runs over bytes 7 to 15, exactly the 9 uncompressed bytes (filter byte and
     samples), and is stored big-endian after them. */
  unsigned long a = 1, b = 0;
  for (int i = 7; i < 16; ++i)
    a = (a + z[i]) % 65521, b = (b + a) % 65521;
  put32(z + 16, (b << 16) | a);
  png_chunk(png, &at, "IDAT", z, sizeof z);
  png_chunk(png, &at, "IEND", NULL, 0);
  return at;
}

/* An SGI file of width x height 16-bit RGB samples, verbatim; planes[c] holds channel c's rows from the
 * top. */
static size_t make_sgi16(int width, int height, const unsigned *planes[3], unsigned char *sgi) {
  memset(sgi, 0, 512);
  put16(sgi, 474);
  sgi[3] = 2;
  put16(sgi + 4, 3);
  put16(sgi + 6, (unsigned)width);
  put16(sgi + 8, (unsigned)height);
  put16(sgi + 10, 3);
  put32(sgi + 16, 65535);
  /* The samples are planar: every row of channel 0, then channel 1, then channel 2. For 1 x 2 the
     file is 512 + 3 * 2 * 2 = 524 bytes, the size of the caller's buffer. */
  size_t at = 512;
  for (int c = 0; c < 3; ++c)
    for (int y = height - 1; y >= 0; --y) /* rows from the bottom */
      for (int x = 0; x < width; ++x, at += 2)
        put16(sgi + at, planes[c][y * width + x]);
  return at;
}

/* A 1 x 1 Photoshop document of 16-bit RGBA channels, raw. */
static size_t make_psd16(const unsigned rgba[4], unsigned char *psd) {
  memset(psd, 0, 26 + 12 + 2);
  memcpy(psd, "8BPS", 4);
  put16(psd + 4, 1);
  put16(psd + 12, 4);
  put32(psd + 14, 1);
  put32(psd + 18, 1);
  put16(psd + 22, 16);
  put16(psd + 24, 3);
  /* A 1 x 1 image has one 16-bit word per channel, so the file is 40 + 8 = 48 bytes. */
  size_t at = 26 + 12 + 2; /* three empty sections, compression 0 */
  for (int c = 0; c < 4; ++c, at += 2)
    put16(psd + at, rgba[c]);
  return at;
}

/* Decodes to RGBA16 from memory and checks the words against want (count words) and the decoded bits. */
static void expect_wide(const char *what, const unsigned char *bytes, size_t size, const unsigned *want,
                        int count, int bits) {
  pictoria_image *img = pictoria_new();
  void *pixels = NULL;
  size_t stride = 0;
  int ok = pictoria_open_memory(img, bytes, size, NULL) == PICTORIA_OK &&
           pictoria_decode_alloc(img, PICTORIA_RGBA16, &pixels, &stride) == PICTORIA_OK &&
           pictoria_decoded_bits(img) == bits;
  /* When opening or decoding fails, ok is already false, so pixels is never read. */
  for (int i = 0; ok && i < count; ++i)
    ok = ((const uint16_t *)pixels)[i] == want[i];
  if (!ok) {
    fprintf(stderr, "%s: %s, decoded bits %d:", what, pictoria_error_message(img), pictoria_decoded_bits(img));
    /* Prints each decoded word next to the expected one; the loop is skipped when no pixels were
       produced. */
    for (int i = 0; pixels && i < count; ++i)
      fprintf(stderr, " %u/%u", ((const uint16_t *)pixels)[i], want[i]);
    fprintf(stderr, "\n");
  }
  CHECK(ok);
  pictoria_free_pixels(pixels);
  pictoria_free(img);
}

static void test_wide_samples(void) {
  static const unsigned char pgm[] = "P5\n2 1\n65535\n\x12\x34\xfe\xdc";
  /* Gray is copied into red, green and blue, and a missing alpha becomes 65535. */
  static const unsigned pgm_want[] = {0x1234, 0x1234, 0x1234, 65535, 0xfedc, 0xfedc, 0xfedc, 65535};
  expect_wide("pgm 16-bit", pgm, sizeof pgm - 1, pgm_want, 8, 16);

  /* Maximum 1023: 1023 is full scale, 512 -> round(512 * 65535 / 1023). */
  static const unsigned char ppm10[] = "P6\n1 1\n1023\n\x03\xff\x02\x00\x00\x00";
  static const unsigned ppm10_want[] = {65535, 32800, 0, 65535};
  expect_wide("ppm maximum 1023", ppm10, sizeof ppm10 - 1, ppm10_want, 4, 16);

  static const unsigned char pam[] =
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x01\x02\x80\x01";
  static const unsigned pam_want[] = {0x0102, 0x0102, 0x0102, 0x8001};
  expect_wide("pam gray and alpha", pam, sizeof pam - 1, pam_want, 4, 16);

  const unsigned red[] = {0x1234, 0x0001}, green[] = {0x2345, 0xfffe}, blue[] = {0x3456, 0x8080};
  const unsigned *planes[3] = {red, green, blue};
  unsigned char sgi[512 + 12];
  const size_t sgi_size = make_sgi16(1, 2, planes, sgi);
  /* The first pixel is the top row, which was written last in the file because rows are stored
     from the bottom. */
  static const unsigned sgi_want[] = {0x1234, 0x2345, 0x3456, 65535, 0x0001, 0xfffe, 0x8080, 65535};
  expect_wide("sgi 16-bit rows", sgi, sgi_size, sgi_want, 8, 16);

  static const unsigned rgba[4] = {0x1357, 0x2468, 0x9abc, 0x8001};
  unsigned char psd[64];
  expect_wide("psd 16-bit RGBA", psd, make_psd16(rgba, psd), rgba, 4, 16);

  static const unsigned png_rgba[4] = {0x0102, 0x0304, 0xfafb, 0xfffe};
  unsigned char png[128];
  expect_wide("png 16-bit RGBA", png, make_png16(png_rgba, 0, png), png_rgba, 4, 16);
  /* A gamma chunk changes the shown colours: the 8-bit result, scaled, and 8 decoded bits. */
  pictoria_image *img = open_bytes(png, make_png16(png_rgba, 1, png), NULL);
  unsigned char narrow[4];
  CHECK(pictoria_decode(img, PICTORIA_RGBA8, narrow, 4) == PICTORIA_OK && pictoria_decoded_bits(img) == 8);
  /* The expected wide result is derived from the library's own 8-bit output, widened by 257,
     because gamma correction makes the exact values the library's choice. */
  const unsigned scaled[4] = {narrow[0] * 257u, narrow[1] * 257u, narrow[2] * 257u, narrow[3] * 257u};
  pictoria_free(img);
  /* The file is rebuilt with the same arguments, giving the same bytes that were opened above. */
  expect_wide("png with gamma", png, make_png16(png_rgba, 1, png), scaled, 4, 8);
  /* An 8-bit file asked for 16 bits: its values scaled. */
  static const unsigned ppm_wide[4] = {255 * 257, 0, 0, 255 * 257};
  expect_wide("ppm 8-bit", ppm, sizeof ppm - 1, ppm_wide, 4, 8);
}

/* 16-bit files of the corpus (some with colour profiles): the wide result holds more than 8 bits and agrees
 * with the 8-bit one within two levels (profiles convert the 8-bit rows from rounded samples). */
static void test_wide_corpus(const char *corpus) {
  static const char *const files[] = {
      "tiff/16bit.MM.deflate.tif", "tiff/flower-rgb-contig-16.tif", "tiff/flower-minisblack-16.tif",
      "psd/rgb16-raw-affinityphoto-1.8.5.psd", "psd/argb16-raw-affinityphoto-1.8.5.psd", "psd/16bit-rle.psd",
      "psd/16bit_grayscale.psd", "sgi/hopper16.rgb", "pnm/16_bit_binary.pgm"};
  for (size_t f = 0; f < sizeof files / sizeof files[0]; ++f) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", corpus, files[f]);
    if (access(path, R_OK) != 0) {
      printf("skipped: %s is not there\n", path);
      continue;
    }
    pictoria_image *img = pictoria_new();
    void *wide = NULL, *narrow = NULL;
    size_t wide_stride = 0, narrow_stride = 0;
    int ok = pictoria_open_file(img, path) == PICTORIA_OK && pictoria_bits_per_sample(img) == 16 &&
             pictoria_decode_alloc(img, PICTORIA_RGBA16, &wide, &wide_stride) == PICTORIA_OK &&
             pictoria_decoded_bits(img) == 16 &&
             pictoria_decode_alloc(img, PICTORIA_RGBA8, &narrow, &narrow_stride) == PICTORIA_OK;
    long finer = 0, apart = 0;
    /* When anything failed, samples is 0 and the null pixel pointers are never read. */
    const size_t samples = ok ? (size_t)pictoria_width(img) * pictoria_height(img) * 4 : 0;
    for (size_t i = 0; i < samples; ++i) {
      const unsigned w = ((const uint16_t *)wide)[i], n = ((const unsigned char *)narrow)[i];
      /* A 16-bit sample that is a multiple of 257 could be a widened 8-bit one; at least one
         sample must not be, proving more than 8 bits came through. */
      finer += w % 257 != 0;
      /* Rounds the wide sample to 8 bits and allows two levels either way. For example, w = 4660
         gives 4788 / 257 = 18, so the narrow sample must lie in 16 to 20. */
      apart += (w + 128) / 257 > n + 2 || (w + 128) / 257 + 2 < n;
    }
    if (!ok || finer == 0 || apart != 0)
      fprintf(stderr, "%s: %s, decoded bits %d, %ld finer, %ld apart\n", files[f], pictoria_error_message(img),
              pictoria_decoded_bits(img), finer, apart);
    CHECK(ok && finer > 0 && apart == 0);
    pictoria_free_pixels(wide);
    pictoria_free_pixels(narrow);
    pictoria_free(img);
  }
}

/* Handles on several threads at once, each with its own limit: the strict ones always fail, the others
 * always succeed. */
static void *thread_body(void *arg) {
  /* Each thread reads its own element of the strict array, which outlives every thread because
     test_threads joins them all. */
  const int strict = *(const int *)arg;
  long bad = 0;
  for (int i = 0; i < 200; ++i) {
    pictoria_image *img = pictoria_new();
    /* The image has 4 pixels, so a limit of 3 must always refuse it while a limit of 1000 always
       accepts it. */
    pictoria_set_max_pixels(img, strict ? 3 : 1000);
    const pictoria_status status = pictoria_open_memory(img, ppm, sizeof ppm - 1, NULL);
    unsigned char rgba[16];
    if (strict)
      bad += status != PICTORIA_ERROR_INVALID_IMAGE;
    else
      bad += status != PICTORIA_OK || pictoria_decode(img, PICTORIA_RGBA8, rgba, 8) != PICTORIA_OK ||
             memcmp(rgba, ppm_rgba, 16) != 0;
    pictoria_free(img);
  }
  /* The count travels back through the pointer, so a null result from pthread_join means no bad
     iteration. */
  return (void *)bad;
}

static void test_threads(void) {
  pthread_t threads[4];
  int strict[4] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i)
    CHECK(pthread_create(&threads[i], NULL, thread_body, &strict[i]) == 0);
  for (int i = 0; i < 4; ++i) {
    void *bad = NULL;
    pthread_join(threads[i], &bad);
    CHECK(bad == NULL);
  }
}

int main(int argc, char **argv) {
  CHECK(pictoria_version() != NULL && strlen(pictoria_version()) > 0);
  test_open_and_decode();
  test_detection();
  test_errors();
  test_pixel_limit();
  test_progress_and_cancel();
  test_frames();
  /* The corpus directory is the first argument, or the current directory when none is given. */
  test_file_and_pages(argc > 1 ? argv[1] : ".");
  test_threads();
  test_orientation();
  test_profile();
  test_wide_samples();
  test_wide_corpus(argc > 1 ? argv[1] : ".");
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  /* Exits with 1 when any check failed and with 0 otherwise. */
  return failures ? 1 : 0;
}
