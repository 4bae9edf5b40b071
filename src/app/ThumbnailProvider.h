#pragma once
// Thumbnails for the grid: made on a small pool of worker threads from the shared cache (or decoded and
// written to it), in the order the view asks for, and kept in memory under a byte budget, least
// recently used first out. Driven from the main thread, where Ready arrives.
#include "app/ThumbnailCache.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace pictoria {

class TThumbnailProvider : public QObject {
  Q_OBJECT
public:
  enum TState : std::uint8_t { tsMissing, tsReady, tsFailed };

  static constexpr std::size_t DefaultBudget = std::size_t(48) << 20;

  explicit TThumbnailProvider(TThumbnailFlavor Flavor, TThumbnailCache Cache = TThumbnailCache(),
                              int Workers = 2, std::size_t BudgetBytes = DefaultBudget,
                              QObject* Parent = nullptr);
  // Waits for the thumbnails being made to finish; the pending ones are dropped.
  ~TThumbnailProvider() override;

  TThumbnailFlavor Flavor() const { return FFlavor; }
  TState State(const QString& Path) const;
  // The thumbnail of Path when it is in memory (marked as used); null otherwise.
  const QImage* Image(const QString& Path);
  // Replaces the work to do by Paths, first first; what is in memory or being made is skipped, and
  // pending work no longer listed is dropped.
  void Want(const QStringList& Paths);
  // Drops the pending work and everything in memory (another folder, or the same read again): what is
  // being made now is not kept.
  void Forget();
  // Nothing pending, being made or waiting to be delivered.
  bool Idle() const { return FOutstanding.load() == 0; }
  std::size_t MemoryBytes() const { return FBytes; }
  std::size_t Pending() const;

signals:
  // A thumbnail of Path (or its failure) is now in memory.
  void Ready(const QString& Path);

private:
  void Work();
  void Deliver(std::uint64_t Generation, const QString& Path, const TThumbnailResult& Result);
  void Evict();

  const TThumbnailFlavor FFlavor;
  const TThumbnailCache FCache;
  const std::size_t FBudget;

  // Shared with the workers.
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::deque<QString> FQueue;
  QSet<QString> FInFlight;
  bool FStop = false;
  std::atomic<std::uint64_t> FGeneration{0};
  // Queued, being made or on its way back.
  std::atomic<std::size_t> FOutstanding{0};
  std::vector<std::thread> FThreads;

  // Main thread only.
  struct TEntry {
    QImage Image;
    std::list<QString>::iterator Use;
  };
  QHash<QString, TEntry> FImages;
  std::list<QString> FUse; // most recently used at the front
  QSet<QString> FFailed;
  std::size_t FBytes = 0;
};

} // namespace pictoria
