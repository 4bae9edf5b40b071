#include "platform/Jpeg.h"

#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/GuardedCall.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"
#include "platform/Warnings.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace pictoria {

const TGraphicClass TJPEGImage::Class{"TJPEGImage", &TGraphic::Class, &CreateGraphic<TJPEGImage>,
                                      &TJPEGImage::AcceptsStream};

namespace {

// libjpeg reports fatal errors through error_exit, which must not return. It jumps back to
// RunGuarded (platform/GuardedCall.h); only C frames and trivial locals lie between the two.
struct TJpegError {
  jpeg_error_mgr Pub; // first, so the libjpeg pointer converts back
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
  char Warning[JMSG_LENGTH_MAX]; // the first warning of the load
  int Warnings;
};

void JpegErrorExit(j_common_ptr Info) {
  TJpegError* Err = reinterpret_cast<TJpegError*>(Info->err);
  (*Info->err->format_message)(Info, Err->Message);
  std::longjmp(Err->Jump, 1);
}

void JpegEmitMessage(j_common_ptr Info, int Level) {
  if (Level >= 0) return; // trace messages
  TJpegError* Err = reinterpret_cast<TJpegError*>(Info->err);
  if (Err->Warnings++ == 0) (*Info->err->format_message)(Info, Err->Warning);
  Info->err->num_warnings++;
}

void JpegOutputMessage(j_common_ptr) {}

// The decompressor with its error manager; destroyed with the object whatever happened.
class TJpegDecompressor {
public:
  TJpegDecompressor() {
    std::memset(&Info, 0, sizeof(Info));
    std::memset(&Err, 0, sizeof(Err));
    Info.err = jpeg_std_error(&Err.Pub);
    Err.Pub.error_exit = &JpegErrorExit;
    Err.Pub.emit_message = &JpegEmitMessage;
    Err.Pub.output_message = &JpegOutputMessage;
  }
  ~TJpegDecompressor() { jpeg_destroy_decompress(&Info); }
  TJpegDecompressor(const TJpegDecompressor&) = delete;
  TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;

  // Runs a libjpeg step and raises EInvalidGraphic with libjpeg's text when it fails.
  template <class F> void Run(const F& Step) {
    if (!TryRun(Step)) throw EInvalidGraphic(std::string("JPEG image is not valid: ") + Err.Message + ".");
  }
  template <class F> bool TryRun(const F& Step) { return RunGuarded(Err.Jump, Step); }

