// libFuzzer target: TIFF files decoded by our reader and by libtiff's RGBA interface. When both accept
// a file, their pixels must agree; a plain file (below) that libtiff reads without an error or a
// warning must load with ours too.
//
// Deliberate differences (what is not a finding):
// - Alpha: libtiff premultiplies unassociated alpha and ours shows gray with alpha opaque, so alpha
//   is not compared, nor the colour of pixels libtiff gives an alpha below 255.
// - Orientation other than top-left: libtiff turns the image, ours shows the rows as stored.
// - 16-bit samples: ours reduces them by v * 255 / 65535 (truncating), libtiff rounds; colour maps
//   and CMYK truncate in both, one level apart at most.
// - A colour map with no entry above 255: libtiff takes it for an 8-bit map written wrongly, ours
//   scales it like any 16-bit map; such files are not compared.
// - YCbCr and JPEG: both convert with libjpeg or a YCbCr formula of their own; a few levels apart.
// - CIELab: libtiff converts through CIE XYZ to sRGB, ours maps L, a and b straight to levels; such
//   files are not compared.
// - Sample formats other than unsigned integers, and schemes, layouts and depths ours does not
//   decode (old-style JPEG, LogLuv, PixarLog, CIELab, ...): ours refuses them; only the accept check of
//   plain files applies.
// - Damage libtiff only warns about (a tag value past the end of the file, say) may be an error in
//   ours: files with warnings are compared but not checked for acceptance.
// - A deflate strip or tile whose stream holds more bytes than the block: libtiff (through libdeflate)
//   leaves the end of the block short of the match that would overflow it; ours fills it with the
//   stream's first bytes as a streaming inflate does (the sound result). Such files are not compared.
// - A tag with a wrong count or type: libtiff ignores it (with a warning), ours takes a single
//   value from the entry as its reader does (with a count other than 1, the entry's raw value
//   field: group 3 options of a huge count may then turn 2-D coding on). Such files are not compared.
// - Damaged CCITT data (libtiff's fax decoder warns): each decoder recovers in its own way. A row whose
//   runs reach past the width ("Line length mismatch"): ours draws the run up to the row end, as a run
//   cut at the end of its row; libtiff drops the whole run and pads the row white. A 2-D change at
//   the current position (a run of length 0, invalid in T.4 and T.6): ours cancels the change before
//   it, libtiff keeps a run of 0 and finds the next reference change otherwise. Files whose fax data
//   libtiff warns about are not compared.
// - No PhotometricInterpretation tag: ours takes 0 (white is zero) as its reader does for a missing
//   tag; libtiff's RGBA interface takes black is zero. Such files are not compared.
// - A strip or tile offset or byte count table whose claimed count reaches past the end of the file:
//   ours refuses the file with a read error before sizing anything; libtiff reads only the entries
//   the image needs. Such files are not checked for acceptance.
// - Leniencies of ours: missing or short strips and tiles load as far as they reach (the rest black)
//   where libtiff reports an error; those files are not compared.
// - Images over the pixel limit are refused by ours on purpose; libtiff is not asked to read them.
#include "DiffSupport.h"
#include "graphics/readers/Tiff.h"

#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

using namespace pictoria;

struct TMemoryFile {
  const std::uint8_t* Data;
  std::size_t Size;
  toff_t Position = 0;
};

tmsize_t ReadFile(thandle_t Handle, void* Out, tmsize_t Count) {
  auto* F = static_cast<TMemoryFile*>(Handle);
  if (Count < 0 || F->Position >= F->Size) return 0;
  const std::size_t N = std::min<std::size_t>(static_cast<std::size_t>(Count), F->Size - F->Position);
  std::memcpy(Out, F->Data + F->Position, N);
  F->Position += N;
  return static_cast<tmsize_t>(N);
}

tmsize_t WriteFile(thandle_t, void*, tmsize_t) {
  return 0;
}

