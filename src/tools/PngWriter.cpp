#include "tools/PngWriter.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace pictoria::tool {

namespace {

// libpng reports errors by calling back and never returning; the callback keeps the message and jumps
// back to WriteRows. WriteRows holds no object with a destructor, so the jump skips no clean-up.
struct TPngError {
  char Message[256] = {};
};

[[noreturn]] void OnPngError(png_structp Png, png_const_charp Message) {
  auto* Error = static_cast<TPngError*>(png_get_error_ptr(Png));
  std::snprintf(Error->Message, sizeof Error->Message, "%s", Message);
  png_longjmp(Png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Writes the PNG stream to File; false with Error filled when libpng fails.
bool WriteRows(std::FILE* File, const TRGBAImage& Image, bool Alpha, const std::vector<std::uint8_t>* Profile,
               bool Fast, TPngError& Error) {
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &Error, OnPngError, OnPngWarning);
  if (!Png) {
    std::snprintf(Error.Message, sizeof Error.Message, "out of memory");
    return false;
  }
  png_infop Info = png_create_info_struct(Png);
  if (!Info || setjmp(png_jmpbuf(Png))) {
    if (!Info) std::snprintf(Error.Message, sizeof Error.Message, "out of memory");
    png_destroy_write_struct(&Png, &Info);
    return false;
  }
  png_init_io(Png, File);
  // A thumbnail is small and written once: the fastest deflate level and one filter, no search.
  if (Fast) {
    png_set_compression_level(Png, 1);
    png_set_filter(Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  }
  png_set_IHDR(Png, Info, static_cast<png_uint_32>(Image.Width), static_cast<png_uint_32>(Image.Height), 8,
               Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (Profile && !Profile->empty())
    png_set_iCCP(Png, Info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, Profile->data(),
                 static_cast<png_uint_32>(Profile->size()));
  png_write_info(Png, Info);
  // RGB files take the RGBA rows as they are: libpng drops the fourth byte of each pixel.
  if (!Alpha) png_set_filler(Png, 0, PNG_FILLER_AFTER);
  const std::size_t RowBytes = static_cast<std::size_t>(Image.Width) * 4;
  for (int y = 0; y < Image.Height; ++y)
    png_write_row(Png, Image.Pixels.data() + static_cast<std::size_t>(y) * RowBytes);
  png_write_end(Png, Info);
  png_destroy_write_struct(&Png, &Info);
  return true;
}

} // namespace

bool HasTransparency(const TRGBAImage& Image) {
  for (std::size_t i = 3; i < Image.Pixels.size(); i += 4)
    if (Image.Pixels[i] != 255) return true;
  return false;
}

std::string WritePng(const std::string& Path, const TRGBAImage& Image,
                     const std::vector<std::uint8_t>* Profile, bool Fast) {
  if (Image.Width <= 0 || Image.Height <= 0 ||
      Image.Pixels.size() !=
          static_cast<std::size_t>(Image.Width) * static_cast<std::size_t>(Image.Height) * 4)
    return "the image has no pixels to write";
  // The reason of the last failed call; a failure that set no errno would otherwise read "Success".
  auto Reason = [] { return errno != 0 ? std::string(std::strerror(errno)) : std::string("write error"); };
  errno = 0;
  std::FILE* File = std::fopen(Path.c_str(), "wb");
  if (!File) return Reason();
  TPngError Error;
  bool Written = WriteRows(File, Image, HasTransparency(Image), Profile, Fast, Error);
  errno = 0;
  bool Flushed = std::fflush(File) == 0 && !std::ferror(File);
  std::string Message = Written ? (Flushed ? "" : Reason()) : Error.Message;
  errno = 0;
  if (std::fclose(File) != 0 && Message.empty()) Message = Reason();
  if (!Message.empty()) std::remove(Path.c_str());
  return Message;
}

} // namespace pictoria::tool