  jpeg_decompress_struct Info;
  TJpegError Err;
};

std::uint8_t Mul255(unsigned A, unsigned B) {
  return static_cast<std::uint8_t>((A * B + 127) / 255);
}

// CMYK samples to blue, green, red. Adobe files store the inks inverted.
void ConvertCMYKRow(const std::uint8_t* S, std::uint8_t* D, JDIMENSION Width, bool Inverted) {
  for (JDIMENSION x = 0; x < Width; ++x, S += 4, D += 3) {
    unsigned C = S[0], M = S[1], Y = S[2], K = S[3];
    if (!Inverted) {
      C = 255 - C;
      M = 255 - M;
      Y = 255 - Y;
      K = 255 - K;
    }
    D[0] = Mul255(Y, K);
    D[1] = Mul255(M, K);
    D[2] = Mul255(C, K);
  }
}

// Bytes of the whole-image coefficient buffer libjpeg allocates for a multi-scan file, plus the
// bitmap of BitmapBytesPerPixel; both together may take what a 32-bit bitmap at the pixel limit takes.
void CheckCoefficientMemory(const jpeg_decompress_struct& Info, int BitmapBytesPerPixel, std::uint64_t Width,
                            std::uint64_t Height) {
  std::uint64_t Coefficients = 0;
  for (int c = 0; c < Info.num_components; ++c) {
    const jpeg_component_info& C = Info.comp_info[c];
    auto RoundUp = [](std::uint64_t V, std::uint64_t M) { return M ? (V + M - 1) / M * M : V; };
    Coefficients += RoundUp(C.width_in_blocks, std::uint64_t(C.h_samp_factor)) *
                    RoundUp(C.height_in_blocks, std::uint64_t(C.v_samp_factor)) * sizeof(JBLOCK);
  }
  const std::uint64_t Bitmap = Width * Height * std::uint64_t(BitmapBytesPerPixel);
  const std::uint64_t Budget = MaxPixels() * 4;
  if (Coefficients + Bitmap > Budget)
    throw EInvalidGraphic(Format("Image too large: a progressive JPEG image of %d x %d pixels needs %d bytes "
                                 "of coefficients and %d bytes of bitmap, more than the limit of %d bytes.",
                                 {std::int64_t(Width), std::int64_t(Height), std::int64_t(Coefficients),
                                  std::int64_t(Bitmap), std::int64_t(Budget)}));
}

// The embedded ICC profile (APP2 "ICC_PROFILE" segments, put together by their sequence numbers) and
// the EXIF orientation (APP1 "Exif").
void ReadColorMarkers(const jpeg_decompress_struct& Info, TColorFacts& Facts) {
  static const std::uint8_t IccTag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  std::vector<const jpeg_marker_struct*> Parts(256, nullptr);
  int Total = 0;
  for (const jpeg_marker_struct* M = Info.marker_list; M; M = M->next) {
    if (M->marker == JPEG_APP0 + 2 && M->data_length > 14 && std::memcmp(M->data, IccTag, 12) == 0) {
      const int Sequence = M->data[12];
      if (Total == 0) Total = M->data[13];
      if (Sequence >= 1 && Sequence <= Total && !Parts[Sequence]) Parts[Sequence] = M;
    } else if (M->marker == JPEG_APP0 + 1 && M->data_length > 6 && std::memcmp(M->data, "Exif\0\0", 6) == 0 &&
               Facts.Orientation == 0) {
      Facts.Orientation = ExifOrientation(M->data + 6, M->data_length - 6);
    }
  }
  std::vector<std::uint8_t> Profile;
  for (int i = 1; i <= Total; ++i) {
    if (!Parts[i]) return; // a missing segment leaves no usable profile
    Profile.insert(Profile.end(), Parts[i]->data + 14, Parts[i]->data + Parts[i]->data_length);
  }
  Facts.Profile = std::move(Profile);
}

// The JPEG thumbnail an EXIF block (APP1 "Exif") records in its second directory, or an empty span.
std::span<const std::uint8_t> ExifThumbnail(const jpeg_decompress_struct& Info) {
  for (const jpeg_marker_struct* M = Info.marker_list; M; M = M->next) {
    if (M->marker != JPEG_APP0 + 1 || M->data_length < 14 || std::memcmp(M->data, "Exif\0\0", 6) != 0)
      continue;
    const std::uint8_t* T = M->data + 6;
    const std::size_t Size = M->data_length - 6;
    const bool Big = T[0] == 'M' && T[1] == 'M';
    if (!Big && !(T[0] == 'I' && T[1] == 'I')) return {};
    auto U16 = [&](std::size_t At) -> std::uint32_t {
      return Big ? (T[At] << 8 | T[At + 1]) : (T[At + 1] << 8 | T[At]);
    };
    auto U32 = [&](std::size_t At) -> std::uint32_t {
      return Big ? (U16(At) << 16 | U16(At + 2)) : (U16(At + 2) << 16 | U16(At));
    };
    // The first directory, then the one its link names.
    std::uint64_t Ifd = U32(4);
    if (Ifd + 2 > Size) return {};
    Ifd += 2 + std::uint64_t(U16(static_cast<std::size_t>(Ifd))) * 12;
    if (Ifd + 4 > Size) return {};
    Ifd = U32(static_cast<std::size_t>(Ifd));
    if (Ifd == 0 || Ifd + 2 > Size) return {};
    const std::uint32_t Count = U16(static_cast<std::size_t>(Ifd));
    std::uint64_t Offset = 0, Length = 0;
    for (std::uint32_t i = 0; i < Count; ++i) {
      const std::uint64_t E = Ifd + 2 + std::uint64_t(i) * 12;
      if (E + 12 > Size) return {};
      const std::uint32_t Tag = U16(static_cast<std::size_t>(E)), Type = U16(static_cast<std::size_t>(E + 2));
      const std::uint32_t Value =
          Type == 3 ? U16(static_cast<std::size_t>(E + 8)) : U32(static_cast<std::size_t>(E + 8));
      if (Tag == 0x0201) Offset = Value;
      if (Tag == 0x0202) Length = Value;
    }
    if (Offset == 0 || Length < 4 || Offset + Length > Size) return {};
    return {T + Offset, static_cast<std::size_t>(Length)};
  }
  return {};
}

// Whether every coefficient the output pass uses has all its bits, in a progressive file being read
// scan by scan: the DC coefficient where a component's blocks shrink to one sample, all 64 otherwise.
bool UsedCoefficientsFinal(const jpeg_decompress_struct& Info) {
  if (!Info.coef_bits) return true;
  for (int c = 0; c < Info.num_components; ++c) {
    const int Used = Info.comp_info[c].DCT_scaled_size == 1 ? 1 : DCTSIZE2;
    for (int k = 0; k < Used; ++k)
      if (Info.coef_bits[c][k] != 0) return false;
  }
  return true;
}

} // namespace

