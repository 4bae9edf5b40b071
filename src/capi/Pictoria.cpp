// The C interface of libpictoria over the readers. Every entry point catches every exception; a handle
// keeps its own pixel limit and progress callback, set on this thread only while one of its calls runs.
#include "pictoria/pictoria.h"

#include "capi/Detect.h"
#include "color/ColorProfile.h"
#include "formats/Registration.h"
#include "gif/GIFImage.h"
#include "graphics/DorazadEr.h"
#include "graphics/readers/PhotoCd.h"
#include "graphics/readers/Png.h"
#include "graphics/readers/Tiff.h"
#include "platform/Bitmap.h"
#include "platform/ColorFacts.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#ifndef PICTORIA_VERSION
#define PICTORIA_VERSION "unknown"
#endif

using namespace pictoria;

struct pictoria_image {
  std::uint64_t MaxPixels = DefaultMaxPixels;
  pictoria_progress_fn Progress = nullptr;
  void* ProgressData = nullptr;
  bool Cancelled = false;

  std::string Error;
  // The opened data: a file by name, or bytes the caller keeps.
  bool Open = false;
  std::string Path;
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
  capi::TDetected Format;

  int Count = 0;
  int Selected = 0;
  int Width = 0;
  int Height = 0;
  int BitsPerSample = 0;
  bool HasAlpha = false;
  int DecodedBits = 0; // precision of the last decode's samples
  std::vector<std::pair<std::string, std::string>> Properties;
  // A graphic kept between calls: the GIF animation (all frames come from one load), or a graphic
  // whose class has no header-only parse, loaded to learn its size.
  std::unique_ptr<TGraphic> Kept;
};

namespace {

void InitializeOnce() {
  static std::once_flag Once;
  std::call_once(Once, [] { InitializeGraphicFormats(); });
}

// A stream over the handle's data: the mapped file or the caller's bytes.
std::unique_ptr<TStream> OpenStream(const pictoria_image& H) {
  if (!H.Path.empty()) return std::make_unique<TFileStream>(H.Path);
  return std::make_unique<TMemoryStream>(std::span<const std::uint8_t>(H.Data, H.Size));
}

// Runs Body with the handle's limit in force and turns every exception into a status and a text.
template <typename F> pictoria_status Guarded(pictoria_image* H, F&& Body) {
  if (!H) return PICTORIA_ERROR_ARGUMENT;
  H->Error.clear();
  H->Cancelled = false;
  try {
    InitializeOnce();
    TPixelLimitScope Limit(H->MaxPixels);
    return Body();
  } catch (const EAbort&) {
    H->Error = "Cancelled";
    return PICTORIA_ERROR_CANCELLED;
  } catch (const EFOpenError& E) {
    H->Error = E.Message();
    return PICTORIA_ERROR_OPEN;
  } catch (const Exception& E) {
    H->Error = E.Message().empty() ? E.ClassName() : E.Message();
    return PICTORIA_ERROR_INVALID_IMAGE;
  } catch (const std::bad_alloc&) {
    H->Error = "Out of memory";
    return PICTORIA_ERROR_OUT_OF_MEMORY;
  } catch (const std::exception& E) {
    H->Error = E.what();
    return PICTORIA_ERROR_INVALID_IMAGE;
  } catch (...) {
    H->Error = "Unknown failure";
    return PICTORIA_ERROR_INVALID_IMAGE;
  }
}

pictoria_status Fail(pictoria_image* H, pictoria_status Status, std::string Message) {
  H->Error = std::move(Message);
  return Status;
}

// The handle's progress callback as the graphic's notification; a request to stop raises EAbort.
void ConnectProgress(pictoria_image* H, TGraphic& G) {
  if (!H->Progress) return;
  G.OnProgress = [H](TGraphic*, TProgressStage, std::uint8_t Percent, bool, const TRect&,
                     const std::string& Msg) {
    if (H->Cancelled) return;
    if (H->Progress(H->ProgressData, Percent, Msg.c_str()) != 0) {
      H->Cancelled = true;
      throw EAbort("");
    }
  };
}

// The caller's RGBA16 rows as a reader's wide-row sink: rows of the header's size land in place, and
// each row delivered is noted.
class TCallerWideRows : public TWideRowSink {
public:
  TCallerWideRows(std::uint8_t* Pixels, std::size_t Stride, int Width, int Height)
      : FPixels(Pixels), FStride(Stride), FWidth(std::uint32_t(Width)), FDelivered(std::size_t(Height), 0) {}

