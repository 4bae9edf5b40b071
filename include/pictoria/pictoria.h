/* libpictoria: Pictoria's image readers for other programs.
 *
 * One handle reads one file: create it, set its limit and progress callback, open a file or bytes in
 * memory, ask what it holds (format, size, pages or frames, properties) without decoding the pixels,
 * then decode any page or frame into 8-bit or 16-bit RGBA rows.
 *
 *   pictoria_image *img = pictoria_new();
 *   if (pictoria_open_file(img, "scan.pcx") == PICTORIA_OK &&
 *       pictoria_decode_alloc(img, PICTORIA_RGBA8, &pixels, &stride) == PICTORIA_OK)
 *     show(pixels, pictoria_width(img), pictoria_height(img), stride);
 *   pictoria_free_pixels(pixels);
 *   pictoria_free(img);
 *
 * A handle is used by one thread at a time; different handles may be used on different threads at
 * once. No call raises a C++ exception or keeps global state that another handle sees.
 */
#ifndef PICTORIA_PICTORIA_H
#define PICTORIA_PICTORIA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PICTORIA_API __attribute__((visibility("default")))
#else
#define PICTORIA_API
#endif

#define PICTORIA_VERSION_MAJOR 0

typedef struct pictoria_image pictoria_image;

typedef enum pictoria_status {
  PICTORIA_OK = 0,
  PICTORIA_ERROR_ARGUMENT = 1,       /* a null handle or pointer, a bad index or pixel format */
  PICTORIA_ERROR_OPEN = 2,           /* the file cannot be opened or read */
  PICTORIA_ERROR_UNKNOWN_FORMAT = 3, /* no reader recognises the data */
  PICTORIA_ERROR_INVALID_IMAGE = 4,  /* the reader refused the data (damaged, unsupported, too large) */
  PICTORIA_ERROR_OUT_OF_MEMORY = 5,
  PICTORIA_ERROR_CANCELLED = 6, /* the progress callback asked to stop */
  PICTORIA_ERROR_NOT_OPEN = 7   /* nothing was opened on the handle */
} pictoria_status;

typedef enum pictoria_pixel_format {
  PICTORIA_RGBA8 = 0, /* 4 bytes a pixel: red, green, blue, alpha (straight, not premultiplied) */
  PICTORIA_RGBA16 = 1, /* 4 native-endian 16-bit words a pixel, same order. The file's own 16-bit values
                          for 16-bit gray, gray and alpha, RGB and RGBA samples of PNG (not interlaced,
                          no gAMA or tRNS), TIFF, SGI, Photoshop and binary PGM/PPM/PAM (scaled from
                          their maximum to 65535), embedded profiles converted at full depth, when no
                          orientation turns them; any other file gives its 8-bit values scaled (v * 257).
                          pictoria_decoded_bits tells which. */
  PICTORIA_PIXEL_FORMAT_INT = 0x7FFFFFFF /* not a format: keeps the type an int, so any value can be passed */
} pictoria_pixel_format;

/* Called during decoding with the percentage done (0 to 100) and the reader's message text. Return 0 to
 * go on, any other value to stop: the decode then returns PICTORIA_ERROR_CANCELLED. */
typedef int (*pictoria_progress_fn)(void *user_data, int percent, const char *message);

/* The library's version, e.g. "0.1.0". */
PICTORIA_API const char *pictoria_version(void);

/* The short format name of data in memory as pictoria_open_memory would pick it, or null when no reader
 * recognises it. Looks only at the first bytes (8 KiB are always enough); reads no header. */
PICTORIA_API const char *pictoria_detect(const void *data, size_t size, const char *name_hint);

/* A new handle with the default pixel limit (2^28 pixels) and no progress callback; null when memory is
 * short. */
PICTORIA_API pictoria_image *pictoria_new(void);
/* Releases the handle and everything it holds; null is allowed. */
PICTORIA_API void pictoria_free(pictoria_image *image);

/* Images of more pixels than this are refused before anything is allocated for them. */
PICTORIA_API void pictoria_set_max_pixels(pictoria_image *image, uint64_t max_pixels);
PICTORIA_API void pictoria_set_progress(pictoria_image *image, pictoria_progress_fn callback,
                                        void *user_data);

