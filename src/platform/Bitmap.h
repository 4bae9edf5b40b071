#pragma once
// The platform bitmap: pixel formats of 1 to 32 bits, palette, scan lines with row 0 at the top.
// Pixel layouts: 1/4/8-bit rows packed with the first pixel in the high bits; 15-bit pixels are
// little-endian 5-5-5 words, 16-bit pixels 5-6-5 words; 24-bit pixels blue, green, red; 32-bit pixels
// blue, green, red and a fourth byte. Rows are padded to 4 bytes.
#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/PixelBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pictoria {

enum TPixelFormat : std::uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};

// Bits a pixel of the format occupies in a scan line (pfDevice is stored as 32 bits; pfCustom has none).
int PixelFormatBits(TPixelFormat Format);

class TCanvas;

// Count pixels of 8-bit red, green, blue and alpha as blue, green, red and alpha (Target may be Source).
void RGBAToBGRA(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count);

class TBitmap : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  TBitmap();
  ~TBitmap() override;

  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Raises EInvalidOperation ("Invalid pixel format") for pfCustom. Pixels are kept when the size in
  // bits stays the same, otherwise the image is cleared.
  void SetPixelFormat(TPixelFormat Format);
  // Sizes are checked against the pixel limit before anything is allocated.
  void SetWidth(int Value) { SetSize(Value, FHeight); }
  void SetHeight(int Value) { SetSize(FWidth, Value); }
  virtual void SetSize(int NewWidth, int NewHeight);

  // Releases the current image: size 0 x 0, no palette, no colour facts, pixel format kept.
  void ReleaseImage();
  // Ends a load that failed part-way: Rows (clipped to the image) keep their pixels, every other row is
  // cleared to zeros, and PartialLoad() becomes true. An empty band keeps nothing: the image stays as it
  // is and the load is not partial. Never throws.
  void KeepPartialRows(TRowBand Rows) noexcept;

  std::uint8_t* ScanLine(int Row);
  const std::uint8_t* ScanLine(int Row) const;
  std::size_t RowBytes() const { return FRowBytes; }
  // Bytes of pixel data in a row without the padding.
  std::size_t RowDataBytes() const;

  const TPalette& Palette() const { return FPalette; }
  void SetPalette(TPalette Value) { FPalette = std::move(Value); }

  TColor TransparentColor() const { return FTransparentColor; }
  void SetTransparentColor(TColor Value) { FTransparentColor = Value; }

  TCanvas& Canvas();

  // Moves Source's image (size, pixel format, pixels, palette) into this bitmap without copying it;
  // Source is left empty.
  void TakeImage(TBitmap& Source);
  // Turns the image into 32-bit blue, green, red and alpha where it lies: the pixel memory grows and
  // the rows are widened from the bottom up, so no second image of either size is needed.
  void WidenTo32Bit();
  // Turns the image as EXIF / TIFF orientation Orientation (1..8) says it is stored, so that it shows
  // upright; other values change nothing. Pixels move where they lie (no second image is made).
  void Reorient(int Orientation);
  TBitmap* PixelBitmap() override { return this; }
  // Row Row as 8-bit red, green, blue and alpha samples into Out (4 x width bytes); rows a partial load
  // lacks are transparent zeros.
  void RowToRGBA(int Row, std::uint8_t* Out) const { RowToRGBA(Row, 0, FWidth, Out); }

  void Assign(const TGraphic& Source) override;
  // Windows bitmap files (.bmp, .dib, .rle).
  void LoadFromStream(TStream& Stream) override;
  TRGBAImage ToRGBA() const override;
  // Converts Count pixels of row Row from column X on into 8-bit RGBA at Dest (Count x 4 bytes), as
  // ToRGBA gives them.
  void RowToRGBA(int Row, int X, int Count, std::uint8_t* Dest) const;
  // Converts the pixels of row Row at Columns alone into Dest, one after the other (pixel Columns[i]
  // at Dest + 4 i): for a downscale that reads a sample of the columns.
  void ColumnsToRGBA(int Row, std::span<const int> Columns, std::uint8_t* Dest) const;

protected:
  // Whether a new 32-bit image starts opaque black (the default) or all zeros: a reader that writes
  // every byte of every row itself spares the fill (and leaves the pages to the thread that writes them).
  void SetOpaqueStart(bool Value) { FOpaqueStart = Value; }

private:
  void Allocate();

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = pfDevice;
  std::size_t FRowBytes = 0;
  TPixelBuffer FPixels;
  TPalette FPalette;
  TColor FTransparentColor = clDefault;
  std::unique_ptr<TCanvas> FCanvas;
  bool FOpaqueStart = true;
};

} // namespace pictoria
