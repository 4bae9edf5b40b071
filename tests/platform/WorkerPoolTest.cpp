#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pictoria {
namespace {

// Sets the thread count for one test and puts the previous one back.
class TThreads {
public:
  explicit TThreads(unsigned Count) : FPrevious(SetDecodeThreads(Count)) {}
  ~TThreads() { SetDecodeThreads(FPrevious); }

private:
  unsigned FPrevious;
};

TEST(WorkerPool, SetDecodeThreadsSetsTheCountAndZeroReturnsToTheDefault) {
  const unsigned Default = DecodeThreads();
  EXPECT_GE(Default, 1u);
  {
    TThreads Two(2);
    EXPECT_EQ(DecodeThreads(), 2u);
    TThreads One(1);
    EXPECT_EQ(DecodeThreads(), 1u);
  }
  EXPECT_EQ(DecodeThreads(), Default);
}

// Every job writes its slot; the caller reads them back in order, whatever thread ran them.
TEST(OrderedJobs, HandsEveryJobBackInOrderWithOneThreadOrMore) {
  for (const unsigned Threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(Threads);
    TThreads Count(Threads);
    const std::size_t Jobs = 200, Slots = Threads + 1;
    std::vector<std::size_t> Slot(Slots);
    std::vector<std::size_t> Seen;
    TOrderedJobs Work(Slots, [&](std::size_t Job) { Slot[Job % Slots] = Job * Job; });
    for (std::size_t i = 0; i < Slots; ++i)
      Work.Queue(i);
    for (std::size_t i = 0; i < Jobs; ++i) {
      EXPECT_FALSE(Work.Take(i));
      Seen.push_back(Slot[i % Slots]);
      if (i + Slots < Jobs) Work.Queue(i + Slots);
    }
    for (std::size_t i = 0; i < Jobs; ++i)
      ASSERT_EQ(Seen[i], i * i);
  }
}

TEST(OrderedJobs, AFailingJobIsReportedWhenItsTurnComes) {
  TThreads Count(2);
  std::vector<int> Slot(3);
  TOrderedJobs Work(3, [&](std::size_t Job) {
    if (Job == 1) throw std::runtime_error("job 1");
    Slot[Job % 3] = static_cast<int>(Job);
  });
  for (std::size_t i = 0; i < 3; ++i)
    Work.Queue(i);
  EXPECT_FALSE(Work.Take(0));
  const std::exception_ptr Error = Work.Take(1);
  ASSERT_TRUE(Error);
  try {
    std::rethrow_exception(Error);
  } catch (const std::runtime_error& E) {
    EXPECT_EQ(std::string(E.what()), "job 1");
  }
  EXPECT_FALSE(Work.Take(2));
  EXPECT_EQ(Slot[2], 2);
}

// Leaving early (an error or a cancellation in the caller): jobs not started never run, running
// ones finish before the destructor returns.
TEST(OrderedJobs, TheDestructorDropsQueuedJobsAndWaitsForRunningOnes) {
  TThreads Count(2);
  std::atomic<int> Started{0}, Finished{0};
  std::atomic<bool> Release{false};
  std::thread Releaser;
  {
    TOrderedJobs Work(4, [&](std::size_t) {
      ++Started;
      while (!Release)
        std::this_thread::yield();
      ++Finished;
    });
    for (std::size_t i = 0; i < 4; ++i)
      Work.Queue(i);
    while (Started == 0)
      std::this_thread::yield();
    Releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Release = true;
    });
  }
  Releaser.join();
  EXPECT_EQ(Started.load(), Finished.load());
  // The caller took none; the workers (as many as the largest count set so far) took the rest.
  EXPECT_LT(Started.load(), 4);
}

} // namespace
} // namespace pictoria
