#include "platform/Limits.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pictoria;

namespace {

// Restores the process-wide limit a test changes.
struct TGlobalLimitGuard {
  std::uint64_t Saved = MaxPixels();
  ~TGlobalLimitGuard() { SetMaxPixels(Saved); }
};

} // namespace

TEST(Limits, ScopeSetsTheLimitOfThisThreadOnlyAndNestedScopesRestore) {
  TGlobalLimitGuard Guard;
  SetMaxPixels(1000);
  {
    TPixelLimitScope Outer(10);
    EXPECT_EQ(MaxPixels(), 10u);
    EXPECT_THROW(CheckPixelLimit(4, 3), EInvalidGraphic);
    {
      TPixelLimitScope Inner(100);
      EXPECT_EQ(MaxPixels(), 100u);
      EXPECT_NO_THROW(CheckPixelLimit(4, 3));
    }
    EXPECT_EQ(MaxPixels(), 10u);

    // Another thread keeps the process-wide limit while this one has its own.
    std::uint64_t Seen = 0;
    std::thread Other([&] { Seen = MaxPixels(); });
    Other.join();
    EXPECT_EQ(Seen, 1000u);
  }
  EXPECT_EQ(MaxPixels(), 1000u);
}

TEST(Limits, WorkingBufferBoundFollowsTheScopedLimit) {
  TPixelLimitScope Small(16);
  EXPECT_EQ(MaxWorkingBytes(), std::uint64_t(32) << 20); // never below 32 MiB
  TPixelLimitScope Large(std::uint64_t(1) << 32);
  EXPECT_EQ(MaxWorkingBytes(), (std::uint64_t(1) << 32) / 8);
}
