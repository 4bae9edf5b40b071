// libFuzzer target: PNG files decoded by our reader and by libpng. When both accept a file, their pixels
// must agree; a file libpng reads without a warning must load with ours too.
//
// Deliberate differences (what is not a finding):
// - gAMA: ours gamma-corrects for a display gamma of 2.2 (the last gAMA before the image data, 0 read
//   as 1.0); libpng is asked for the stored samples, so ours is compared through the same correction.
//   When colour management takes the file's colours (an embedded profile, sRGB, or gamma with
//   chromaticities), ours leaves the samples as stored and says so: then nothing is corrected.
// - 16-bit samples: ours reduces them by v * 255 / 65535 (truncating), libpng takes the high byte:
//   one level apart at most.
// - Gray with alpha: ours shows the gray samples, opaque. A palette's tRNS and the tRNS colour key of
//   gray and RGB images are not alpha in ours (the key makes the graphic transparent instead): only
//   RGBA images compare alpha.
// - Leniencies of ours: damaged, truncated or over-long image data, bad CRCs and missing IEND load as
//   far as they reach where libpng refuses; those files are not compared.
// - Images over the pixel limit are refused by ours on purpose; libpng is not asked to read them.
#include "DiffSupport.h"
#include "graphics/readers/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace {

using namespace pictoria;

struct TLibpng {
  bool Warned = false;
  int ColorType = 0, BitDepth = 0;
  TRGBAImage Image;
  // Kept out of the frame that calls setjmp, so a longjmp leaves them in a known state.
  std::vector<std::uint8_t> Buffer;
  std::vector<png_bytep> Rows;
};

struct TMemoryInput {
  const std::uint8_t* Data;
  std::size_t Size, Position = 0;
};

void ReadInput(png_structp Png, png_bytep Out, png_size_t Count) {
  auto* In = static_cast<TMemoryInput*>(png_get_io_ptr(Png));
  if (Count > In->Size - In->Position) png_error(Png, "read past the end");
  std::memcpy(Out, In->Data + In->Position, Count);
  In->Position += Count;
}

void OnError(png_structp Png, png_const_charp) {
  png_longjmp(Png, 1);
}

void OnWarning(png_structp Png, png_const_charp) {
  static_cast<TLibpng*>(png_get_error_ptr(Png))->Warned = true;
}

// libpng's decode as RGBA with the stored samples (16 bits cut to their high byte); false when it fails.
bool DecodeLibpng(const std::uint8_t* Data, std::size_t Size, TLibpng& Result) {
  TMemoryInput Input{Data, Size};
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &Result, OnError, OnWarning);
  if (!Png) return false;
  png_infop Info = png_create_info_struct(Png);
  std::vector<std::uint8_t>& Buffer = Result.Buffer;
  std::vector<png_bytep>& Rows = Result.Rows;
  bool Ok = false;
  if (Info && setjmp(png_jmpbuf(Png)) == 0) {
    png_set_read_fn(Png, &Input, ReadInput);
    png_set_user_limits(Png, 1u << 20, 1u << 20);
    // Text chunks do not touch the pixels, and libpng would allocate one claiming a huge length
    // whole: they are skipped unread.
    static const png_byte Text[] = "tEXt\0zTXt\0iTXt";
    png_set_keep_unknown_chunks(Png, PNG_HANDLE_CHUNK_NEVER, Text, 3);
    png_set_chunk_malloc_max(Png, 8u << 20);
    png_read_info(Png, Info);
    const png_uint_32 Width = png_get_image_width(Png, Info), Height = png_get_image_height(Png, Info);
    if (std::uint64_t(Width) * Height <= fuzz::DiffMaxPixels) {
      Result.ColorType = png_get_color_type(Png, Info);
      Result.BitDepth = png_get_bit_depth(Png, Info);
      if (Result.ColorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(Png);
      if ((Result.ColorType & PNG_COLOR_MASK_COLOR) == 0 && Result.BitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(Png);
      if (Result.BitDepth == 16) png_set_strip_16(Png);
      png_set_interlace_handling(Png);
      png_read_update_info(Png, Info);
      const std::size_t Channels = png_get_channels(Png, Info), RowBytes = png_get_rowbytes(Png, Info);
      Buffer.resize(RowBytes * Height);
      for (png_uint_32 y = 0; y < Height; ++y)
        Rows.push_back(Buffer.data() + y * RowBytes);
      png_read_image(Png, Rows.data());
      png_read_end(Png, nullptr);
      Result.Image.Width = static_cast<int>(Width);
      Result.Image.Height = static_cast<int>(Height);
      Result.Image.Pixels.resize(std::size_t(Width) * Height * 4);
      for (std::size_t p = 0; p < std::size_t(Width) * Height; ++p) {
        const std::uint8_t* S = Buffer.data() + p * Channels;
        std::uint8_t* D = Result.Image.Pixels.data() + p * 4;
        const bool Gray = Channels <= 2;
        D[0] = S[0];
        D[1] = Gray ? S[0] : S[1];
        D[2] = Gray ? S[0] : S[2];
        D[3] = Channels == 2 ? S[1] : Channels == 4 ? S[3] : 255;
      }
      Ok = true;
    }
  }
  png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
  return Ok;
}

// The gamma ours applies: that of the last gAMA chunk before the first IDAT (0 counts as 1.0), or 0.
double OurFileGamma(const std::uint8_t* Data, std::size_t Size) {
  double Gamma = 0;
  for (std::size_t Pos = 8; Pos + 8 <= Size;) {
    const std::uint32_t Length = (std::uint32_t(Data[Pos]) << 24) | (std::uint32_t(Data[Pos + 1]) << 16) |
                                 (std::uint32_t(Data[Pos + 2]) << 8) | Data[Pos + 3];
    const std::uint8_t* Type = Data + Pos + 4;
    if (std::memcmp(Type, "IDAT", 4) == 0) break;
    if (std::memcmp(Type, "gAMA", 4) == 0 && Length >= 4 && Pos + 12 <= Size) {
      const std::uint8_t* V = Data + Pos + 8;
      const std::uint32_t Value =
          (std::uint32_t(V[0]) << 24) | (std::uint32_t(V[1]) << 16) | (std::uint32_t(V[2]) << 8) | V[3];
      const float G = static_cast<float>(Value / 100000.0);
      Gamma = G > 0 ? G : 1.0;
    }
    if (Length > Size - Pos - 8) break;
    Pos += std::size_t(Length) + 12;
  }
  return Gamma;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace pictoria;
  bool GammaApplied = false;
  const std::optional<TRGBAImage> Ours = fuzz::DecodeOurs<TPNGGraphic>(Data, Size, [&](const TPNGGraphic& G) {
    GammaApplied = G.Properties().Flags.Contains(ifGammaApplied);
  });
  TLibpng Theirs;
  if (!DecodeLibpng(Data, Size, Theirs)) return 0;
  if (!Ours) {
    if (!Theirs.Warned) fuzz::Difference("libpng reads the file without a warning, ours refuses it");
    return 0;
  }
  fuzz::TDiffRule Rule;
  Rule.Tolerance = Theirs.BitDepth == 16 ? 1 : 0;
  Rule.FileGamma = GammaApplied ? OurFileGamma(Data, Size) : 0;
  Rule.CompareAlpha = Theirs.ColorType == PNG_COLOR_TYPE_RGB_ALPHA;
  Rule.SkipTransparent = Theirs.ColorType == PNG_COLOR_TYPE_RGB_ALPHA;
  fuzz::CompareImages(*Ours, Theirs.Image, Rule);
  return 0;
}
