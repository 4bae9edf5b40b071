#pragma once
// Loading off the window's thread: a worker for the focused file, a second one that decodes files ahead
// (only while the focused load is not running), cancellation through the readers' progress
// notifications, and a cache of decoded files under a memory budget. No widgets: the main window (and
// later the thumbnail view) drives it from the main thread, and every callback arrives there.
#include "platform/Graphic.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace pictoria {

enum TLoadPurpose : std::uint8_t {
  lpView, // the focused file: shown as soon as it is ready
  lpAhead // a neighbour decoded ahead into the cache
};

// What to load: a file, its page (files of several pages), and what for.
struct TLoadRequest {
  QString Path;
  int Page = 0;
  TLoadPurpose Purpose = lpView;
};

// Size and modification time of a file; a cached decode holds only while the file keeps both.
struct TFileStamp {
  std::int64_t Size = -1;
  std::int64_t ModifiedMs = 0;
  bool operator==(const TFileStamp&) const = default;
};
TFileStamp FileStampOf(const QString& Path);

// The errors of a load, as the status bar tells them.
enum TLoadError : std::uint8_t {
  leNone,
  leCannotOpen,  // the file cannot be opened for reading
  leNotSupported // it opened, but no reader could decode it
};

// The outcome of one load. It can carry an image and an error at once: a reader that keeps the rows it
// decoded before damage hands them on in Graphic with the error, and the viewer shows both.
struct TLoadResult {
  TLoadRequest Request;
  std::unique_ptr<TGraphic> Graphic; // null when nothing could be shown
  TLoadError Error = leNone;
  QString ErrorText;         // the reader's own message, when it failed
  QString Warning;           // the first warning of the load
  std::int64_t FileSize = 0; // as measured when the load opened the file
  TFileStamp Stamp;          // taken before the file was read
  int PageCount = 0;         // pages of the file (1 for files of one page)
  bool Animated() const;     // a GIF whose frames are cycled (any count but one)
  std::size_t Bytes() const; // memory held by the decoded image
};
using TLoadResultPtr = std::shared_ptr<const TLoadResult>;

// Calls back with the stage and percentage of a running load; it raises EAbort to cancel it.
using TLoadProgress = std::function<void(TProgressStage Stage, int Percent)>;

class TLoader : public QObject {
  Q_OBJECT
public:
  explicit TLoader(QObject* Parent = nullptr);
  // Cancels what runs and waits for the workers.
  ~TLoader() override;

  // Loads one request on the calling thread the way the viewer loads files: by extension through the
  // registered classes, ".gif" through the GIF image, other pages through the paged class. Progress
  // gets every notification of the reader; EAbort raised there passes out of this call.
  static std::unique_ptr<TLoadResult> LoadNow(const TLoadRequest& Request, const TLoadProgress& Progress);
  // The lesser of 1 GiB and a quarter of physical memory.
  static std::size_t DefaultBudget();

  // The focused file. A decoded copy in the cache that still matches the file is returned at once (and
  // nothing else happens); otherwise null is returned, the running focused load is cancelled, and
  // OnLoaded delivers the result later. A neighbour being decoded ahead for the same file becomes the
  // focused load instead of being decoded twice.
  TLoadResultPtr Load(const TLoadRequest& Request);
  // Cancels the focused load; nothing is delivered for it.
  void Cancel();
  // The files to decode ahead, in order (direction of travel first). Replaces the previous list; a
  // neighbour decoding that is no longer wanted is cancelled. Decoded neighbours stay in the cache.
  void SetAhead(const QStringList& Paths);
  // Hands a decoded file back for the cache (the image the window showed before the next one).
  void Keep(const TLoadResultPtr& Result);
  // Drops the cache and the files to decode ahead (refresh, another folder).
  void Invalidate();

  // The cached decode of Path when the file still has the size and time it had; stale entries go.
  TLoadResultPtr Cached(const QString& Path);
  void SetBudget(std::size_t Bytes);
  std::size_t Budget() const { return FBudget; }
  std::size_t CachedBytes() const { return FCachedBytes; }
  QStringList CachedPaths() const;
  // A focused load is running.
  bool Busy() const { return FFocusGeneration != 0; }
  // Nothing runs and nothing waits to run (for tests and the benchmark).
  bool Idle() const;

  // Main thread callbacks. OnLoaded gets each focused result (never a cancelled one); OnProgress the
  // focused load's notifications, one per stage change or whole percent; OnAheadLoaded each neighbour
  // decoded into the cache, and OnLoadStarted every load a worker begins (for the trace and tests).
  std::function<void(const TLoadResultPtr&)> OnLoaded;
  std::function<void(TProgressStage Stage, int Percent)> OnProgress;
  std::function<void(const TLoadResultPtr&)> OnAheadLoaded;
  std::function<void(const TLoadRequest&)> OnLoadStarted;
  // Replaces LoadNow for the workers (tests).
  std::function<std::unique_ptr<TLoadResult>(const TLoadRequest&, const TLoadProgress&)> LoadFunction;

private:
  struct TJob {
    TLoadRequest Request;
    std::uint64_t Generation = 0;
    std::atomic<bool> Cancelled{false};
    // An ahead job the focused request took over: its result is delivered as the focused one.
    std::atomic<bool> Promoted{false};
  };
  using TJobPtr = std::shared_ptr<TJob>;

  struct TCacheEntry {
    QString Path;
    TLoadResultPtr Result;
  };

  void FocusWorker();
  void AheadWorker();
  // Runs Job on a worker; Focus tells which worker.
  void Run(const TJobPtr& Job, bool Focus);
  // Main thread: a result arrived.
  void Finished(const TJobPtr& Job, const std::shared_ptr<TLoadResult>& Result, bool Focus);
  void Insert(const TLoadResultPtr& Result);
  void Trim();
  void DropEntry(std::list<TCacheEntry>::iterator Entry);
  void QueueAhead();
  bool Wanted(const QString& Path) const;

  // Shared with the workers, under FLock.
  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  TJobPtr FFocusPending;
  TJobPtr FFocusRunning;
  std::deque<TJobPtr> FAheadPending;
  TJobPtr FAheadRunning;

  // Main thread only.
  std::uint64_t FNextGeneration = 1;
  std::uint64_t FFocusGeneration = 0; // the focused load waited for; 0 when none
  QStringList FAhead;
  std::list<TCacheEntry> FCache; // most recently used first
  std::size_t FCachedBytes = 0;
  std::size_t FBudget;
  // Results posted to the main thread and not handled yet.
  std::atomic<int> FPosted{0};

  std::thread FFocusThread;
  std::thread FAheadThread;
};

} // namespace pictoria