  std::uint16_t* WideRowTarget(std::uint32_t Row, std::uint32_t Count) override {
    if (Row >= FDelivered.size() || Count != FWidth) return nullptr;
    std::uint8_t* Target = FPixels + std::size_t(Row) * FStride;
    if (reinterpret_cast<std::uintptr_t>(Target) % alignof(std::uint16_t) != 0) return nullptr;
    FDelivered[Row] = 1;
    return reinterpret_cast<std::uint16_t*>(Target);
  }
  bool AllDelivered() const {
    return std::all_of(FDelivered.begin(), FDelivered.end(), [](std::uint8_t D) { return D != 0; });
  }

private:
  std::uint8_t* FPixels;
  std::size_t FStride;
  std::uint32_t FWidth;
  std::vector<std::uint8_t> FDelivered; // one byte a row: workers may deliver different rows at once
};

// Loads the chosen page or the whole animation into a graphic of the detected class; a reader of
// 16-bit samples also hands its rows to Wide when given.
std::unique_ptr<TGraphic> LoadGraphic(pictoria_image* H, TWideRowSink* Wide = nullptr) {
  std::unique_ptr<TGraphic> G = H->Format.Class->Create();
  if (auto* Paged = dynamic_cast<TTIFFGraphic*>(G.get())) Paged->SetImageIndex(H->Selected);
  auto* Reader = dynamic_cast<TDorazadErGraphic*>(G.get());
  if (Reader) Reader->SetWideRowSink(Wide);
  ConnectProgress(H, *G);
  if (!H->Path.empty()) {
    G->LoadFromFile(H->Path); // some readers look beside the file (the CUT palette)
  } else {
    std::unique_ptr<TStream> Stream = OpenStream(*H);
    G->LoadFromStream(*Stream);
    FinishLoad(*G); // colours to sRGB and the image upright, as a load from a file does
  }
  if (H->Cancelled) throw EAbort("");
  G->OnProgress = nullptr;
  if (Reader) Reader->SetWideRowSink(nullptr);
  return G;
}

// Whether the wide rows a load delivered are the image it shows, once converted to sRGB as the 8-bit
// rows were: every row came, the load was whole, it was not turned, and each wide sample rounds to
// within two of its 8-bit value (one for the rounding, one more where a profile converted 8-bit samples).
bool WideRowsHold(const TCallerWideRows& Wide, const TBitmap& Bitmap, std::uint8_t* Pixels,
                  std::size_t Stride) {
  const TColorFacts& Facts = Bitmap.ColorFacts();
  if (!Wide.AllDelivered() || Bitmap.PartialLoad() || Facts.Orientation > 1) return false;
  ConvertWideRowsToDisplay(Facts, Pixels, Stride, Bitmap.Width(), Bitmap.Height());
  const std::size_t Samples = std::size_t(Bitmap.Width()) * 4;
  std::vector<std::uint8_t> Row(Samples);
  for (int y = 0; y < Bitmap.Height(); ++y) {
    Bitmap.RowToRGBA(y, Row.data());
    const auto* W = reinterpret_cast<const std::uint16_t*>(Pixels + std::size_t(y) * Stride);
    for (std::size_t i = 0; i < Samples; ++i) {
      const int Narrow = (W[i] + 128) / 257;
      if (Narrow > Row[i] + 2 || Narrow + 2 < Row[i]) return false;
    }
  }
  return true;
}

std::string Text(float V) {
  return std::to_string(V);
}

// The header's facts of a reader, as pictoria-decode --info names them.
void FillProperties(pictoria_image* H, const TGraphic& G) {
  auto& P = H->Properties;
  P.clear();
  P.emplace_back("class", G.ClassType().Name);
  P.emplace_back("width", std::to_string(H->Width));
  P.emplace_back("height", std::to_string(H->Height));
  if (const auto* R = dynamic_cast<const TDorazadErGraphic*>(&G)) {
    const TImageProperties& I = R->Properties();
    P.emplace_back("FormatVersion", std::to_string(I.FormatVersion));
    P.emplace_back("ColorLayout", std::to_string(int(I.ColorLayout)));
    P.emplace_back("SampleBits", std::to_string(int(I.SampleBits)));
    P.emplace_back("SampleCount", std::to_string(int(I.SampleCount)));
    P.emplace_back("PixelBits", std::to_string(int(I.PixelBits)));
    P.emplace_back("CompressionKind", std::to_string(int(I.CompressionKind)));
    P.emplace_back("Gamma", Text(I.Gamma));
    P.emplace_back("DpiX", Text(I.DpiX));
    P.emplace_back("DpiY", Text(I.DpiY));
    P.emplace_back("IsInterlaced", I.IsInterlaced ? "true" : "false");
    P.emplace_back("HasAlphaChannel", I.HasAlphaChannel ? "true" : "false");
    P.emplace_back("ImageTotal", std::to_string(int(I.ImageTotal)));
    P.emplace_back("ChannelCount", std::to_string(int(I.ChannelCount)));
  }
}

// Reads the chosen page's header: by the reader's header parse where it has one, else by loading.
pictoria_status ReadHeader(pictoria_image* H) {
  H->Kept.reset();
  std::unique_ptr<TGraphic> G = H->Format.Class->Create();
  auto* Reader = dynamic_cast<TDorazadErGraphic*>(G.get());
  if (Reader && !H->Format.NeedsFile) {
    std::unique_ptr<TStream> Stream = OpenStream(*H);
    // The index of the header a load parses: the page of a paged file, Photo-CD's base resolution.
    const int Index = dynamic_cast<TTIFFGraphic*>(Reader)  ? H->Selected
                      : dynamic_cast<TPCDGraphic*>(Reader) ? TPCDGraphic::BaseIndex
                                                           : 0;
    if (!Reader->ReadProperties(*Stream, Index))
      return Fail(H, PICTORIA_ERROR_INVALID_IMAGE, "The file's header cannot be read");
    const TImageProperties& I = Reader->Properties();
    CheckPixelLimit(I.ImageWidth, I.ImageHeight);
    H->Width = I.ImageWidth;
    H->Height = I.ImageHeight;
    // The load turns the image upright: a quarter turn swaps the sides.
    std::uint8_t Orientation = Reader->ColorFacts().Orientation;
    if (auto* Png = dynamic_cast<TPNGGraphic*>(Reader)) Orientation = Png->ReadOrientation(*Stream);
    const TColorService* Service = ColorService();
    if (Orientation >= 5 && (!Service || Service->ApplyOrientation())) std::swap(H->Width, H->Height);
    H->BitsPerSample = I.SampleBits;
    H->HasAlpha = I.HasAlphaChannel;
    FillProperties(H, *G);
    return PICTORIA_OK;
  }
  // Classes without a header parse (and CUT, whose palette lies beside it) are loaded whole once.
  H->Kept = LoadGraphic(H);
  H->Width = H->Kept->Width();
  H->Height = H->Kept->Height();
  H->BitsPerSample = 8;
  H->HasAlpha = H->Kept->Transparent();
  if (Reader) {
    H->BitsPerSample = static_cast<TDorazadErGraphic&>(*H->Kept).Properties().SampleBits;
    H->HasAlpha = static_cast<TDorazadErGraphic&>(*H->Kept).Properties().HasAlphaChannel;
  }
  if (auto* Gif = dynamic_cast<TGIFImage*>(H->Kept.get())) {
    H->Count = std::max(1, Gif->FrameCount());
    H->HasAlpha = true;
  }
  FillProperties(H, *H->Kept);
  return PICTORIA_OK;
}

pictoria_status OpenCommon(pictoria_image* H, const std::string& NameHint) {
  std::unique_ptr<TStream> Stream = OpenStream(*H);
  H->Format = capi::DetectFormat(*Stream, NameHint, !H->Path.empty());
  if (!H->Format.Class) {
    H->Path.clear();
    H->Data = nullptr;
    return Fail(H, PICTORIA_ERROR_UNKNOWN_FORMAT, "Unknown image format");
  }
  H->Open = true;
  H->Count = 1;
  H->Selected = 0;
  const std::unique_ptr<TGraphic> Probe = H->Format.Class->Create();
  if (auto* Paged = dynamic_cast<TTIFFGraphic*>(Probe.get())) {
    Stream->Seek(0, soBeginning);
    H->Count = std::max(1, Paged->CountImages(*Stream));
  }
  const pictoria_status Status = ReadHeader(H);
  if (Status != PICTORIA_OK) H->Open = false;
  return Status;
}

void Close(pictoria_image* H) {
  H->Open = false;
  H->Path.clear();
  H->Data = nullptr;
  H->Size = 0;
  H->Format = {};
  H->Count = H->Selected = H->Width = H->Height = H->BitsPerSample = 0;
  H->HasAlpha = false;
  H->DecodedBits = 0;
  H->Properties.clear();
  H->Kept.reset();
}

const char* Str(const std::string& S) {
  return S.c_str();
}

// Writes the decoded RGBA8 row Source of Width pixels into Dest as Format.
void StoreRow(const std::uint8_t* Source, int Width, pictoria_pixel_format Format, void* Dest) {
  if (Format == PICTORIA_RGBA8) {
    if (Source != Dest) std::memcpy(Dest, Source, std::size_t(Width) * 4);
    return;
  }
  auto* Out = static_cast<std::uint16_t*>(Dest);
  for (std::size_t i = 0; i < std::size_t(Width) * 4; ++i)
    Out[i] = static_cast<std::uint16_t>(Source[i] * 257);
}

pictoria_status DecodeInto(pictoria_image* H, pictoria_pixel_format Format, std::uint8_t* Pixels,
                           std::size_t Stride, bool Allocate, void** Allocated,
                           std::size_t* AllocatedStride) {
  H->DecodedBits = 0;
  std::unique_ptr<std::uint8_t, decltype(&std::free)> Owned(nullptr, &std::free);
  std::unique_ptr<TGraphic> Loaded;
  TGraphic* G = H->Kept.get();
  if (!G) {
    // 16-bit rows are taken from a reader of 16-bit samples straight into the result.
    std::unique_ptr<TCallerWideRows> Wide;
    if (Format == PICTORIA_RGBA16 && H->BitsPerSample == 16 && H->Width > 0 && H->Height > 0) {
      if (Allocate) {
        Stride = std::size_t(H->Width) * 8;
        Owned.reset(static_cast<std::uint8_t*>(std::malloc(Stride * std::size_t(H->Height))));
        if (!Owned) throw std::bad_alloc();
        Pixels = Owned.get();
      }
      Wide = std::make_unique<TCallerWideRows>(Pixels, Stride, H->Width, H->Height);
    }
    Loaded = LoadGraphic(H, Wide.get());
    G = Loaded.get();
    const auto* Bitmap = dynamic_cast<const TBitmap*>(G);
    if (Wide && Bitmap && Bitmap->Width() == H->Width && Bitmap->Height() == H->Height &&
        WideRowsHold(*Wide, *Bitmap, Pixels, Stride)) {
      H->DecodedBits = 16;
      if (Allocate) *Allocated = Owned.release(), *AllocatedStride = Stride;
      return PICTORIA_OK;
    }
  }
  // The rows to copy: a bitmap is read row by row; an animation frame is drawn on its screen first.
  TRGBAImage Whole;
  int Width = G->Width(), Height = G->Height();
  const auto* Bitmap = dynamic_cast<const TBitmap*>(G);
  if (auto* Gif = dynamic_cast<TGIFImage*>(G)) {
    ConnectProgress(H, *Gif);
    if (H->Selected >= Gif->FrameCount())
      return Fail(H, PICTORIA_ERROR_ARGUMENT, "The animation has no frame " + std::to_string(H->Selected));
    Whole = Gif->RenderFrameOnScreen(H->Selected);
    Gif->OnProgress = nullptr;
    if (H->Cancelled) throw EAbort("");
    Width = Whole.Width, Height = Whole.Height;
    Bitmap = nullptr;
  } else if (!Bitmap) {
    Whole = G->ToRGBA();
    Width = Whole.Width, Height = Whole.Height;
  }
  const bool Resized = Width != H->Width || Height != H->Height;
  if (Resized) {
    H->Width = Width, H->Height = Height;
    if (!Allocate)
      return Fail(H, PICTORIA_ERROR_INVALID_IMAGE, "The decoded image differs in size from its header");
  }
  const std::size_t RowBytes = std::size_t(Width) * (Format == PICTORIA_RGBA8 ? 4 : 8);
  // Rows allocated for a wide decode are reused when the image kept its size.
  if (Allocate && (!Owned || Resized || Stride != RowBytes)) {
    Stride = RowBytes;
    Owned.reset(
        static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(1, Stride * std::size_t(Height)))));
    if (!Owned) throw std::bad_alloc();
    Pixels = Owned.get();
  }
  std::vector<std::uint8_t> Row(Format == PICTORIA_RGBA8 ? 0 : std::size_t(Width) * 4);
  for (int y = 0; y < Height; ++y) {
    std::uint8_t* Dest = Pixels + std::size_t(y) * Stride;
    const std::uint8_t* Source;
    if (Bitmap) {
      std::uint8_t* Target = Format == PICTORIA_RGBA8 ? Dest : Row.data();
      Bitmap->RowToRGBA(y, Target);
      Source = Target;
    } else {
      Source = Whole.Pixels.data() + std::size_t(y) * std::size_t(Width) * 4;
    }
    StoreRow(Source, Width, Format, Dest);
  }
  H->DecodedBits = 8;
  if (Allocate) *Allocated = Owned.release(), *AllocatedStride = Stride;
  return PICTORIA_OK;
}

} // namespace

