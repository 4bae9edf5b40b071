#pragma once
// Zero-filled pixel memory for bitmaps. Large buffers are one private anonymous mapping, aligned for
// transparent huge pages and advised to use them: the kernel hands out zeroed pages, so nothing is
// filled twice, and a 2 MiB page costs far less to fault in than 512 small ones. Small buffers come
// from calloc.
#include <cstddef>
#include <cstdint>

namespace pictoria {

class TPixelBuffer {
public:
  TPixelBuffer() = default;
  // Size zeroed bytes; throws std::bad_alloc when the memory cannot be had.
  explicit TPixelBuffer(std::size_t Size);
  TPixelBuffer(const TPixelBuffer& Other);
  TPixelBuffer(TPixelBuffer&& Other) noexcept;
  TPixelBuffer& operator=(const TPixelBuffer& Other);
  TPixelBuffer& operator=(TPixelBuffer&& Other) noexcept;
  ~TPixelBuffer();

  // Grows the buffer to Size bytes, keeping its contents and zeroing the new tail; a mapping grows
  // in place or moves without its pages being copied. Throws std::bad_alloc.
  void Grow(std::size_t Size);

  std::uint8_t* data() { return FData; }
  const std::uint8_t* data() const { return FData; }
  std::size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }

private:
  void Release() noexcept;

  std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
  std::size_t FMapped = 0; // length of the mapping, 0 for calloc memory
};

} // namespace pictoria
