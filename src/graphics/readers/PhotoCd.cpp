#include "graphics/readers/PhotoCd.h"

#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pictoria {

const TGraphicClass TPCDGraphic::Class{"TPCDGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TPCDGraphic>,
                                       &TPCDGraphic::AcceptsStream};

namespace {

constexpr std::int64_t SectorSize = 2048;
constexpr std::size_t HeaderSize = 3 * SectorSize;
constexpr std::size_t SignatureSize = SectorSize + 3;
constexpr std::int64_t BaseImageSector = 96;
constexpr int BaseWidth = 768;
constexpr int BaseHeight = 512;
constexpr int ChromaWidth = BaseWidth / 2;
// Every pair of rows: two luma rows, then one row of each chroma plane.
constexpr std::size_t RowPairSize = 2 * BaseWidth + 2 * ChromaWidth;

bool IsOverviewHeader(const std::uint8_t* P) {
  return std::memcmp(P, "PCD_OPA", 7) == 0;
}
bool IsImagePackHeader(const std::uint8_t* P) {
  return std::memcmp(P + SectorSize, "PCD", 3) == 0;
}

} // namespace

bool TPCDGraphic::AcceptsStream(TStream& Stream) {
  std::array<std::uint8_t, SignatureSize> Header{};
  return Stream.Remaining() > static_cast<std::int64_t>(HeaderSize) &&
         Stream.Peek(Header.data(), SignatureSize) == static_cast<std::int64_t>(SignatureSize) &&
         (IsOverviewHeader(Header.data()) || IsImagePackHeader(Header.data()));
}

bool TPCDGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  std::vector<std::uint8_t> Header(HeaderSize);
  Stream.ReadBuffer(Header.data(), HeaderSize);
  auto& P = FProperties;
  P.IsOverview = IsOverviewHeader(Header.data());
  if (!P.IsOverview && !IsImagePackHeader(Header.data())) return false;
  P.RotationCode = Header[3586] & 3;
  const int Index = P.IsOverview ? 0 : std::clamp(ImageIndex, 0, 5);
  P.ImageWidth = 192 << Index;
  P.ImageHeight = 128 << Index;
  if (P.RotationCode == 1 || P.RotationCode == 3) std::swap(P.ImageWidth, P.ImageHeight);
  P.ColorLayout = clPhotoYCC;
  P.SampleBits = 8;
  P.SampleCount = 3;
  P.PixelBits = 24;
  P.CompressionKind = Index < 3 ? icNone : icPhotoCDHuffman;
  P.ImageTotal = LoadBE16(&Header[10]);
  return true;
}

void TPCDGraphic::LoadFromStream(TStream& Stream) {
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::PCDName}), gs::PreviewPreparing, BaseIndex);
  // An overview file holds thumbnails, not a base image; reading it as one would show noise.
  if (FProperties.IsOverview) {
    ProgressEnding();
    RaiseGraphicErrorFmt(gs::NotSupported, {gs::PCDOverview, gs::PCDName});
  }
  const std::uint8_t Rotation = FProperties.RotationCode;

  Stream.SetPosition(FStartOffset + BaseImageSector * SectorSize);
  // Luma, chroma 1, chroma 2 planes into 24-bit BGR.
  ColorConverter().Configure({clPhotoYCC, 8, 3, {}, clBGR, 8, 3, {}});
  ColorConverter().SetYCbCrValues({0.2125f, 0.7154f, 0.0721f}, 2, 2);
  SetPixelFormat(pf24bit);
  ProgressEnding();

  ProgressStarting(gs::PreviewLoading);
  // The base image is used in place where the stream is in memory; a short pack raises the read error.
  std::vector<std::uint8_t> Buffer;
  const std::uint8_t* Data = ReadBlock(Stream, RowPairSize * (BaseHeight / 2), Buffer);
  // Chroma planes at half size with the full row stride, doubled in place below.
  std::vector<std::uint8_t> C1(std::size_t(BaseWidth) * BaseHeight);
  std::vector<std::uint8_t> C2(C1.size());
  for (int Row = 0; Row < BaseHeight; Row += 2) {
    Progress(this, psRunning, static_cast<std::uint8_t>(Row * 100 / BaseHeight), false, FProgressArea, {});
    const std::uint8_t* Pair = Data + std::size_t(Row / 2) * RowPairSize;
    std::memcpy(&C1[std::size_t(Row / 2) * BaseWidth], Pair + 2 * BaseWidth, ChromaWidth);
    std::memcpy(&C2[std::size_t(Row / 2) * BaseWidth], Pair + 2 * BaseWidth + ChromaWidth, ChromaWidth);
  }
  ProgressEnding();

  ProgressStarting(gs::PreviewUpsampling);
  Progress(this, psRunning, 80, false, FProgressArea, {});
  UpsamplePlane(ChromaWidth, BaseHeight / 2, BaseWidth, C1.data());
  Progress(this, psRunning, 100, false, FProgressArea, {});
  UpsamplePlane(ChromaWidth, BaseHeight / 2, BaseWidth, C2.data());
  ProgressEnding();

  ProgressStarting(gs::PreviewTransfering);
  const bool QuarterTurn = Rotation == 1 || Rotation == 3;
  if (QuarterTurn) {
    SetSize(BaseHeight, BaseWidth);
    FProgressArea.Right = BaseHeight;
  } else {
    // A half turn is recorded but not applied.
    SetSize(BaseWidth, BaseHeight);
  }
  std::vector<std::uint8_t> RowBuffer(QuarterTurn ? std::size_t(BaseWidth) * 3 : 0);
  for (int Y = 0; Y < BaseHeight; ++Y) {
    const std::uint8_t* Luma = Data + std::size_t(Y / 2) * RowPairSize + std::size_t(Y % 2) * BaseWidth;
    const std::uint8_t* const Planes[3] = {Luma, &C1[std::size_t(Y) * BaseWidth],
                                           &C2[std::size_t(Y) * BaseWidth]};
    if (!QuarterTurn) {
      ColorConverter().ConvertLine(Planes, ScanLine(Y), BaseWidth);
    } else {
      ColorConverter().ConvertLine(Planes, RowBuffer.data(), BaseWidth);
      // Quarter turn to the right: source pixel x lands in row 767 - x, column y; to the left: row x,
      // column 511 - y.
      const int Column = Rotation == 1 ? Y : BaseHeight - 1 - Y;
      for (int X = 0; X < BaseWidth; ++X) {
        const int Target = Rotation == 1 ? BaseWidth - 1 - X : X;
        std::memcpy(ScanLine(Target) + std::size_t(Column) * 3, &RowBuffer[std::size_t(X) * 3], 3);
      }
    }
    RowProgress(static_cast<std::uint32_t>(Y), BaseHeight);
  }
  ProgressEnding();
}

} // namespace pictoria