extern "C" {

const char* pictoria_version(void) {
  return PICTORIA_VERSION;
}

const char* pictoria_detect(const void* data, size_t size, const char* name_hint) {
  if (!data && size) return nullptr;
  try {
    InitializeOnce();
    static const std::uint8_t Empty = 0;
    TMemoryStream Stream(
        std::span<const std::uint8_t>(data ? static_cast<const std::uint8_t*>(data) : &Empty, size));
    const capi::TDetected Found = capi::DetectFormat(Stream, name_hint ? name_hint : "", false);
    return Found.Class ? Found.Name : nullptr;
  } catch (...) {
    return nullptr;
  }
}

pictoria_image* pictoria_new(void) {
  return new (std::nothrow) pictoria_image;
}

void pictoria_free(pictoria_image* image) {
  delete image;
}

void pictoria_set_max_pixels(pictoria_image* image, std::uint64_t max_pixels) {
  if (image) image->MaxPixels = max_pixels;
}

void pictoria_set_progress(pictoria_image* image, pictoria_progress_fn callback, void* user_data) {
  if (!image) return;
  image->Progress = callback;
  image->ProgressData = user_data;
}

pictoria_status pictoria_open_file(pictoria_image* image, const char* path) {
  if (image) Close(image);
  if (!path) return image ? Fail(image, PICTORIA_ERROR_ARGUMENT, "No file name") : PICTORIA_ERROR_ARGUMENT;
  return Guarded(image, [&] {
    image->Path = path;
    if (image->Path.empty()) return Fail(image, PICTORIA_ERROR_ARGUMENT, "No file name");
    return OpenCommon(image, image->Path);
  });
}

pictoria_status pictoria_open_memory(pictoria_image* image, const void* data, size_t size,
                                     const char* name_hint) {
  if (image) Close(image);
  if (!data && size) return image ? Fail(image, PICTORIA_ERROR_ARGUMENT, "No data") : PICTORIA_ERROR_ARGUMENT;
  return Guarded(image, [&] {
    static const std::uint8_t Empty = 0;
    image->Data = data ? static_cast<const std::uint8_t*>(data) : &Empty;
    image->Size = size;
    return OpenCommon(image, name_hint ? name_hint : "");
  });
}

const char* pictoria_error_message(const pictoria_image* image) {
  return image ? Str(image->Error) : "No image handle";
}

const char* pictoria_format(const pictoria_image* image) {
  return image && image->Open ? image->Format.Name : "";
}

const char* pictoria_format_description(const pictoria_image* image) {
  return image && image->Open ? image->Format.Description : "";
}

int pictoria_image_count(pictoria_image* image) {
  return image && image->Open ? image->Count : 0;
}

pictoria_status pictoria_select_image(pictoria_image* image, int index) {
  if (!image) return PICTORIA_ERROR_ARGUMENT;
  if (!image->Open) return Fail(image, PICTORIA_ERROR_NOT_OPEN, "Nothing is open");
  if (index < 0 || index >= image->Count)
    return Fail(image, PICTORIA_ERROR_ARGUMENT,
                "No page or frame " + std::to_string(index) + "; the file has " +
                    std::to_string(image->Count));
  if (index == image->Selected) return PICTORIA_OK;
  // Frames of an animation share the kept load; a page is a header of its own.
  if (dynamic_cast<TGIFImage*>(image->Kept.get())) {
    image->Selected = index;
    return PICTORIA_OK;
  }
  const int Previous = image->Selected;
  return Guarded(image, [&] {
    image->Selected = index;
    const pictoria_status Status = ReadHeader(image);
    if (Status != PICTORIA_OK) image->Selected = Previous;
    return Status;
  });
}

int pictoria_selected_image(const pictoria_image* image) {
  return image ? image->Selected : 0;
}

int pictoria_width(const pictoria_image* image) {
  return image && image->Open ? image->Width : 0;
}

int pictoria_height(const pictoria_image* image) {
  return image && image->Open ? image->Height : 0;
}

int pictoria_bits_per_sample(const pictoria_image* image) {
  return image && image->Open ? image->BitsPerSample : 0;
}

int pictoria_decoded_bits(const pictoria_image* image) {
  return image && image->Open ? image->DecodedBits : 0;
}

int pictoria_has_alpha(const pictoria_image* image) {
  return image && image->Open && image->HasAlpha ? 1 : 0;
}

int pictoria_property_count(const pictoria_image* image) {
  return image && image->Open ? static_cast<int>(image->Properties.size()) : 0;
}

const char* pictoria_property_name(const pictoria_image* image, int index) {
  if (index < 0 || index >= pictoria_property_count(image)) return nullptr;
  return Str(image->Properties[std::size_t(index)].first);
}

const char* pictoria_property_value(const pictoria_image* image, int index) {
  if (index < 0 || index >= pictoria_property_count(image)) return nullptr;
  return Str(image->Properties[std::size_t(index)].second);
}

const char* pictoria_property(const pictoria_image* image, const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < pictoria_property_count(image); ++i)
    if (image->Properties[std::size_t(i)].first == name) return Str(image->Properties[std::size_t(i)].second);
  return nullptr;
}

