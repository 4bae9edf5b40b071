// library-floor FILE: decodes a PNG, JPEG or TIFF file with libpng, libjpeg-turbo or libtiff called
// directly, into one huge-page buffer as pictoria-decode's bitmaps are (TPixelBuffer), in the layout
// closest to ours: BGR(A) bytes for PNG and JPEG, 16-bit samples cut to 8, palette indices and bilevel
// rows as stored. An uncompressed Targa, SGI, binary portable map or BMP file is copied whole into
// such a buffer: the least any reader of it does. bench/compare times it as the floor.
// The libraries are peers for measuring only; the product never links them this way.
// Exit 0 when decoded, 1 when a library fails, 2 for files of other kinds or layouts.
#include "platform/PixelBuffer.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace {

using pictoria::TPixelBuffer;

constexpr int Other = 2;

bool EndsWith(const std::string& Name, const char* Suffix) {
  const std::size_t N = std::strlen(Suffix);
  if (Name.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (std::tolower(static_cast<unsigned char>(Name[Name.size() - N + i])) != Suffix[i]) return false;
  return true;
}

int DecodePng(const char* Path) {
  std::FILE* F = std::fopen(Path, "rb");
  if (!F) return 1;
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = png_create_info_struct(Png);
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_read_struct(&Png, &Info, nullptr);
    std::fclose(F);
    return 1;
  }
  png_init_io(Png, F);
  png_read_info(Png, Info);
  png_set_strip_16(Png);
  png_set_packing(Png);
  png_set_bgr(Png);
  const int Passes = png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  const png_uint_32 Height = png_get_image_height(Png, Info);
  const std::size_t Stride = (png_get_rowbytes(Png, Info) + 3) & ~std::size_t(3);
  TPixelBuffer Pixels(Stride * Height);
  for (int Pass = 0; Pass < Passes; ++Pass)
    for (png_uint_32 y = 0; y < Height; ++y)
      png_read_row(Png, Pixels.data() + y * Stride, nullptr);
  png_read_end(Png, nullptr);
  png_destroy_read_struct(&Png, &Info, nullptr);
  std::fclose(F);
  return 0;
}

struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

int DecodeJpeg(const char* Path) {
  std::FILE* F = std::fopen(Path, "rb");
  if (!F) return 1;
  jpeg_decompress_struct Info{};
  TJpegError Error{};
  Info.err = jpeg_std_error(&Error.Manager);
  Error.Manager.error_exit = [](j_common_ptr C) {
    std::longjmp(reinterpret_cast<TJpegError*>(C->err)->Jump, 1);
  };
  if (setjmp(Error.Jump)) {
    jpeg_destroy_decompress(&Info);
    std::fclose(F);
    return 1;
  }
  jpeg_create_decompress(&Info);
  jpeg_stdio_src(&Info, F);
  jpeg_read_header(&Info, TRUE);
  if (Info.num_components == 3) Info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&Info);
  const std::size_t Stride = (std::size_t(Info.output_width) * Info.output_components + 3) & ~std::size_t(3);
  TPixelBuffer Pixels(Stride * Info.output_height);
  while (Info.output_scanline < Info.output_height) {
    JSAMPROW Row = Pixels.data() + std::size_t(Info.output_scanline) * Stride;
    jpeg_read_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_decompress(&Info);
  jpeg_destroy_decompress(&Info);
  std::fclose(F);
  return 0;
}

// Strips of interleaved samples, each decoded where its rows go (libtiff undoes the predictor and,
// for JPEG, gives RGB). Tiled and planar files are left to the other tools.
int DecodeTiff(const char* Path) {
  TIFFSetWarningHandler(nullptr);
  TIFF* Tif = TIFFOpen(Path, "r");
  if (!Tif) return 1;
  std::uint16_t Planar = PLANARCONFIG_CONTIG, Compression = COMPRESSION_NONE, Photometric = 0;
  TIFFGetFieldDefaulted(Tif, TIFFTAG_PLANARCONFIG, &Planar);
  TIFFGetFieldDefaulted(Tif, TIFFTAG_COMPRESSION, &Compression);
  TIFFGetField(Tif, TIFFTAG_PHOTOMETRIC, &Photometric);
  if (TIFFIsTiled(Tif) || Planar != PLANARCONFIG_CONTIG) {
    TIFFClose(Tif);
    return Other;
  }
  if (Compression == COMPRESSION_JPEG && Photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(Tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  std::uint32_t Height = 0, RowsPerStrip = 0;
  TIFFGetField(Tif, TIFFTAG_IMAGELENGTH, &Height);
  TIFFGetFieldDefaulted(Tif, TIFFTAG_ROWSPERSTRIP, &RowsPerStrip);
  RowsPerStrip = std::min(RowsPerStrip, Height);
  const std::size_t RowBytes = static_cast<std::size_t>(TIFFScanlineSize64(Tif));
  // A strip is decoded into its rows of the buffer, which has room for a whole last strip.
  const std::size_t Strips = TIFFNumberOfStrips(Tif);
  TPixelBuffer Pixels(RowBytes * Strips * RowsPerStrip);
  int Result = 0;
  for (std::size_t s = 0; s < Strips && Result == 0; ++s)
    if (TIFFReadEncodedStrip(Tif, static_cast<std::uint32_t>(s), Pixels.data() + s * RowsPerStrip * RowBytes,
                             static_cast<tmsize_t>(RowsPerStrip * RowBytes)) < 0)
      Result = 1;
  TIFFClose(Tif);
  return Result;
}

// True for the uncompressed variants of the simple formats, from a byte or two of their headers.
bool Uncompressed(const std::string& Name, const std::uint8_t* Data, std::size_t Size) {
  if (Size < 32) return false;
  if (EndsWith(Name, ".tga")) return Data[2] == 2 || Data[2] == 3; // true colour or gray, not RLE
  if (EndsWith(Name, ".sgi")) return Data[2] == 0;                 // verbatim
  if (EndsWith(Name, ".ppm") || EndsWith(Name, ".pgm"))
    return Data[0] == 'P' && (Data[1] == '5' || Data[1] == '6');
  if (EndsWith(Name, ".bmp")) return Data[30] == 0 && Data[31] == 0; // BI_RGB
  return false;
}

int CopyUncompressed(const std::string& Name) {
  const int Fd = open(Name.c_str(), O_RDONLY);
  if (Fd < 0) return 1;
  struct stat St {};
  if (fstat(Fd, &St) != 0 || St.st_size == 0) return 1;
  const auto Size = static_cast<std::size_t>(St.st_size);
  void* Map = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, Fd, 0);
  close(Fd);
  if (Map == MAP_FAILED) return 1;
  const auto* Data = static_cast<const std::uint8_t*>(Map);
  if (!Uncompressed(Name, Data, Size)) return Other;
  TPixelBuffer Pixels(Size);
  std::memcpy(Pixels.data(), Data, Size);
  munmap(Map, Size);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: library-floor FILE\n");
    return Other;
  }
  const std::string Name = argv[1];
  if (EndsWith(Name, ".png")) return DecodePng(argv[1]);
  if (EndsWith(Name, ".jpg") || EndsWith(Name, ".jpeg")) return DecodeJpeg(argv[1]);
  if (EndsWith(Name, ".tif") || EndsWith(Name, ".tiff")) return DecodeTiff(argv[1]);
  return CopyUncompressed(Name);
}