/* Opens a file: the format is chosen by the file's signature, and by its extension for the formats
 * without one (Dr. Halo CUT). Reads the header of the first page or frame. */
PICTORIA_API pictoria_status pictoria_open_file(pictoria_image *image, const char *path);
/* Opens bytes in memory; they are not copied and must stay unchanged until the handle is freed or opens
 * something else. name_hint (may be null) is a file name whose extension helps when the signature
 * does not decide. */
PICTORIA_API pictoria_status pictoria_open_memory(pictoria_image *image, const void *data, size_t size,
                                                  const char *name_hint);

/* The text of the last failure on this handle ("" after success). Valid until the next call on it. */
PICTORIA_API const char *pictoria_error_message(const pictoria_image *image);

/* The format of the opened data: a short lower-case name ("tga", "tiff", "pcx", "gif", ...), and its
 * description ("ZSoft Paintbrush images"). "" when nothing is open. */
PICTORIA_API const char *pictoria_format(const pictoria_image *image);
PICTORIA_API const char *pictoria_format_description(const pictoria_image *image);

/* Pages of a TIFF file, frames of a GIF, else 1 (0 when nothing is open). */
PICTORIA_API int pictoria_image_count(pictoria_image *image);
/* Chooses the page or frame the size, properties and pictoria_decode refer to (0 after opening).
 * Reads that page's header. */
PICTORIA_API pictoria_status pictoria_select_image(pictoria_image *image, int index);
PICTORIA_API int pictoria_selected_image(const pictoria_image *image);

/* Size of the chosen page in pixels (a GIF frame: the animation's logical screen), as decoded: upright
 * when the file records an EXIF or TIFF orientation (a quarter turn swaps the sides). Decoded pixels are
 * sRGB: colours in an embedded ICC profile (or PNG's colour chunks) are converted, CMYK and CIE L*a*b*
 * through their profiles. */
PICTORIA_API int pictoria_width(const pictoria_image *image);
PICTORIA_API int pictoria_height(const pictoria_image *image);
/* Bits of one sample as stored in the file (1, 2, 4, 5, 8, 16, 32), and whether it has alpha. */
PICTORIA_API int pictoria_bits_per_sample(const pictoria_image *image);
PICTORIA_API int pictoria_has_alpha(const pictoria_image *image);
/* Precision of the samples the last decode gave: 16 when PICTORIA_RGBA16 rows hold the file's 16-bit
 * values, 8 when they are 8-bit values (scaled for PICTORIA_RGBA16); 0 before a decode succeeded. */
PICTORIA_API int pictoria_decoded_bits(const pictoria_image *image);

/* The header's facts as name/value texts (the same names pictoria-decode --info prints). */
PICTORIA_API int pictoria_property_count(const pictoria_image *image);
PICTORIA_API const char *pictoria_property_name(const pictoria_image *image, int index);
PICTORIA_API const char *pictoria_property_value(const pictoria_image *image, int index);
/* The value of the property named name, or null. */
PICTORIA_API const char *pictoria_property(const pictoria_image *image, const char *name);

/* Bytes of one row of the chosen page in format (width * 4 or width * 8); 0 on error. */
PICTORIA_API size_t pictoria_row_bytes(const pictoria_image *image, pictoria_pixel_format format);
/* Decodes the chosen page into rows the caller provides: height rows of stride bytes each, stride at
 * least pictoria_row_bytes. Rows run top to bottom. */
PICTORIA_API pictoria_status pictoria_decode(pictoria_image *image, pictoria_pixel_format format,
                                             void *pixels, size_t stride);
/* The same into rows the library allocates: *pixels gets height * *stride bytes (free them with
 * pictoria_free_pixels), or null on failure. */
PICTORIA_API pictoria_status pictoria_decode_alloc(pictoria_image *image, pictoria_pixel_format format,
                                                   void **pixels, size_t *stride);
PICTORIA_API void pictoria_free_pixels(void *pixels);

#ifdef __cplusplus
}
#endif

#endif /* PICTORIA_PICTORIA_H */
