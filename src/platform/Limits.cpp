/*
 * Keeps a process-wide pixel limit and an optional per-thread override, and raises EInvalidGraphic
 * when an image size or a working buffer goes beyond them. MaxPixels reads the thread's scoped
 * value while a TPixelLimitScope lives on that thread, else the atomic global. Scopes nest because
 * each one saves the thread's previous values and puts them back.
 */
#include "platform/Limits.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <algorithm>
#include <atomic>

namespace pictoria {

static std::atomic<std::uint64_t> GMaxPixels{DefaultMaxPixels};
static thread_local std::uint64_t TScopedMaxPixels = 0;
// Tells whether TScopedMaxPixels holds a value, so a scope with a limit of 0 still differs from
// having no scope.
static thread_local bool TScoped = false;

std::uint64_t MaxPixels() {
  return TScoped ? TScopedMaxPixels : GMaxPixels.load(std::memory_order_relaxed);
}

// The previous thread values are saved here, so scopes destroyed in reverse order unwind one by
// one.
TPixelLimitScope::TPixelLimitScope(std::uint64_t Limit) : FPrevious(TScopedMaxPixels), FHadPrevious(TScoped) {
  TScopedMaxPixels = Limit;
  TScoped = true;
}

TPixelLimitScope::~TPixelLimitScope() {
  TScopedMaxPixels = FPrevious;
  TScoped = FHadPrevious;
}

void SetMaxPixels(std::uint64_t Limit) {
  GMaxPixels.store(Limit, std::memory_order_relaxed);
}

void CheckPixelLimit(std::int64_t Width, std::int64_t Height) {
  if (Width < 0 || Height < 0) throw EInvalidGraphic(Format("Invalid image size %d x %d.", {Width, Height}));
  // Both factors fit in 32 bits for any caller, so the product cannot overflow.
  if (Width > 0xFFFFFFFFLL || Height > 0xFFFFFFFFLL ||
      static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(Height) > MaxPixels())
    throw EInvalidGraphic(Format("Image too large: %d x %d pixels exceeds the limit of %d pixels.",
                                 {Width, Height, static_cast<std::int64_t>(MaxPixels())}));
}

std::uint64_t MaxWorkingBytes() {
  // Example: at the default 2^28 pixels an eighth is 32 MiB, the same as the floor; a limit of
  // 2^30 pixels gives 128 MiB.
  return std::max<std::uint64_t>(std::uint64_t(32) << 20, MaxPixels() / 8);
}

void CheckWorkingSize(std::uint64_t Bytes) {
  if (Bytes > MaxWorkingBytes())
    throw EInvalidGraphic(
        Format("Image too large: a working buffer of %d bytes exceeds the limit of %d bytes.",
               {static_cast<std::int64_t>(Bytes), static_cast<std::int64_t>(MaxWorkingBytes())}));
}

} // namespace pictoria