bool TJPEGImage::AcceptsStream(TStream& Stream) {
  std::array<std::uint8_t, 3> Head{};
  return Stream.Peek(Head.data(), 3) == 3 && Head[0] == 0xFF && Head[1] == 0xD8 && Head[2] == 0xFF;
}

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TGraphic& Source) {
  if (&Source == this) return;
  if (const auto* J = dynamic_cast<const TJPEGImage*>(&Source)) {
    FBitmap.Assign(J->FBitmap);
    FGrayscale = J->FGrayscale;
    SetTransparent(J->Transparent());
    return;
  }
  TGraphic::Assign(Source);
}

void TJPEGImage::LoadFromStream(TStream& Stream) {
  FBitmap.ReleaseImage();
  ColorFacts() = TColorFacts();
  FGrayscale = false;
  TStreamBytes Bytes(Stream);
  if (Bytes.Data.empty()) throw EInvalidGraphic("JPEG image is not valid: the file is empty.");
  Decode(Bytes.Data.data(), Bytes.Data.size(), 0, 0);
}

void TJPEGImage::Decode(const std::uint8_t* Data, std::size_t Size, int FullWidth, int FullHeight) {
  const bool Main = FullWidth == 0;
  FGrayscale = false;
  TJpegDecompressor J;
  jpeg_decompress_struct& Info = J.Info;
  J.Run([&] { jpeg_create_decompress(&Info); });
  J.Run([&] { jpeg_mem_src(&Info, Data, static_cast<unsigned long>(Size)); });
  if (Main)
    J.Run([&] {
      jpeg_save_markers(&Info, JPEG_APP0 + 1, 0xFFFF);
      jpeg_save_markers(&Info, JPEG_APP0 + 2, 0xFFFF);
    });
  J.Run([&] { jpeg_read_header(&Info, TRUE); });
  if (Main) {
    ReadColorMarkers(Info, ColorFacts());
    FullWidth = static_cast<int>(std::min<JDIMENSION>(Info.image_width, 0x7FFFFFFF));
    FullHeight = static_cast<int>(std::min<JDIMENSION>(Info.image_height, 0x7FFFFFFF));
  }
  const int Wanted = WantedSize();
  // An EXIF thumbnail that holds the pixels asked for is decoded instead of the image; the image's
  // colour facts and orientation stay, as the thumbnail shows the same picture stored the same way.
  if (Main && Wanted > 0 && FullWidth > 0 && FullHeight > 0) {
    const std::span<const std::uint8_t> Thumbnail = ExifThumbnail(Info);
    if (!Thumbnail.empty()) {
      TJpegDecompressor T;
      bool Fits = false;
      if (T.TryRun([&] {
            jpeg_create_decompress(&T.Info);
            jpeg_mem_src(&T.Info, Thumbnail.data(), static_cast<unsigned long>(Thumbnail.size()));
            jpeg_read_header(&T.Info, TRUE);
          }))
        Fits = T.Info.image_width <= Info.image_width && T.Info.image_height <= Info.image_height &&
               ReducedFits(static_cast<int>(T.Info.image_width), static_cast<int>(T.Info.image_height),
                           FullWidth, FullHeight, Wanted);
      if (Fits) {
        try {
          Decode(Thumbnail.data(), Thumbnail.size(), FullWidth, FullHeight);
          return;
        } catch (const EInvalidGraphic&) {
          // A broken thumbnail: the image itself is decoded.
        }
      }
    }
  }

  // The largest reduction libjpeg does in its inverse transform (1/8, 1/4, 1/2) that still fits.
  unsigned Denominator = 1;
  if (Wanted > 0) {
    for (unsigned D : {8u, 4u, 2u}) {
      const std::uint64_t W = (std::uint64_t(Info.image_width) + D - 1) / D;
      const std::uint64_t H = (std::uint64_t(Info.image_height) + D - 1) / D;
      if (W <= 0x7FFFFFFF && H <= 0x7FFFFFFF &&
          ReducedFits(static_cast<int>(W), static_cast<int>(H), FullWidth, FullHeight, Wanted)) {
        Denominator = D;
        break;
      }
    }
  }
  Info.scale_num = 1;
  Info.scale_denom = Denominator;
  const std::uint64_t OutWidth = (std::uint64_t(Info.image_width) + Denominator - 1) / Denominator;
  const std::uint64_t OutHeight = (std::uint64_t(Info.image_height) + Denominator - 1) / Denominator;
  // A reduced decode allocates only the reduced bitmap, but libjpeg still works through every block the
  // file claims (missing data is filled in): the claimed size stays within the limit like any load's.
  CheckPixelLimit(Info.image_width, Info.image_height);
  CheckPixelLimit(static_cast<std::int64_t>(OutWidth), static_cast<std::int64_t>(OutHeight));

  bool CMYK = false;
  switch (Info.jpeg_color_space) {
  case JCS_GRAYSCALE:
    Info.out_color_space = JCS_GRAYSCALE;
    FGrayscale = true;
    break;
  case JCS_YCbCr:
  case JCS_RGB:
    Info.out_color_space = JCS_EXT_BGR;
    break;
  case JCS_CMYK:
  case JCS_YCCK:
    Info.out_color_space = JCS_CMYK;
    CMYK = true;
    break;
  default:
    throw EInvalidGraphic("JPEG images with " + std::to_string(Info.num_components) +
                          " components of an unknown colour space are not supported.");
  }
  // Files of several scans keep every coefficient of the image until the last scan; that buffer is
  // a second full-size image and counts against the pixel limit together with the bitmap.
  bool MultiScan = false;
  J.Run([&] { MultiScan = jpeg_has_multiple_scans(&Info); });
  if (MultiScan) CheckCoefficientMemory(Info, FGrayscale ? 1 : 3, OutWidth, OutHeight);
  // A thumbnail load takes libjpeg's fastest paths: the downscale after it smooths far more than the
  // integer transform or plain upsampling change. Block smoothing stays off, so a progressive file's
  // pixels come from its coefficients alone and match a sequential file's.
  const bool Thumbnail = Wanted > 0;
  if (Thumbnail) {
    Info.dct_method = JDCT_IFAST;
    Info.do_fancy_upsampling = FALSE;
    Info.do_block_smoothing = FALSE;
  }
  // A progressive thumbnail reads the scans only until every coefficient the reduced transform uses
  // is final (at 1/8 a sample is the DC coefficient alone): the later scans are never decoded.
  const bool EarlyScans = Thumbnail && MultiScan && Info.progressive_mode;
  if (EarlyScans) Info.buffered_image = TRUE;
  J.Run([&] { jpeg_start_decompress(&Info); });
  if (EarlyScans)
    J.Run([&] {
      while (!UsedCoefficientsFinal(Info)) {
        const int Status = jpeg_consume_input(&Info);
        if (Status == JPEG_REACHED_EOI || Status == JPEG_SUSPENDED) break;
      }
      jpeg_start_output(&Info, Info.input_scan_number);
    });

  TScopeExit Failure([this] {
    FBitmap.ReleaseImage();
    FGrayscale = false;
  });
  const int Width = static_cast<int>(Info.output_width);
  const int Height = static_cast<int>(Info.output_height);
  if (FGrayscale) {
    FBitmap.SetPixelFormat(pf8bit);
    std::vector<TPaletteEntry> Gray(256);
    for (int i = 0; i < 256; ++i)
      Gray[i] = TPaletteEntry{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    FBitmap.SetPalette(TPalette(std::move(Gray)));
  } else {
    FBitmap.SetPixelFormat(pf24bit);
  }
  FBitmap.SetSize(Width, Height);

  const bool Inverted = Info.saw_Adobe_marker;
  // CMYK with a profile goes through it; the pixels are then the display's already.
  std::unique_ptr<TRowTransform> CMYKProfile;
  if (CMYK && ColorService()) CMYKProfile = ColorService()->CMYKToBGR(ColorFacts(), Inverted);
  if (CMYKProfile) ColorFacts().Converted = true;
  // RGB in a profile is converted band by band, while the rows are in the cache.
  std::unique_ptr<TRowTransform> Display;
  if (!CMYK && !FGrayscale && ColorService()) Display = ColorService()->BGRToDisplay(ColorFacts(), false);
  if (Display) ColorFacts().Converted = true;
  // Bands of rows are decoded here and converted (CMYK to the bitmap's colours, RGB to the display's)
  // as jobs of the worker pool, so with two threads a band converts while the next one decodes. The
  // bands come back in order, so the progress notifications keep their place; with one thread each
  // band is converted before the next one decodes.
  constexpr int BatchRows = 16;
  struct TBand {
    int First = 0;
    int Count = 0;
    std::array<JSAMPROW, BatchRows> Rows{};
  };
  const bool Converted = CMYK || Display;
  const std::size_t Slots = Converted && DecodeThreads() > 1 ? 3 : 1;
  std::vector<TBand> Bands(Slots);
  std::vector<std::uint8_t> CMYKRows;
  if (CMYK) CMYKRows.resize(static_cast<std::size_t>(Width) * 4 * BatchRows * Slots);
  const JDIMENSION RowPixels = Info.output_width;
  // Declared after Failure: its destructor stops the jobs before the bitmap goes.
  TOrderedJobs Work(Slots, [&](std::size_t Job) {
    const TBand& B = Bands[Job % Slots];
    for (int i = 0; i < B.Count; ++i) {
      std::uint8_t* Line = FBitmap.ScanLine(B.First + i);
      if (CMYKProfile)
        CMYKProfile->Convert(B.Rows[i], Line, RowPixels);
      else if (CMYK)
        ConvertCMYKRow(B.Rows[i], Line, RowPixels, Inverted);
      else
        Display->Convert(Line, Line, RowPixels);
    }
  });

  TRect Area{0, 0, Width, Height};
  Progress(this, psStarting, 0, false, Area, "");
  int LastPercent = 0;
  auto Report = [&](int RowsDone) {
    const int Percent = static_cast<int>(static_cast<std::int64_t>(RowsDone) * 100 / Height);
    if (Percent - LastPercent >= 5) {
      LastPercent = Percent;
      Progress(this, psRunning, static_cast<std::uint8_t>(Percent), false, Area, "");
    }
  };
  std::size_t Queued = 0, Taken = 0;
  auto TakeBand = [&] {
    if (const std::exception_ptr Error = Work.Take(Taken)) std::rethrow_exception(Error);
    const TBand& B = Bands[Taken++ % Slots];
    Report(B.First + B.Count);
  };
  while (Info.output_scanline < Info.output_height) {
    if (Queued - Taken == Slots) TakeBand(); // frees the slot of the next band
    TBand& B = Bands[Queued % Slots];
    B.First = static_cast<int>(Info.output_scanline);
    const int Count = std::min(BatchRows, Height - B.First);
    for (int i = 0; i < Count; ++i) {
      B.Rows[i] =
          CMYK ? CMYKRows.data() + (std::size_t(Queued % Slots) * BatchRows + std::size_t(i)) * Width * 4
               : FBitmap.ScanLine(B.First + i);
    }
    JDIMENSION Read = 0;
    J.Run([&] { Read = jpeg_read_scanlines(&Info, B.Rows.data(), static_cast<JDIMENSION>(Count)); });
    if (Read == 0) break; // cannot happen with a memory source, but never loop without progress
    B.Count = static_cast<int>(Read);
    if (Converted) {
      Work.Queue(Queued++);
    } else {
      Report(static_cast<int>(Info.output_scanline));
    }
  }
  while (Taken < Queued)
    TakeBand();
  // Trailing data problems do not spoil the decoded image. Scans left unread stay so: finishing would
  // decode them.
  if (!EarlyScans) (void)J.TryRun([&] { jpeg_finish_decompress(&Info); });
  Progress(this, psEnding, 100, true, Area, "");
  Failure.Dismiss();
  if (J.Err.Warnings > 0) ShowWarning(std::string("JPEG data is corrupt: ") + J.Err.Warning + ".");
}

} // namespace pictoria
