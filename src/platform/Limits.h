#pragma once
// The one pixel limit every image allocation is checked against.
#include <cstdint>

namespace pictoria {

constexpr std::uint64_t DefaultMaxPixels = std::uint64_t(1) << 28;

// The limit of the loads on this thread: the one a TPixelLimitScope set, else the process-wide one.
std::uint64_t MaxPixels();
void SetMaxPixels(std::uint64_t Limit);

// Sets the pixel limit of the loads run on this thread while it lives (the library sets one per
// image handle, so loads on other threads keep their own).
class TPixelLimitScope {
public:
  explicit TPixelLimitScope(std::uint64_t Limit);
  ~TPixelLimitScope();
  TPixelLimitScope(const TPixelLimitScope&) = delete;
  TPixelLimitScope& operator=(const TPixelLimitScope&) = delete;

private:
  std::uint64_t FPrevious;
  bool FHadPrevious;
};

// Raises EInvalidGraphic when Width x Height is negative or above the pixel limit.
void CheckPixelLimit(std::int64_t Width, std::int64_t Height);

// A load's working buffers besides its bitmap (rows, strips, tables) stay below this many bytes: an
// eighth of the pixel limit, never less than 32 MiB.
std::uint64_t MaxWorkingBytes();
// Raises EInvalidGraphic when a working buffer of Bytes would exceed MaxWorkingBytes().
void CheckWorkingSize(std::uint64_t Bytes);

} // namespace pictoria
