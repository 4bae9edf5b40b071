/*
 * Runs a pool of worker threads that take paths from a shared queue, ask the cache for each
 * thumbnail and post the result to this object's thread, where Deliver stores it in a
 * least-recently-used map under a byte budget and emits Ready. Want and Forget replace or empty
 * the queue under the lock. A generation counter raised by Forget makes results of older work drop
 * out on delivery. FOutstanding counts a path from queueing to delivery, so Idle reports when
 * everything asked for has landed.
 */
#include "app/ThumbnailProvider.h"

#include <QMetaObject>

#include <algorithm>

namespace pictoria {

TThumbnailProvider::TThumbnailProvider(TThumbnailFlavor Flavor, TThumbnailCache Cache, int Workers,
                                       std::size_t BudgetBytes, QObject* Parent)
    : QObject(Parent), FFlavor(Flavor), FCache(std::move(Cache)), FBudget(BudgetBytes) {
  // At least one worker starts even when Workers is zero or negative.
  for (int i = 0; i < std::max(1, Workers); ++i)
    FThreads.emplace_back([this] { Work(); });
}

TThumbnailProvider::~TThumbnailProvider() {
  {
    std::lock_guard Guard(FLock);
    FStop = true;
    // With the queue empty and FStop set, woken workers return instead of taking more, so the
    // joins below wait only for Get calls already running.
    FQueue.clear();
  }
  FWake.notify_all();
  for (std::thread& T : FThreads)
    T.join();
}

TThumbnailProvider::TState TThumbnailProvider::State(const QString& Path) const {
  if (FImages.contains(Path)) return tsReady;
  return FFailed.contains(Path) ? tsFailed : tsMissing;
}

const QImage* TThumbnailProvider::Image(const QString& Path) {
  auto It = FImages.find(Path);
  if (It == FImages.end()) return nullptr;
  // Moves this path's node to the front of the use list in constant time, which puts it last in
  // line for eviction.
  FUse.splice(FUse.begin(), FUse, It->Use);
  return &It->Image;
}

std::size_t TThumbnailProvider::Pending() const {
  std::lock_guard Guard(FLock);
  return FQueue.size();
}

void TThumbnailProvider::Want(const QStringList& Paths) {
  std::deque<QString> Queue;
  QSet<QString> Seen;
  for (const QString& P : Paths)
    if (State(P) == tsMissing && !Seen.contains(P)) {
      Seen.insert(P);
      Queue.push_back(P);
    }
  {
    std::lock_guard Guard(FLock);
    // Paths a worker is already making are left out, so none is made twice at once.
    std::erase_if(Queue, [this](const QString& P) { return FInFlight.contains(P); });
    // The dropped queue will never be delivered, so its size leaves the count; e.g. 5 queued
    // replaced by 3 new takes the count down 5 and up 3.
    FOutstanding -= FQueue.size();
    FOutstanding += Queue.size();
    FQueue = std::move(Queue);
  }
  FWake.notify_all();
}

void TThumbnailProvider::Forget() {
  {
    std::lock_guard Guard(FLock);
    FOutstanding -= FQueue.size();
    FQueue.clear();
    ++FGeneration;
  }
  FImages.clear();
  FUse.clear();
  FFailed.clear();
  FBytes = 0;
}

void TThumbnailProvider::Work() {
  for (;;) {
    QString Path;
    std::uint64_t Generation = 0;
    {
      std::unique_lock Guard(FLock);
      FWake.wait(Guard, [this] { return FStop || !FQueue.empty(); });
      if (FStop) return;
      Path = std::move(FQueue.front());
      FQueue.pop_front();
      FInFlight.insert(Path);
      // Sent along with the result, so Deliver can tell whether a Forget came in between.
      Generation = FGeneration.load();
    }
    const TThumbnailResult Result = FCache.Get(Path, FFlavor);
    // Delivered on the main thread; dropped there when this object is gone by then.
    QMetaObject::invokeMethod(
        this, [this, Generation, Path, Result] { Deliver(Generation, Path, Result); }, Qt::QueuedConnection);
  }
}

void TThumbnailProvider::Deliver(std::uint64_t Generation, const QString& Path,
                                 const TThumbnailResult& Result) {
  {
    // In flight until here, so it is not asked for twice meanwhile.
    std::lock_guard Guard(FLock);
    FInFlight.remove(Path);
  }
  --FOutstanding;
  // A result from an older generation, or for a path that already has an image or a failure, is
  // counted as done but not stored.
  if (Generation != FGeneration.load() || State(Path) != tsMissing) return;
  if (Result.Failed || Result.Image.isNull())
    FFailed.insert(Path);
  else {
    FUse.push_front(Path);
    FImages.insert(Path, TEntry{Result.Image, FUse.begin()});
    FBytes += std::size_t(Result.Image.sizeInBytes());
    Evict();
  }
  emit Ready(Path);
}

void TThumbnailProvider::Evict() {
  // The newest entry always stays.
  while (FBytes > FBudget && FUse.size() > 1) {
    auto It = FImages.find(FUse.back());
    FBytes -= std::size_t(It->Image.sizeInBytes());
    FImages.erase(It);
    FUse.pop_back();
  }
}

} // namespace pictoria