toff_t SeekFile(thandle_t Handle, toff_t Offset, int Whence) {
  auto* F = static_cast<TMemoryFile*>(Handle);
  const toff_t Base = Whence == SEEK_CUR ? F->Position : Whence == SEEK_END ? F->Size : 0;
  F->Position = Base + Offset;
  return F->Position;
}

int CloseFile(thandle_t) {
  return 0;
}

toff_t SizeOfFile(thandle_t Handle) {
  return static_cast<TMemoryFile*>(Handle)->Size;
}

int MapFile(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapFile(thandle_t, void*, toff_t) {}

int Errors = 0;

int OnError(TIFF*, void*, const char*, const char*, va_list) {
  ++Errors;
  return 1;
}

// Warnings other than about unknown tags mark a damaged file (a tag value past the end, say).
int Warnings = 0;
// Tags libtiff ignored for a wrong count or type.
int IgnoredTags = 0;

// Warnings of libtiff's fax decoders (modules Fax3Decode1D, Fax4Decode, Fax3DecodeRLE, ...).
int FaxDamage = 0;

int OnWarning(TIFF*, void*, const char* Module, const char* Format, va_list) {
  if (!std::strstr(Format, "Unknown field")) ++Warnings;
  if (std::strstr(Format, "tag ignored")) ++IgnoredTags;
  if (Module && std::strncmp(Module, "Fax", 3) == 0) ++FaxDamage;
  return 1;
}

// True when a deflate strip or tile of the first image inflates to more bytes than the block holds.
bool OverlongDeflate(TIFF* Tif) {
  const bool Tiled = TIFFIsTiled(Tif) != 0;
  const std::uint32_t Blocks = Tiled ? TIFFNumberOfTiles(Tif) : TIFFNumberOfStrips(Tif);
  std::uint32_t Height = 0, RowsPerStrip = 0;
  TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &Height);
  TIFFGetFieldDefaulted(Tif, TIFFTAG_ROWSPERSTRIP, &RowsPerStrip);
  RowsPerStrip = std::max<std::uint32_t>(1, std::min(RowsPerStrip, Height));
  const std::uint32_t PerPlane = (Height + RowsPerStrip - 1) / RowsPerStrip;
  std::vector<std::uint8_t> Raw, Out;
  for (std::uint32_t i = 0; i < Blocks && i < 4096; ++i) {
    const tmsize_t Expected =
        Tiled
            ? TIFFTileSize(Tif)
            : TIFFVStripSize(Tif, std::min(RowsPerStrip, Height - (i % std::max<std::uint32_t>(PerPlane, 1)) *
                                                                      RowsPerStrip));
    const auto RawSize = static_cast<tmsize_t>(TIFFGetStrileByteCount(Tif, i));
    if (Expected <= 0 || RawSize <= 0 || RawSize > (64 << 20) || Expected > (64 << 20)) continue;
    Raw.resize(static_cast<std::size_t>(RawSize));
    const tmsize_t Got =
        Tiled ? TIFFReadRawTile(Tif, i, Raw.data(), RawSize) : TIFFReadRawStrip(Tif, i, Raw.data(), RawSize);
    if (Got <= 0) continue;
    Out.resize(static_cast<std::size_t>(Expected) + 1);
    z_stream S{};
    if (inflateInit(&S) != Z_OK) continue;
    S.next_in = Raw.data();
    S.avail_in = static_cast<uInt>(Got);
    S.next_out = Out.data();
    S.avail_out = static_cast<uInt>(Out.size());
    inflate(&S, Z_SYNC_FLUSH);
    const bool Longer = S.avail_out == 0;
    inflateEnd(&S);
    if (Longer) return true;
  }
  return false;
}

struct TLibtiff {
  TRGBAImage Image;
  std::uint16_t Compression = 1, Photometric = 0, Bits = 1, Samples = 1, Format = 1, Orientation = 1;
  bool EightBitColorMap = false;
  bool Overlong = false;
};

