#pragma once
// JPEG fixtures compressed in memory with libjpeg.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace pictoria::test {

using TJpegStep = std::function<void(jpeg_compress_struct& C)>;

// Compresses Height rows of Width pixels of Components samples in the colour space In at Quality.
// Setup changes the compressor after libjpeg's defaults (colour space, sampling, markers written or
// not); Markers writes segments of its own (jpeg_write_marker) before the first row.
inline std::vector<std::uint8_t> CompressJpeg(int Width, int Height, int Components, J_COLOR_SPACE In,
                                              const std::vector<std::uint8_t>& Pixels, int Quality,
                                              const TJpegStep& Setup = {}, const TJpegStep& Markers = {}) {
  jpeg_compress_struct C;
  jpeg_error_mgr Err;
  C.err = jpeg_std_error(&Err);
  jpeg_create_compress(&C);
  unsigned char* Out = nullptr;
  unsigned long OutSize = 0;
  jpeg_mem_dest(&C, &Out, &OutSize);
  C.image_width = static_cast<JDIMENSION>(Width);
  C.image_height = static_cast<JDIMENSION>(Height);
  C.input_components = Components;
  C.in_color_space = In;
  jpeg_set_defaults(&C);
  jpeg_set_quality(&C, Quality, TRUE);
  if (Setup) Setup(C);
  jpeg_start_compress(&C, TRUE);
  if (Markers) Markers(C);
  const std::size_t RowBytes = static_cast<std::size_t>(Width) * static_cast<std::size_t>(Components);
  while (C.next_scanline < C.image_height) {
    JSAMPROW Row = const_cast<JSAMPROW>(Pixels.data() + std::size_t(C.next_scanline) * RowBytes);
    jpeg_write_scanlines(&C, &Row, 1);
  }
  jpeg_finish_compress(&C);
  std::vector<std::uint8_t> Result(Out, Out + OutSize);
  jpeg_destroy_compress(&C);
  std::free(Out);
  return Result;
}

} // namespace pictoria::test
