/*
 * Allocates zero-filled byte buffers in two ways. On Linux, sizes of at least 1 MiB get a private
 * anonymous mapping that is rounded up to whole 2 MiB pages and starts on a 2 MiB boundary.
 * Smaller sizes, and all sizes on other systems, come from calloc. FMapped tells the two apart,
 * and Grow and Release use it to choose mremap/munmap or realloc/free. Copies allocate through the
 * sized constructor and then copy the bytes; moves take the pointer and leave the source empty.
 */
#include "platform/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pictoria {

namespace {

#if defined(__linux__)
constexpr std::size_t HugePage = std::size_t{2} << 20;
// From this size on a buffer gets a mapping of its own.
constexpr std::size_t MapThreshold = std::size_t{1} << 20;
#endif

} // namespace

TPixelBuffer::TPixelBuffer(std::size_t Size) {
  // A zero size owns nothing, so Release has nothing to free.
  if (Size == 0) return;
#if defined(__linux__)
  if (Size >= MapThreshold) {
    // Map a huge page more than needed, then trim both ends so the buffer starts on a huge page.
    const std::size_t Length = (Size + HugePage - 1) / HugePage * HugePage;
    void* P = mmap(nullptr, Length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (P == MAP_FAILED) throw std::bad_alloc();
    auto* Raw = static_cast<std::uint8_t*>(P);
    const std::uintptr_t Address = reinterpret_cast<std::uintptr_t>(Raw);
    const std::size_t Head = (HugePage - Address % HugePage) % HugePage;
    if (Head > 0) munmap(Raw, Head);
    munmap(Raw + Head + Length, HugePage - Head);
    FData = Raw + Head;
    FMapped = Length;
    // FSize keeps the requested size while FMapped covers whole huge pages, so Grow can use the
    // slack between them without a system call.
    FSize = Size;
#if defined(MADV_HUGEPAGE)
    madvise(FData, FMapped, MADV_HUGEPAGE); // advice only: without huge pages the buffer still works
#endif
    return;
  }
#endif
  FData = static_cast<std::uint8_t*>(std::calloc(Size, 1));
  if (!FData) throw std::bad_alloc();
  FSize = Size;
}

void TPixelBuffer::Grow(std::size_t Size) {
  if (Size <= FSize) return;
#if defined(__linux__)
  // Within the mapped length only FSize changes. For example, a 3 MiB buffer mapped as 4 MiB grows
  // to 3.5 MiB with no remapping.
  if (FMapped > 0) {
    // Pages past the old size were never written: the kernel's zeros are still there.
    const std::size_t Length = (Size + HugePage - 1) / HugePage * HugePage;
    if (Length > FMapped) {
      // MREMAP_MAYMOVE lets the kernel move the pages instead of failing, and madvise is repeated
      // for the new range.
      void* P = mremap(FData, FMapped, Length, MREMAP_MAYMOVE);
      if (P == MAP_FAILED) throw std::bad_alloc();
      FData = static_cast<std::uint8_t*>(P);
      FMapped = Length;
#if defined(MADV_HUGEPAGE)
      madvise(FData, FMapped, MADV_HUGEPAGE);
#endif
    }
    FSize = Size;
    return;
  }
  // A calloc buffer that crosses the threshold moves into a fresh mapping. The move assignment
  // frees the old calloc memory.
  if (Size >= MapThreshold) {
    TPixelBuffer Larger(Size);
    if (FSize > 0) std::memcpy(Larger.FData, FData, FSize);
    *this = std::move(Larger);
    return;
  }
#endif
  auto* P = static_cast<std::uint8_t*>(std::realloc(FData, Size));
  if (!P) throw std::bad_alloc();
  // realloc leaves the added bytes undefined, so they are zeroed here to keep the zero-filled
  // rule.
  std::memset(P + FSize, 0, Size - FSize);
  FData = P;
  FSize = Size;
}

TPixelBuffer::TPixelBuffer(const TPixelBuffer& Other) : TPixelBuffer(Other.FSize) {
  if (FSize > 0) std::memcpy(FData, Other.FData, FSize);
}

TPixelBuffer::TPixelBuffer(TPixelBuffer&& Other) noexcept
    : FData(std::exchange(Other.FData, nullptr)), FSize(std::exchange(Other.FSize, 0)),
      FMapped(std::exchange(Other.FMapped, 0)) {}

TPixelBuffer& TPixelBuffer::operator=(const TPixelBuffer& Other) {
  // Builds the copy first and then move-assigns it, so an allocation that throws leaves this
  // buffer unchanged.
  if (this != &Other) *this = TPixelBuffer(Other);
  return *this;
}

TPixelBuffer& TPixelBuffer::operator=(TPixelBuffer&& Other) noexcept {
  if (this != &Other) {
    // Frees this buffer's own memory with munmap or free, as its FMapped says, before taking over
    // Other's.
    Release();
    FData = std::exchange(Other.FData, nullptr);
    FSize = std::exchange(Other.FSize, 0);
    FMapped = std::exchange(Other.FMapped, 0);
  }
  return *this;
}

TPixelBuffer::~TPixelBuffer() {
  Release();
}

void TPixelBuffer::Release() noexcept {
  if (!FData) return;
#if defined(__linux__)
  if (FMapped > 0)
    munmap(FData, FMapped);
  else
#endif
    std::free(FData);
  FData = nullptr;
  FSize = 0;
  FMapped = 0;
}

} // namespace pictoria
