#pragma once
// Helpers shared by the tests: files, the reference corpus and PAM images.
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/Streams.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pictoria::test {

std::vector<std::uint8_t> ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::vector<std::uint8_t>& Bytes);

// Little-endian 16- and 32-bit values written into B at At.
void Put16LE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V);
void Put32LE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V);

// The corpus folder (PICTORIA_CORPUS env var, else the build-time path), or "" when it is absent.
std::string CorpusDir();
// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir();

// Reads a PAM (P7, RGB_ALPHA, MAXVAL 255) file, or nothing when it is not one.
std::optional<TRGBAImage> ReadPAM(const std::string& Path);
// The largest difference between two samples at the same place, 256 when the sizes differ.
int MaxSampleDifference(const TRGBAImage& A, const TRGBAImage& B);
// The four RGBA samples of the pixel at X, Y.
std::vector<std::uint8_t> RGBAPixel(const TRGBAImage& Image, int X, int Y);

// Loads Graphic from File through a memory stream.
void LoadFromBytes(TGraphic& Graphic, std::span<const std::uint8_t> File);

// The text of the TError that loading File into a fresh TGraphicType raises, or "no error".
template <class TGraphicType, class TError = Exception>
std::string LoadError(std::span<const std::uint8_t> File) {
  TGraphicType Graphic;
  try {
    LoadFromBytes(Graphic, File);
  } catch (const TError& E) {
    return E.what();
  }
  return "no error";
}

// The pixel data of row Y (without padding) of a graphic or bitmap.
template <class TBitmapType> std::vector<std::uint8_t> RowBytes(const TBitmapType& Bitmap, int Y) {
  const std::uint8_t* Line = Bitmap.ScanLine(Y);
  return std::vector<std::uint8_t>(Line, Line + Bitmap.RowDataBytes());
}

// A stream over bytes that hides its memory, so readers take their buffered path.
class TUnmappedStream : public TStream {
public:
  explicit TUnmappedStream(const std::vector<std::uint8_t>& Bytes) : FInner(Bytes) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override { return FInner.Read(Buffer, Count); }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override { return FInner.Seek(Offset, Origin); }
  std::int64_t Size() const override { return FInner.Size(); }

private:
  TMemoryStream FInner;
};

// One progress notification, without its rectangle.
struct TNotification {
  TProgressStage Stage;
  int Percent;
  bool Redraw;
  std::string Message;
  bool operator==(const TNotification&) const = default;
};

// Records the progress notifications of a graphic from its construction on: as TNotification values
// and as "<stage> <percent> <r|-> <rectangle top> <message>" lines.
class TNotificationRecorder {
public:
  explicit TNotificationRecorder(TGraphic& Graphic);
  TNotificationRecorder(const TNotificationRecorder&) = delete;
  TNotificationRecorder& operator=(const TNotificationRecorder&) = delete;

  std::vector<TNotification> Events;
  std::vector<std::string> Lines;
};

} // namespace pictoria::test
