/*
 * Runs the jobs of one load on a shared, lazily started thread pool while the loading thread takes
 * the results back in job order. TOrderedJobs keeps a ring of slots in a shared state that queued
 * pool tasks also hold, so a task that runs after its set is destroyed finds it stopped. Take runs
 * a job itself when no worker has started it, so with one thread everything runs on the caller.
 */
#include "platform/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pictoria {

namespace {

constexpr unsigned MaxThreads = 64;
std::atomic<unsigned> GThreadCount{0};

unsigned DefaultThreads() {
  // Computed once: hardware_concurrency (0 when unknown) clamped to 1..64, replaced by
  // PICTORIA_THREADS only when that is a whole decimal number of at least 1 (capped at 64), so
  // "8x" or "0" is ignored.
  static const unsigned Threads = [] {
    unsigned Count = std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads);
    if (const char* Value = std::getenv("PICTORIA_THREADS"); Value && *Value) {
      char* End = nullptr;
      const long Wanted = std::strtol(Value, &End, 10);
      if (End && *End == '\0' && Wanted >= 1)
        Count = static_cast<unsigned>(std::min<long>(Wanted, MaxThreads));
    }
    return Count;
  }();
  return Threads;
}

// Worker threads, started when first needed: as many as a load may use besides its own thread.
// They run queued tasks in order and are joined when the process ends.
class TWorkerPool {
public:
  static TWorkerPool& Instance() {
    static TWorkerPool Pool;
    return Pool;
  }

  void Submit(std::function<void()> Task) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FTasks.push_back(std::move(Task));
      // Starts threads until the workers plus the submitting thread reach DecodeThreads, so a
      // setting of 4 keeps 3 workers; threads are never removed when the setting drops.
      while (FThreads.size() + 1 < DecodeThreads())
        FThreads.emplace_back([this] { Work(); });
    }
    FWake.notify_one();
  }

  ~TWorkerPool() {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    for (std::thread& T : FThreads)
      T.join();
  }

private:
  TWorkerPool() = default;

  void Work() {
    for (;;) {
      std::function<void()> Task;
      {
        std::unique_lock<std::mutex> Lock(FLock);
        FWake.wait(Lock, [this] { return FStop || !FTasks.empty(); });
        // An empty queue here means FStop is set, so tasks still queued at shutdown run before the
        // worker exits.
        if (FTasks.empty()) return;
        Task = std::move(FTasks.front());
        FTasks.pop_front();
      }
      Task();
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FTasks;
  std::vector<std::thread> FThreads;
  bool FStop = false;
};

} // namespace

unsigned DecodeThreads() {
  const unsigned Count = GThreadCount.load(std::memory_order_relaxed);
  return Count == 0 ? DefaultThreads() : Count;
}

unsigned SetDecodeThreads(unsigned Count) {
  // Values above 64 are capped, and 0 makes DecodeThreads fall back to the default.
  return GThreadCount.exchange(std::min(Count, MaxThreads), std::memory_order_relaxed);
}

struct TOrderedJobs::TState {
  enum TStatus { jsFree, jsQueued, jsRunning, jsFinished };
  struct TSlot {
    std::size_t Job = 0;
    TStatus Status = jsFree;
    std::exception_ptr Error;
  };

  std::mutex Lock;
  std::condition_variable Changed;
  std::function<void(std::size_t)> Run;
  std::vector<TSlot> Slots;
  std::size_t Running = 0;
  bool Stopped = false;

  // Runs the queued job of slot S (Lock held on entry and on return).
  void RunSlot(std::unique_lock<std::mutex>& Held, TSlot& S) {
    S.Status = jsRunning;
    ++Running;
    const std::size_t Job = S.Job;
    Held.unlock();
    std::exception_ptr Error;
    try {
      Run(Job);
    } catch (...) {
      Error = std::current_exception();
    }
    Held.lock();
    S.Error = Error;
    S.Status = jsFinished;
    --Running;
    Changed.notify_all();
  }
};

TOrderedJobs::TOrderedJobs(std::size_t Slots, std::function<void(std::size_t Job)> Run)
    : FState(std::make_shared<TState>()) {
  FState->Run = std::move(Run);
  FState->Slots.resize(std::max<std::size_t>(Slots, 1));
}

TOrderedJobs::~TOrderedJobs() {
  std::unique_lock<std::mutex> Lock(FState->Lock);
  FState->Stopped = true;
  // This waits only for running jobs; queued tasks later see Stopped and skip.
  FState->Changed.wait(Lock, [this] { return FState->Running == 0; });
}

std::size_t TOrderedJobs::Slots() const {
  return FState->Slots.size();
}

void TOrderedJobs::Queue(std::size_t Job) {
  {
    std::lock_guard<std::mutex> Lock(FState->Lock);
    // Reusing a slot overwrites its status and error, so the caller must already have taken Job -
    // Slots.
    TState::TSlot& S = FState->Slots[Job % FState->Slots.size()];
    S.Job = Job;
    S.Status = TState::jsQueued;
    S.Error = nullptr;
  }
  // With fewer than two threads nothing is submitted, and the job stays queued until Take runs it.
  if (DecodeThreads() < 2) return; // Take runs it
  TWorkerPool::Instance().Submit([State = FState, Job] {
    std::unique_lock<std::mutex> Lock(State->Lock);
    TState::TSlot& S = State->Slots[Job % State->Slots.size()];
    // The task may run late: the set may be stopped, the slot may hold a later job, or Take may
    // already have run it.
    if (State->Stopped || S.Job != Job || S.Status != TState::jsQueued) return;
    State->RunSlot(Lock, S);
  });
}

std::exception_ptr TOrderedJobs::Take(std::size_t Job) {
  TState& State = *FState;
  std::unique_lock<std::mutex> Lock(State.Lock);
  TState::TSlot& S = State.Slots[Job % State.Slots.size()];
  while (S.Status != TState::jsFinished) {
    if (S.Status == TState::jsQueued) {
      State.RunSlot(Lock, S);
      continue;
    }
    // A worker has it: help with the next queued job meanwhile, else wait.
    TState::TSlot* Other = nullptr;
    // The scan starts at Job + 1, so the jobs needed soonest are helped first.
    for (std::size_t k = 1; k < State.Slots.size() && !Other; ++k) {
      TState::TSlot& T = State.Slots[(Job + k) % State.Slots.size()];
      if (T.Status == TState::jsQueued) Other = &T;
    }
    if (Other)
      State.RunSlot(Lock, *Other);
    else
      State.Changed.wait(Lock);
  }
  S.Status = TState::jsFree;
  // This frees the slot for the next Queue and hands back the job's exception, clearing it.
  return std::exchange(S.Error, nullptr);
}

} // namespace pictoria