// True when a strip or tile table of the first directory claims values past the end of the file.
bool TableOutsideFile(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 16 || (Data[0] != 'I' && Data[0] != 'M')) return false;
  const bool Big = Data[0] == 'M';
  const auto Get = [&](std::size_t At, unsigned Bytes) {
    std::uint64_t V = 0;
    for (unsigned i = 0; i < Bytes; ++i)
      V |= std::uint64_t(Data[At + i]) << (8 * (Big ? Bytes - 1 - i : i));
    return V;
  };
  const bool Wide = Get(2, 2) == 43; // BigTIFF
  const unsigned CountBytes = Wide ? 8 : 4, EntryBytes = Wide ? 20 : 12, CountFieldBytes = Wide ? 8 : 2;
  const std::uint64_t First = Wide ? Get(8, 8) : Get(4, 4);
  if (First > Size || Size - First < CountFieldBytes) return false;
  const std::uint64_t Entries = Get(static_cast<std::size_t>(First), CountFieldBytes);
  for (std::uint64_t i = 0; i < Entries; ++i) {
    const std::uint64_t At = First + CountFieldBytes + i * EntryBytes;
    if (At + EntryBytes > Size) break;
    const auto Tag = Get(static_cast<std::size_t>(At), 2);
    if (Tag != 273 && Tag != 279 && Tag != 324 && Tag != 325) continue;
    const auto Type = Get(static_cast<std::size_t>(At + 2), 2);
    const unsigned Unit = Type == 3 ? 2 : Type == 4 ? 4 : Type == 16 ? 8 : 0;
    const std::uint64_t Count = Get(static_cast<std::size_t>(At + 4), CountBytes);
    if (Unit == 0 || Count * Unit <= CountBytes) continue; // values held in the entry
    const std::uint64_t Offset = Get(static_cast<std::size_t>(At + 4 + CountBytes), CountBytes);
    if (Count > Size || Offset > Size || Count * Unit > Size - Offset) return true;
  }
  return false;
}

// True when the layout is one ours decodes: a file libtiff reads cleanly must then load with ours.
bool Plain(const TLibtiff& T) {
  const bool Scheme = T.Compression == 1 || T.Compression == 2 || T.Compression == 3 || T.Compression == 4 ||
                      T.Compression == 5 || T.Compression == 8 || T.Compression == 32946 ||
                      T.Compression == 32773;
  const bool Layout = T.Photometric <= 3 || (T.Photometric == 5 && T.Samples >= 4);
  const bool Depth = T.Bits == 1 || T.Bits == 2 || T.Bits == 4 || T.Bits == 8 || T.Bits == 16;
  return Scheme && Layout && Depth && T.Format == 1 && T.Samples <= 4;
}

