/*
 * Lists each Cairo and fontconfig function the program calls and turns the lists into
 * TCairoLibrary, a table with one function pointer per name. The headers are included for their
 * declarations, which give each pointer its exact type. CairoLibrary.cpp walks the same lists to
 * bind every member with dlsym: the Cairo list against libcairo.so.2 and the fontconfig list
 * against libfontconfig.so.1. CairoLib hands out that table after the first successful load. Code
 * that draws reaches each function through the table, as in CairoLib().cairo_create. A plain
 * cairo_create would call the symbol directly and skip the lazy load.
 */
#pragma once
// Cairo (with its FreeType font faces) and fontconfig, loaded when the first metafile is drawn: a
// process that only decodes bitmaps never maps them and the dozen libraries they pull in, which would
// cost every start of the decoder and the thumbnailer several milliseconds.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

namespace pictoria {

// An X-macro that expands X(name) once for each Cairo function used. The member macro below and
// the binding macro in CairoLibrary.cpp both expand it, so adding one line here adds the member
// and its dlsym lookup together. The line needs a trailing backslash unless it is the last entry.
// Each name must be declared by cairo.h or cairo-ft.h, or decltype fails to compile. It must also
// be exported by the loaded library, or CairoLib raises EInvalidGraphic naming the function. Names
// here are looked up through the Cairo handle only.
#define PICTORIA_CAIRO_FUNCTIONS(X)                                                                          \
  X(cairo_append_path)                                                                                       \
  X(cairo_arc)                                                                                               \
  X(cairo_arc_negative)                                                                                      \
  X(cairo_clip)                                                                                              \
  X(cairo_close_path)                                                                                        \
  X(cairo_copy_path)                                                                                         \
  X(cairo_create)                                                                                            \
  X(cairo_curve_to)                                                                                          \
  X(cairo_destroy)                                                                                           \
  X(cairo_fill)                                                                                              \
  X(cairo_fill_preserve)                                                                                     \
  X(cairo_font_extents)                                                                                      \
  X(cairo_font_face_destroy)                                                                                 \
  X(cairo_font_face_status)                                                                                  \
  X(cairo_ft_font_face_create_for_pattern)                                                                   \
  X(cairo_get_dash)                                                                                          \
  X(cairo_get_dash_count)                                                                                    \
  X(cairo_get_line_cap)                                                                                      \
  X(cairo_get_matrix)                                                                                        \
  X(cairo_has_current_point)                                                                                 \
  X(cairo_identity_matrix)                                                                                   \
  X(cairo_image_surface_create)                                                                              \
  X(cairo_image_surface_create_for_data)                                                                     \
  X(cairo_image_surface_get_data)                                                                            \
  X(cairo_image_surface_get_height)                                                                          \
  X(cairo_image_surface_get_stride)                                                                          \
  X(cairo_line_to)                                                                                           \
  X(cairo_matrix_init)                                                                                       \
  X(cairo_matrix_init_identity)                                                                              \
  X(cairo_matrix_init_scale)                                                                                 \
  X(cairo_matrix_init_translate)                                                                             \
  X(cairo_matrix_multiply)                                                                                   \
  X(cairo_matrix_scale)                                                                                      \
  X(cairo_matrix_transform_distance)                                                                         \
  X(cairo_matrix_transform_point)                                                                            \
  X(cairo_matrix_translate)                                                                                  \
  X(cairo_move_to)                                                                                           \
  X(cairo_new_path)                                                                                          \
  X(cairo_new_sub_path)                                                                                      \
  X(cairo_paint_with_alpha)                                                                                  \
  X(cairo_path_destroy)                                                                                      \
  X(cairo_path_extents)                                                                                      \
  X(cairo_pattern_create_for_surface)                                                                        \
  X(cairo_pattern_destroy)                                                                                   \
  X(cairo_pattern_set_extend)                                                                                \
  X(cairo_pattern_set_filter)                                                                                \
  X(cairo_pattern_set_matrix)                                                                                \
  X(cairo_recording_surface_create)                                                                          \
  X(cairo_recording_surface_ink_extents)                                                                     \
  X(cairo_rectangle)                                                                                         \
  X(cairo_region_copy)                                                                                       \
  X(cairo_region_create)                                                                                     \
  X(cairo_region_create_rectangle)                                                                           \
  X(cairo_region_create_rectangles)                                                                          \
  X(cairo_region_destroy)                                                                                    \
  X(cairo_region_get_rectangle)                                                                              \
  X(cairo_region_intersect)                                                                                  \
  X(cairo_region_num_rectangles)                                                                             \
  X(cairo_region_subtract)                                                                                   \
  X(cairo_region_translate)                                                                                  \
  X(cairo_region_union)                                                                                      \
  X(cairo_region_xor)                                                                                        \
  X(cairo_reset_clip)                                                                                        \
  X(cairo_restore)                                                                                           \
  X(cairo_rotate)                                                                                            \
  X(cairo_save)                                                                                              \
  X(cairo_scale)                                                                                             \
  X(cairo_set_antialias)                                                                                     \
  X(cairo_set_dash)                                                                                          \
  X(cairo_set_fill_rule)                                                                                     \
  X(cairo_set_font_face)                                                                                     \
  X(cairo_set_font_size)                                                                                     \
  X(cairo_set_line_cap)                                                                                      \
  X(cairo_set_line_join)                                                                                     \
  X(cairo_set_line_width)                                                                                    \
  X(cairo_set_matrix)                                                                                        \
  X(cairo_set_miter_limit)                                                                                   \
  X(cairo_set_operator)                                                                                      \
  X(cairo_set_source)                                                                                        \
  X(cairo_set_source_rgba)                                                                                   \
  X(cairo_set_tolerance)                                                                                     \
  X(cairo_show_text)                                                                                         \
  X(cairo_status)                                                                                            \
  X(cairo_stroke)                                                                                            \
  X(cairo_stroke_preserve)                                                                                   \
  X(cairo_surface_destroy)                                                                                   \
  X(cairo_surface_flush)                                                                                     \
  X(cairo_surface_mark_dirty)                                                                                \
  X(cairo_surface_status)                                                                                    \
  X(cairo_text_extents)                                                                                      \
  X(cairo_text_path)                                                                                         \
  X(cairo_toy_font_face_create)                                                                              \
  X(cairo_translate)                                                                                         \
  X(cairo_user_to_device_distance)

// The fontconfig counterpart of the Cairo list, bound against the handle opened for
// libfontconfig.so.1, so fontconfig functions belong here rather than in the Cairo list. Its last
// entry carries no backslash. When appending a name, that entry needs one added, or the new line
// falls outside the macro. Each name must match a declaration in fontconfig.h for decltype to give
// the member its type.
#define PICTORIA_FONTCONFIG_FUNCTIONS(X)                                                                     \
  X(FcConfigSubstitute)                                                                                      \
  X(FcDefaultSubstitute)                                                                                     \
  X(FcFontMatch)                                                                                             \
  X(FcInit)                                                                                                  \
  X(FcPatternAddInteger)                                                                                     \
  X(FcPatternAddString)                                                                                      \
  X(FcPatternCreate)                                                                                         \
  X(FcPatternDestroy)                                                                                        \
  X(FcWeightFromOpenType)

// The functions used, by their own names.
struct TCairoLibrary {
// decltype(&::Name) takes the pointer type straight from the library header's declaration, so a
// member's signature cannot drift from the real function. The leading :: names the global function
// rather than the member being declared with the same name. Members start null, so the static
// table in CairoLib stays all null until Load returns a fully bound copy. If any open or bind
// throws, the assignment never happens and the next call tries again.
#define PICTORIA_CAIRO_MEMBER(Name) decltype(&::Name) Name = nullptr;
  // Both lists expand with the same member macro, giving one pointer per listed name in list
  // order. The struct is then a plain aggregate that Load can fill as a local and return by value.
  PICTORIA_CAIRO_FUNCTIONS(PICTORIA_CAIRO_MEMBER)
  PICTORIA_FONTCONFIG_FUNCTIONS(PICTORIA_CAIRO_MEMBER)
#undef PICTORIA_CAIRO_MEMBER
};

// The libraries' functions, loaded on the first call (from any thread). Raises EInvalidGraphic when a
// library or function is missing.
const TCairoLibrary& CairoLib();

} // namespace pictoria