size_t pictoria_row_bytes(const pictoria_image* image, pictoria_pixel_format format) {
  if (!image || !image->Open || (format != PICTORIA_RGBA8 && format != PICTORIA_RGBA16)) return 0;
  return std::size_t(image->Width) * (format == PICTORIA_RGBA8 ? 4 : 8);
}

pictoria_status pictoria_decode(pictoria_image* image, pictoria_pixel_format format, void* pixels,
                                size_t stride) {
  if (!image) return PICTORIA_ERROR_ARGUMENT;
  if (!image->Open) return Fail(image, PICTORIA_ERROR_NOT_OPEN, "Nothing is open");
  if (format != PICTORIA_RGBA8 && format != PICTORIA_RGBA16)
    return Fail(image, PICTORIA_ERROR_ARGUMENT, "Unknown pixel format");
  if (!pixels || stride < pictoria_row_bytes(image, format))
    return Fail(image, PICTORIA_ERROR_ARGUMENT, "The rows are missing or too short");
  return Guarded(image, [&] {
    return DecodeInto(image, format, static_cast<std::uint8_t*>(pixels), stride, false, nullptr, nullptr);
  });
}

pictoria_status pictoria_decode_alloc(pictoria_image* image, pictoria_pixel_format format, void** pixels,
                                      size_t* stride) {
  if (pixels) *pixels = nullptr;
  if (stride) *stride = 0;
  if (!image) return PICTORIA_ERROR_ARGUMENT;
  if (!image->Open) return Fail(image, PICTORIA_ERROR_NOT_OPEN, "Nothing is open");
  if (format != PICTORIA_RGBA8 && format != PICTORIA_RGBA16)
    return Fail(image, PICTORIA_ERROR_ARGUMENT, "Unknown pixel format");
  if (!pixels || !stride) return Fail(image, PICTORIA_ERROR_ARGUMENT, "No place for the result");
  return Guarded(image, [&] { return DecodeInto(image, format, nullptr, 0, true, pixels, stride); });
}

void pictoria_free_pixels(void* pixels) {
  std::free(pixels);
}

} // extern "C"
