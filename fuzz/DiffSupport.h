#pragma once
// Shared parts of the differential targets: our decode of an input, and the comparison of two RGBA
// images with a per-sample tolerance. A difference aborts, so libFuzzer keeps the input.
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/Limits.h"
#include "platform/Streams.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace pictoria::fuzz {

// Pixels a decode may have in these targets, for both decoders.
constexpr std::uint64_t DiffMaxPixels = std::uint64_t(1) << 20;

// How two decodes of one file are compared.
struct TDiffRule {
  int Tolerance = 0;    // per sample
  double FileGamma = 0; // > 0: ours gamma-corrects for display gamma 2.2, the other does not
  bool CompareAlpha = true;
  bool SkipTransparent = true;   // colour of pixels the other decoder gives alpha 0 is not compared
  bool SkipPartialAlpha = false; // colour of pixels with alpha below 255 is not compared (premultiplied)
};

// Ours: the graphic's load and its RGBA image, or nothing when the load fails with an exception.
template <typename T, typename Inspect>
std::optional<TRGBAImage> DecodeOurs(const std::uint8_t* Data, std::size_t Size, Inspect&& Look) {
  SetMaxPixels(DiffMaxPixels);
  TMemoryStream Stream(std::span<const std::uint8_t>(Data, Size));
  T Graphic;
  try {
    Graphic.LoadFromStream(Stream);
    TRGBAImage Image = Graphic.ToRGBA();
    Look(Graphic);
    return Image;
  } catch (const Exception&) {
    return std::nullopt;
  }
}

[[noreturn]] inline void Difference(const std::string& What) {
  std::fprintf(stderr, "difference: %s\n", What.c_str());
  std::fflush(stderr);
  std::abort();
}

// The display value ours gives an 8-bit value under the file's gamma.
inline int GammaCorrected(int V, double FileGamma) {
  const double E = 1.0 / (FileGamma * 2.2);
  return static_cast<int>(std::nearbyint(std::pow(V / 255.0, E) * 255.0));
}

// Aborts with the first sample of Ours outside the tolerance around Theirs.
inline void CompareImages(const TRGBAImage& Ours, const TRGBAImage& Theirs, const TDiffRule& R) {
  if (Ours.Width != Theirs.Width || Ours.Height != Theirs.Height)
    Difference("size " + std::to_string(Ours.Width) + "x" + std::to_string(Ours.Height) + ", theirs " +
               std::to_string(Theirs.Width) + "x" + std::to_string(Theirs.Height));
  for (std::size_t i = 0; i < Ours.Pixels.size() && i < Theirs.Pixels.size(); ++i) {
    const bool Alpha = i % 4 == 3;
    const int TheirAlpha = Theirs.Pixels[i | 3];
    if (Alpha && !R.CompareAlpha) continue;
    if (!Alpha && R.SkipTransparent && TheirAlpha == 0) continue;
    if (!Alpha && R.SkipPartialAlpha && TheirAlpha != 255) continue;
    const int Got = Ours.Pixels[i], Want = Theirs.Pixels[i];
    int Low = std::max(Want - R.Tolerance, 0), High = std::min(Want + R.Tolerance, 255);
    if (R.FileGamma > 0 && !Alpha) {
      // Ours maps 8-bit values through its own rounded table.
      Low = std::max(GammaCorrected(Low, R.FileGamma) - 1, 0);
      High = std::min(GammaCorrected(High, R.FileGamma) + 1, 255);
    }
    if (Got < Low || Got > High) {
      const std::size_t Pixel = i / 4;
      Difference("pixel (" + std::to_string(Pixel % static_cast<std::size_t>(Ours.Width)) + "," +
                 std::to_string(Pixel / static_cast<std::size_t>(Ours.Width)) + ") sample " +
                 std::to_string(i % 4) + ": ours " + std::to_string(Got) + ", theirs " +
                 std::to_string(Want));
    }
  }
}

} // namespace pictoria::fuzz
