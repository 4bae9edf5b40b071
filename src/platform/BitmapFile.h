#pragma once
// Windows bitmap files (.bmp, .dib, .rle) for the platform bitmap: OS/2 core and every info header
// version, 1 to 32 bits, RLE4/RLE8, bit fields, top-down rows. Also decodes the bitmap images of icons.
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pictoria {

class TBitmap;

// True when the stream at its current position starts a Windows bitmap file ("BM") or a bare
// device-independent bitmap (an info header without the file header); the position is kept.
bool AcceptsWindowsBitmap(TStream& Stream);
// Loads the Windows bitmap at the stream's position into Bitmap. Indexed files stay indexed with
// their palette; 24-bit files load as pf24bit; 16-bit and bit-field files as pf24bit, or pf32bit
// when they carry an alpha mask; 32-bit files as pf32bit with an opaque fourth byte unless the file
// has an alpha mask.
void LoadWindowsBitmap(TBitmap& Bitmap, TStream& Stream);

// What DecodeIconBitmap found besides the pixels.
struct TIconBitmapInfo {
  bool HasAlpha = false;      // a 32-bit image whose fourth bytes are not all zero
  std::size_t MaskOffset = 0; // offset in the data where the AND mask starts
  int BitCount = 0;
};

// Decodes the image of an icon entry into a pf32bit bitmap: a bare device-independent bitmap whose
// header height counts the image and its AND mask. 32-bit images keep their fourth byte as it is in
// the file; other depths are widened row by row (palette colours, fourth byte 255).
TIconBitmapInfo DecodeIconBitmap(TBitmap& Bitmap, std::span<const std::uint8_t> Data);

// Width, height and bits per pixel an icon entry's bitmap header claims (height without the mask),
// or false when the data does not start with a usable header.
bool PeekIconBitmap(std::span<const std::uint8_t> Data, int& Width, int& Height, int& BitCount);

} // namespace pictoria
