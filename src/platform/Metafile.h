#pragma once
// Windows metafiles (.wmf, placeable or not) and enhanced metafiles (.emf). Loading keeps the file's
// bytes and reads its headers; the records are drawn when the picture is asked for, at its natural
// size (96 dpi) or straight at any other size, transparent where nothing is drawn.
#include "platform/Graphic.h"
#include "platform/MetafilePlayer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pictoria {

enum TMetafileKind : std::uint8_t { mkUnknown, mkWindows, mkPlaceable, mkEnhanced };

// The kind of metafile the bytes start with; mkUnknown for anything else (also for broken headers).
TMetafileKind DetectMetafile(std::span<const std::uint8_t> Data);

class TMetafile : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  static bool AcceptsStream(TStream& Stream);

  TMetafile();
  ~TMetafile() override;

  int Width() const override { return FFrame.Width; }
  int Height() const override { return FFrame.Height; }
  bool Enhanced() const { return FFrame.Enhanced; }

  void Assign(const TGraphic& Source) override;
  // Raises EInvalidGraphic: "Metafile is not valid." for data that is no metafile or has an empty
  // picture; a picture beyond the pixel limit fails at once, before anything is drawn.
  void LoadFromStream(TStream& Stream) override;
  TRGBAImage ToRGBA() const override { return Render(Width(), Height()); }
  // The picture drawn straight at Width x Height (the pixel limit holds).
  TRGBAImage Render(int Width, int Height) const;

private:
  std::vector<std::uint8_t> FData;
  TMetafileFrame FFrame;
};

} // namespace pictoria
