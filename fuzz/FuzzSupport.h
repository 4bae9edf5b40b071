#pragma once
// Loads fuzz input with one graphic class; clear failures (exceptions) are expected, crashes are not.
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/Limits.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace pictoria::fuzz {

template <typename T> int LoadOne(const std::uint8_t* Data, std::size_t Size) {
  SetMaxPixels(std::uint64_t(1) << 20); // keeps each run small; larger claims must fail cleanly
  TMemoryStream Stream(std::span<const std::uint8_t>(Data, Size));
  T Graphic;
  try {
    Graphic.LoadFromStream(Stream);
    (void)Graphic.ToRGBA();
  } catch (const Exception&) {
    // A load that broke part-way keeps the rows read before the damage.
    if (Graphic.PartialLoad()) (void)Graphic.ToRGBA();
  }
  return 0;
}

} // namespace pictoria::fuzz
