#pragma once
// Windows metafiles (.wmf, placeable or not) and enhanced metafiles (.emf). This platform has no
// metafile renderer: loading recognises the file and raises EInvalidGraphic saying so.
#include "platform/Graphic.h"

#include <cstdint>
#include <span>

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

  int Width() const override { return 0; }
  int Height() const override { return 0; }
  bool Enhanced() const { return FEnhanced; }

  void Assign(const TGraphic& Source) override;
  // Raises EInvalidGraphic: "Windows metafiles cannot be displayed on this system." (or the
  // enhanced metafile text) for a recognised file, "Metafile is not valid." for anything else.
  void LoadFromStream(TStream& Stream) override;
  TRGBAImage ToRGBA() const override { return {}; }

private:
  bool FEnhanced = false;
};

} // namespace pictoria