// libtiff's RGBA decode of the first image; false when it fails or reports an error.
bool DecodeLibtiff(const std::uint8_t* Data, std::size_t Size, TLibtiff& Result) {
  TMemoryFile File{Data, Size};
  Errors = Warnings = IgnoredTags = FaxDamage = 0;
  TIFFOpenOptions* Options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(Options, OnError, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(Options, OnWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(Options, 64 << 20); // within the fuzz run's malloc limit
  TIFF* Tif = TIFFClientOpenExt("fuzz", "rm", &File, ReadFile, WriteFile, SeekFile, CloseFile, SizeOfFile,
                                MapFile, UnmapFile, Options);
  TIFFOpenOptionsFree(Options);
  if (!Tif) return false;
  bool Ok = false;
  std::uint32_t Width = 0, Height = 0;
  TIFFGetField(Tif, TIFFTAG_IMAGEWIDTH, &Width);
  TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &Height);
  TIFFGetFieldDefaulted(Tif, TIFFTAG_COMPRESSION, &Result.Compression);
  TIFFGetFieldDefaulted(Tif, TIFFTAG_BITSPERSAMPLE, &Result.Bits);
  TIFFGetFieldDefaulted(Tif, TIFFTAG_SAMPLESPERPIXEL, &Result.Samples);
  TIFFGetFieldDefaulted(Tif, TIFFTAG_SAMPLEFORMAT, &Result.Format);
  TIFFGetFieldDefaulted(Tif, TIFFTAG_ORIENTATION, &Result.Orientation);
  if (!TIFFGetField(Tif, TIFFTAG_PHOTOMETRIC, &Result.Photometric)) Result.Photometric = 0xFFFF;
  std::uint16_t *Red = nullptr, *Green = nullptr, *Blue = nullptr;
  if (Result.Photometric == PHOTOMETRIC_PALETTE && Result.Bits <= 16 &&
      TIFFGetField(Tif, TIFFTAG_COLORMAP, &Red, &Green, &Blue)) {
    Result.EightBitColorMap = true;
    for (std::size_t i = 0; i < (std::size_t(1) << Result.Bits); ++i)
      if (Red[i] >= 256 || Green[i] >= 256 || Blue[i] >= 256) Result.EightBitColorMap = false;
  }
  if (Result.Compression == COMPRESSION_ADOBE_DEFLATE || Result.Compression == COMPRESSION_DEFLATE)
    Result.Overlong = OverlongDeflate(Tif);
  const std::uint64_t Pixels = std::uint64_t(Width) * Height;
  if (Errors == 0 && Pixels > 0 && Pixels <= fuzz::DiffMaxPixels) {
    std::vector<std::uint32_t> Raster(Pixels);
    if (TIFFReadRGBAImageOriented(Tif, Width, Height, Raster.data(), ORIENTATION_TOPLEFT, 1) && Errors == 0) {
      Result.Image.Width = static_cast<int>(Width);
      Result.Image.Height = static_cast<int>(Height);
      Result.Image.Pixels.resize(Pixels * 4);
      for (std::size_t p = 0; p < Pixels; ++p) {
        std::uint8_t* D = Result.Image.Pixels.data() + p * 4;
        D[0] = static_cast<std::uint8_t>(TIFFGetR(Raster[p]));
        D[1] = static_cast<std::uint8_t>(TIFFGetG(Raster[p]));
        D[2] = static_cast<std::uint8_t>(TIFFGetB(Raster[p]));
        D[3] = static_cast<std::uint8_t>(TIFFGetA(Raster[p]));
      }
      Ok = true;
    }
  }
  TIFFClose(Tif);
  return Ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace pictoria;
  const std::optional<TRGBAImage> Ours =
      fuzz::DecodeOurs<TTIFFGraphic>(Data, Size, [](const TTIFFGraphic&) {});
  TLibtiff Theirs;
  if (!DecodeLibtiff(Data, Size, Theirs)) return 0;
  if (!Ours) {
    if (Plain(Theirs) && Warnings == 0 && !TableOutsideFile(Data, Size))
      fuzz::Difference("libtiff reads the file without an error or warning, ours refuses it");
    return 0;
  }
  if (Theirs.Orientation != ORIENTATION_TOPLEFT || Theirs.Photometric == 0xFFFF || Theirs.Format != 1 ||
      Theirs.EightBitColorMap || Theirs.Overlong || IgnoredTags > 0 || FaxDamage > 0 ||
      Theirs.Photometric == PHOTOMETRIC_CIELAB || Theirs.Photometric == PHOTOMETRIC_ICCLAB ||
      Theirs.Photometric == PHOTOMETRIC_ITULAB)
    return 0;
  fuzz::TDiffRule Rule;
  Rule.Tolerance = Theirs.Bits == 16 || Theirs.Photometric == PHOTOMETRIC_PALETTE ||
                           Theirs.Photometric == PHOTOMETRIC_SEPARATED
                       ? 1
                       : 0;
  if (Theirs.Photometric == PHOTOMETRIC_YCBCR || Theirs.Compression == COMPRESSION_JPEG) Rule.Tolerance = 3;
  Rule.CompareAlpha = false;
  Rule.SkipPartialAlpha = true;
  fuzz::CompareImages(*Ours, Theirs.Image, Rule);
  return 0;
}
