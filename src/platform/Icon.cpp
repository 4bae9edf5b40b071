#include "platform/Icon.h"

#include "platform/BitmapFile.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Picture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

namespace pictoria {

const TGraphicClass TIcon::Class{"TIcon", &TGraphic::Class, &CreateGraphic<TIcon>, &TIcon::AcceptsStream};

namespace {

constexpr std::size_t DirectoryHeaderSize = 6;
constexpr std::size_t DirectoryEntrySize = 16;
constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A directory header: reserved word 0, then type 1 (icon) or 2 (cursor).
bool IsIconDirectory(std::span<const std::uint8_t> D) {
  return LoadLE16(&D[0]) == 0 && (LoadLE16(&D[2]) == 1 || LoadLE16(&D[2]) == 2);
}

bool IsPng(std::span<const std::uint8_t> D) {
  return D.size() >= sizeof(PngSignature) && std::memcmp(D.data(), PngSignature, sizeof(PngSignature)) == 0;
}

struct TIconEntry {
  int Index = 0;
  std::span<const std::uint8_t> Data;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  int Bits = 0;
};

// Size and depth of an entry, from its image header where that can be read (directory values are
// often wrong), else from the directory.
void MeasureEntry(TIconEntry& E, std::span<const std::uint8_t> Directory) {
  E.Width = Directory[0] ? Directory[0] : 256;
  E.Height = Directory[1] ? Directory[1] : 256;
  E.Bits = LoadLE16(&Directory[6]);
  if (IsPng(E.Data) && E.Data.size() >= 26) {
    // PNG sizes stop at 2^31 - 1; clamping keeps the area product in range.
    E.Width = std::min<std::uint32_t>(LoadBE32(&E.Data[16]), 0x7FFFFFFF);
    E.Height = std::min<std::uint32_t>(LoadBE32(&E.Data[20]), 0x7FFFFFFF);
    static constexpr int Channels[7] = {1, 0, 3, 1, 2, 0, 4};
    int ColorType = E.Data[25];
    E.Bits = E.Data[24] * (ColorType <= 6 ? Channels[ColorType] : 0);
    return;
  }
  int W, H, B;
  if (PeekIconBitmap(E.Data, W, H, B)) {
    E.Width = W;
    E.Height = H;
    E.Bits = B;
  }
}

void DecodePngEntry(std::span<const std::uint8_t> Data, TBitmap& Bitmap) {
  // The PNG reader lives above the platform layer; it is found through the picture's registry.
  const TGraphicClass* Png = TPicture::FindGraphicClass("png");
  if (!Png || !Png->Create)
    throw EInvalidGraphic("Icon image is PNG compressed, but no PNG reader is registered.");
  std::unique_ptr<TGraphic> Reader = Png->Create();
  TMemoryStream Stream(Data);
  Reader->LoadFromStream(Stream);
  // A bitmap result is widened to blue, green, red and alpha where it lies and taken over, not copied.
  if (auto* Decoded = dynamic_cast<TBitmap*>(Reader.get())) {
    Decoded->WidenTo32Bit();
    Bitmap.TakeImage(*Decoded);
    return;
  }
  // A reader that is no bitmap gives its image whole.
  TRGBAImage Whole = Reader->ToRGBA();
  const int W = Whole.Width, H = Whole.Height;
  Bitmap.ReleaseImage();
  Bitmap.SetPixelFormat(pf32bit);
  Bitmap.SetSize(W, H);
  for (int y = 0; y < H; ++y)
    RGBAToBGRA(Whole.Pixels.data() + static_cast<std::size_t>(y) * W * 4, Bitmap.ScanLine(y),
               static_cast<std::size_t>(W));
}

void DecodeBitmapEntry(std::span<const std::uint8_t> Data, TBitmap& Bitmap) {
  TIconBitmapInfo Info = DecodeIconBitmap(Bitmap, Data);
  if (!Info.HasAlpha) {
    // Transparency from the AND mask: a set bit is a transparent pixel. Rows run bottom-up like
    // the image; rows the file lacks stay opaque.
    const int W = Bitmap.Width(), H = Bitmap.Height();
    const std::size_t Stride = ((static_cast<std::size_t>(W) + 31) / 32) * 4;
    for (int Row = 0; Row < H; ++Row) {
      std::size_t Offset = Info.MaskOffset + static_cast<std::size_t>(Row) * Stride;
      bool Present = Offset < Data.size() && Data.size() - Offset >= Stride;
      std::uint8_t* P = Bitmap.ScanLine(H - 1 - Row);
      for (int x = 0; x < W; ++x)
        P[4 * x + 3] = (Present && ((Data[Offset + (x >> 3)] >> (7 - (x & 7))) & 1)) ? 0 : 255;
    }
  }
}

} // namespace

bool TIcon::AcceptsStream(TStream& Stream) {
  std::array<std::uint8_t, DirectoryHeaderSize> Head{};
  return Stream.Peek(Head.data(), Head.size()) == std::int64_t(Head.size()) && IsIconDirectory(Head) &&
         LoadLE16(&Head[4]) > 0;
}

TIcon::TIcon() = default;
TIcon::~TIcon() = default;

void TIcon::Assign(const TGraphic& Source) {
  if (&Source == this) return;
  if (const auto* I = dynamic_cast<const TIcon*>(&Source)) {
    FBitmap.Assign(I->FBitmap);
    FImageCount = I->FImageCount;
    FImageIndex = I->FImageIndex;
    SetTransparent(I->Transparent());
    return;
  }
  TGraphic::Assign(Source);
}

void TIcon::LoadFromStream(TStream& Stream) {
  FBitmap.ReleaseImage();
  FImageCount = 0;
  FImageIndex = -1;
  TStreamBytes Bytes(Stream);
  std::span<const std::uint8_t> D = Bytes.Data;
  if (D.size() < DirectoryHeaderSize || !IsIconDirectory(D))
    throw EInvalidGraphic("Icon image is not valid.");
  const int Count = LoadLE16(&D[4]);
  if (Count == 0) throw EInvalidGraphic("Icon image is not valid: the file holds no images.");
  if ((D.size() - DirectoryHeaderSize) / DirectoryEntrySize < std::size_t(Count))
    throw EInvalidGraphic("Icon image is not valid: the image directory is truncated.");

  std::vector<TIconEntry> Entries;
  for (int i = 0; i < Count; ++i) {
    std::span<const std::uint8_t> Dir =
        D.subspan(DirectoryHeaderSize + DirectoryEntrySize * i, DirectoryEntrySize);
    std::uint32_t Size = LoadLE32(&Dir[8]);
    std::uint32_t Offset = LoadLE32(&Dir[12]);
    if (Offset >= D.size() || Size == 0) continue; // the entry's image lies outside the file
    TIconEntry E;
    E.Index = i;
    E.Data = D.subspan(Offset, std::min<std::size_t>(Size, D.size() - Offset));
    MeasureEntry(E, Dir);
    Entries.push_back(E);
  }
  if (Entries.empty()) throw EInvalidGraphic("Icon image is not valid: no image lies inside the file.");
  std::stable_sort(Entries.begin(), Entries.end(), [](const TIconEntry& A, const TIconEntry& B) {
    std::int64_t AreaA = A.Width * A.Height, AreaB = B.Width * B.Height;
    return AreaA != AreaB ? AreaA > AreaB : A.Bits > B.Bits;
  });

  // The best image that decodes; when none does, the best one's error.
  std::exception_ptr FirstError;
  for (const TIconEntry& E : Entries) {
    try {
      if (IsPng(E.Data))
        DecodePngEntry(E.Data, FBitmap);
      else
        DecodeBitmapEntry(E.Data, FBitmap);
      FImageCount = Count;
      FImageIndex = E.Index;
      SetTransparent(true);
      return;
    } catch (const Exception&) {
      FBitmap.ReleaseImage();
      if (!FirstError) FirstError = std::current_exception();
    }
  }
  std::rethrow_exception(FirstError);
}

} // namespace pictoria
