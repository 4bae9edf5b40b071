/*
 * Decodes picture files on two worker threads and keeps recent results in a cache bounded by
 * bytes. LoadNow is one synchronous decode: it picks the decoder by extension or page and keeps
 * the first warning. Under FLock, TLoader holds one focused job and a queue of neighbour ("ahead")
 * jobs. The ahead worker and each neighbour's progress callback wait while a focused load is
 * pending or running. Results come back through queued calls, where Finished checks cancellation
 * and generation before reporting or caching.
 */
#include "app/Loader.h"

#include "formats/Pages.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/ScopeExit.h"
#include "platform/Streams.h"
#include "platform/Warnings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>
#include <vector>

namespace pictoria {

TFileStamp FileStampOf(const QString& Path) {
  QFileInfo Info(Path);
  // Caching is off, so each call reads the file's current size and time. A missing file gives a
  // default stamp.
  Info.setCaching(false);
  if (!Info.exists()) return {};
  return TFileStamp{Info.size(), Info.lastModified().toMSecsSinceEpoch()};
}

bool TLoadResult::Animated() const {
  const auto* Gif = dynamic_cast<const TGIFImage*>(Graphic.get());
  // A GIF with exactly one frame counts as still; any other frame count counts as animated.
  return Gif && Gif->FrameCount() != 1;
}

// Sizes a result for the cache budget from its decoded pixels. A 1000x800 bitmap with 4000-byte
// rows counts 4096 + 3200000 bytes; a JPEG counts its inner bitmap.
std::size_t TLoadResult::Bytes() const {
  // A small allowance for the record itself, so errors count too.
  constexpr std::size_t Record = 4096;
  if (!Graphic) return Record;
  const TBitmap* Bitmap = dynamic_cast<const TBitmap*>(Graphic.get());
  if (const auto* Jpeg = dynamic_cast<const TJPEGImage*>(Graphic.get())) Bitmap = &Jpeg->Bitmap();
  if (Bitmap) return Record + Bitmap->RowBytes() * std::size_t(std::max(0, Bitmap->Height()));
  // Other graphics (GIF frames, icons, metafiles): their area at 32 bits.
  return Record +
         std::size_t(std::max(0, Graphic->Width())) * std::size_t(std::max(0, Graphic->Height())) * 4;
}

std::unique_ptr<TLoadResult> TLoader::LoadNow(const TLoadRequest& Request, const TLoadProgress& Progress) {
  auto Result = std::make_unique<TLoadResult>();
  Result->Request = Request;
  Result->Stamp = FileStampOf(Request.Path);
  const std::string Name = QFile::encodeName(Request.Path).toStdString();
  // What is not a regular file (a FIFO, a device) is refused without being opened: it could block.
  try {
    if (Request.Path.isEmpty()) throw EFOpenError("No file");
    // A pictoria::Exception thrown here ends the load as leCannotOpen, with its message.
    Result->FileSize = RegularFileSize(Name);
  } catch (const pictoria::Exception& E) {
    Result->Error = leCannotOpen;
    Result->ErrorText = QString::fromStdString(E.Message());
    return Result;
  }
  const std::string Ext = TPicture::ExtensionOf(Name);

  // The warnings of this load stay with it, whatever else loads meanwhile.
  TLoadResult* Target = Result.get();
  // Installs a per-thread handler that keeps only the first warning and returns the previous
  // handler. The scope guard below restores it on every exit, including a rethrown abort.
  TWarningHandler Outer = SetThreadWarningHandler([Target](const std::string& Message) {
    if (Target->Warning.isEmpty()) Target->Warning = QString::fromStdString(Message);
  });
  TScopeExit Restore([&Outer] { SetThreadWarningHandler(std::move(Outer)); });

  // Adapts the decoder's progress event to the loader's two-argument callback and drops the other
  // arguments.
  const TProgressEvent Notify = [&Progress](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool,
                                            const TRect&, const std::string&) {
    if (Progress) Progress(Stage, Percent);
  };
  std::unique_ptr<TGraphic> Graphic;
  try {
    std::string Lower = Ext;
    // Lower-cases ASCII letters only, independent of locale.
    std::transform(Lower.begin(), Lower.end(), Lower.begin(),
                   [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; });
    // GIF is tested first, so a GIF always loads through TGIFImage and Request.Page is not used
    // for it.
    if (Lower == "gif") {
      auto Gif = std::make_unique<TGIFImage>();
      Gif->OnProgress = Notify;
      Gif->LoadFromFile(Name);
      Graphic = std::move(Gif);
    } else if (Request.Page > 0) {
      // The class the picture would choose, told to load another page.
      Graphic = LoadPage(Name, Request.Page, Notify);
      if (!Graphic) throw EInvalidGraphic("The file has no pages");
    } else {
      const TGraphicClass* Class = TPicture::FindGraphicClass(Ext);
      // Also refused when the class has no factory.
      if (!Class || !Class->Create) throw EInvalidGraphic("Unknown picture file extension (." + Ext + ")");
      Graphic = Class->Create();
      Graphic->OnProgress = Notify;
      Graphic->LoadFromFile(Name);
    }
    Result->PageCount = PageCount(Graphic.get(), Name);
  } catch (const EAbort&) {
    // An abort is passed on, so Run can treat it as a cancellation instead of a broken file.
    throw;
  } catch (const std::exception& E) {
    // A damaged file shows the rows decoded before the damage next to the error; nothing else of a
    // failed load is shown.
    if (Graphic && !Graphic->PartialLoad()) Graphic.reset();
    Result->Error = leNotSupported;
    Result->ErrorText = QString::fromUtf8(E.what());
  }
  // Later notifications (drawing) must not reach this load's handler.
  if (Graphic) Graphic->OnProgress = nullptr;
  Result->Graphic = std::move(Graphic);
  return Result;
}

namespace {

// Frees decoded images on a thread of its own: giving back a bitmap of hundreds of megabytes takes long
// enough to be felt when the window's thread does it.
class TDisposer {
public:
  static TDisposer& Instance() {
    static TDisposer Disposer;
    return Disposer;
  }
  void Dispose(TLoadResult* Result) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      // Once stopping is set, Dispose deletes on the caller's thread instead of queuing.
      if (!FStopping) {
        FQueue.push_back(Result);
        Result = nullptr;
      }
    }
    if (Result)
      delete Result;
    else
      FWake.notify_one();
  }
  ~TDisposer() {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FStopping = true;
    }
    FWake.notify_one();
    FThread.join();
  }

private:
  TDisposer() : FThread([this] { Run(); }) {}
  void Run() {
    std::unique_lock<std::mutex> Lock(FLock);
    for (;;) {
      // Frees each batch outside the lock, so Dispose never waits on a slow free.
      FWake.wait(Lock, [this] { return FStopping || !FQueue.empty(); });
      std::vector<TLoadResult*> Batch;
      Batch.swap(FQueue);
      const bool Last = FStopping;
      Lock.unlock();
      for (TLoadResult* R : Batch)
        delete R;
      Lock.lock();
      // Returns only after freeing a batch taken once stopping was set, and when nothing more was
      // queued.
      if (Last && FQueue.empty()) return;
    }
  }
  std::mutex FLock;
  std::condition_variable FWake;
  std::vector<TLoadResult*> FQueue;
  bool FStopping = false;
  std::thread FThread;
};

// A result whose last owner, whichever thread that is, hands it to the disposer.
std::shared_ptr<TLoadResult> Share(std::unique_ptr<TLoadResult> Result) {
  TDisposer::Instance(); // made before the first result, so it is destroyed after the last
  return std::shared_ptr<TLoadResult>(Result.release(),
                                      [](TLoadResult* R) { TDisposer::Instance().Dispose(R); });
}

} // namespace

// A quarter of physical memory, capped at 1 GiB: 2 GiB of RAM gives 512 MiB, and 16 GiB gives 1
// GiB. If sysconf fails, the budget is 1 GiB.
std::size_t TLoader::DefaultBudget() {
  constexpr std::size_t GiB = std::size_t(1) << 30;
  const long Pages = sysconf(_SC_PHYS_PAGES);
  const long PageSize = sysconf(_SC_PAGE_SIZE);
  if (Pages <= 0 || PageSize <= 0) return GiB;
  return std::min(GiB, std::size_t(Pages) * std::size_t(PageSize) / 4);
}

TLoader::TLoader(QObject* Parent) : QObject(Parent), FBudget(DefaultBudget()) {
  FFocusThread = std::thread([this] { FocusWorker(); });
  FAheadThread = std::thread([this] { AheadWorker(); });
}

TLoader::~TLoader() {
  {
    std::lock_guard<std::mutex> Lock(FLock);
    FStopping = true;
    // Every job is marked cancelled before the threads wake, so a running decode aborts at its
    // next progress notification instead of finishing.
    for (const TJobPtr& Job : {FFocusPending, FFocusRunning, FAheadRunning})
      if (Job) Job->Cancelled = true;
    for (const TJobPtr& Job : FAheadPending)
      Job->Cancelled = true;
  }
  FWake.notify_all();
  FFocusThread.join();
  FAheadThread.join();
}

void TLoader::FocusWorker() {
  std::unique_lock<std::mutex> Lock(FLock);
  for (;;) {
    FWake.wait(Lock, [this] { return FStopping || FFocusPending; });
    if (FStopping) return;
    // Empties the slot while taking the job, so a later Load can queue the next focused job.
    TJobPtr Job = std::exchange(FFocusPending, nullptr);
    FFocusRunning = Job;
    Lock.unlock();
    Run(Job, true);
    Lock.lock();
    FFocusRunning = nullptr;
    // Decoding ahead may go on.
    FWake.notify_all();
  }
}

void TLoader::AheadWorker() {
  std::unique_lock<std::mutex> Lock(FLock);
  for (;;) {
    // Neighbours wait while the focused file loads.
    FWake.wait(Lock,
               [this] { return FStopping || (!FAheadPending.empty() && !FFocusPending && !FFocusRunning); });
    if (FStopping) return;
    // Neighbours run in the order SetAhead queued them.
    TJobPtr Job = FAheadPending.front();
    FAheadPending.pop_front();
    FAheadRunning = Job;
    Lock.unlock();
    Run(Job, false);
    Lock.lock();
    FAheadRunning = nullptr;
  }
}

// Runs on a worker thread. Start, progress and result reach the window through queued calls on
// this object's thread, where Finished and the callbacks run.
void TLoader::Run(const TJobPtr& Job, bool Focus) {
  if (Job->Cancelled) return;
  const TLoadRequest Request = Job->Request;
  QMetaObject::invokeMethod(
      this,
      [this, Request] {
        if (OnLoadStarted) OnLoadStarted(Request);
      },
      Qt::QueuedConnection);

  int LastPercent = -1;
  int LastStage = -1;
  // The decoder calls this at each notification. It is where a neighbour yields, where
  // cancellation takes effect and where progress is reported.
  const TLoadProgress Progress = [&](TProgressStage Stage, int Percent) {
    if (!Focus && !Job->Promoted) {
      // A neighbour gives way to the focused load at each notification.
      std::unique_lock<std::mutex> Lock(FLock);
      FWake.wait(Lock, [&] {
        return FStopping || Job->Cancelled || Job->Promoted || (!FFocusPending && !FFocusRunning);
      });
    }
    if (Job->Cancelled) throw EAbort("");
    // Only a focused or promoted load reports, and only when stage or percent changed, which
    // limits the queued events.
    if ((Focus || Job->Promoted) && (int(Stage) != LastStage || Percent != LastPercent)) {
      LastStage = int(Stage);
      LastPercent = Percent;
      QMetaObject::invokeMethod(
          this,
          [this, Job, Stage, Percent] {
            // Checked again on the object's thread, because a newer Load may have replaced the
            // generation since this was posted.
            if (Job->Generation == FFocusGeneration && !Job->Cancelled && OnProgress)
              OnProgress(Stage, Percent);
          },
          Qt::QueuedConnection);
    }
  };

  std::shared_ptr<TLoadResult> Result;
  try {
    const auto& Load = LoadFunction ? LoadFunction : LoadNow;
    Result = Share(Load(Request, Progress));
  } catch (const EAbort&) {
    // An abort without a cancellation becomes a failure with no text.
    if (Job->Cancelled) return; // silent: neither success nor failure
    Result = std::make_shared<TLoadResult>();
    Result->Request = Request;
    Result->Error = leNotSupported;
  } catch (const std::exception& E) {
    Result = std::make_shared<TLoadResult>();
    Result->Request = Request;
    Result->Error = leNotSupported;
    Result->ErrorText = QString::fromUtf8(E.what());
  }
  if (Job->Cancelled || !Result) return;
  // Counts the results posted but not yet delivered, so Idle stays false until they arrive.
  ++FPosted;
  QMetaObject::invokeMethod(
      this,
      [this, Job, Result, Focus] {
        --FPosted;
        Finished(Job, Result, Focus);
      },
      Qt::QueuedConnection);
}

void TLoader::Finished(const TJobPtr& Job, const std::shared_ptr<TLoadResult>& Result, bool Focus) {
  if (Job->Cancelled) return;
  if (Focus || Job->Promoted) {
    // Drops a result from a load the window has since replaced. A delivered one clears
    // FFocusGeneration, so Idle can become true.
    if (Job->Generation != FFocusGeneration) return;
    FFocusGeneration = 0;
    if (OnLoaded) OnLoaded(Result);
    return;
  }
  // A neighbour result is cached only if its path is still in the current ahead list.
  if (!Wanted(Result->Request.Path)) return;
  Insert(Result);
  if (OnAheadLoaded) OnAheadLoaded(Result);
}

TLoadResultPtr TLoader::Load(const TLoadRequest& Request) {
  TLoadResultPtr Hit;
  // Only page 0 is looked up in the cache, so other pages always decode.
  if (Request.Page == 0) Hit = Cached(Request.Path);
  // Each call takes a new generation, even on a cache hit, so results of earlier calls no longer
  // match FFocusGeneration.
  const std::uint64_t Generation = FNextGeneration++;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    for (const TJobPtr& Job : {FFocusPending, FFocusRunning})
      if (Job) Job->Cancelled = true;
    FFocusPending = nullptr;
    // A neighbour promoted by an earlier Load is the focused load now, so it is cancelled too.
    if (FAheadRunning && FAheadRunning->Promoted) FAheadRunning->Cancelled = true;
    if (Hit) {
      FFocusGeneration = 0;
      return Hit;
    }
    FFocusGeneration = Generation;
    // Nothing else decodes until the focused file is shown; the window asks for its neighbours then.
    for (const TJobPtr& Job : FAheadPending)
      Job->Cancelled = true;
    FAheadPending.clear();
    // When the running neighbour has the same path and page, it is promoted instead of decoding
    // again. Its result then takes the focused branch of Finished.
    if (FAheadRunning && !FAheadRunning->Cancelled && FAheadRunning->Request.Path == Request.Path &&
        FAheadRunning->Request.Page == Request.Page) {
      // The neighbour being decoded is the file asked for: it becomes the focused load.
      FAheadRunning->Generation = Generation;
      FAheadRunning->Promoted = true;
    } else {
      if (FAheadRunning) FAheadRunning->Cancelled = true;
      auto Job = std::make_shared<TJob>();
      Job->Request = Request;
      Job->Request.Purpose = lpView;
      Job->Generation = Generation;
      FFocusPending = Job;
    }
  }
  FWake.notify_all();
  return nullptr;
}

// Stops focused work only; unpromoted neighbour jobs keep running.
void TLoader::Cancel() {
  {
    std::lock_guard<std::mutex> Lock(FLock);
    for (const TJobPtr& Job : {FFocusPending, FFocusRunning})
      if (Job) Job->Cancelled = true;
    FFocusPending = nullptr;
    if (FAheadRunning && FAheadRunning->Promoted) FAheadRunning->Cancelled = true;
  }
  FFocusGeneration = 0;
  FWake.notify_all();
}

bool TLoader::Wanted(const QString& Path) const {
  return FAhead.contains(Path);
}

void TLoader::SetAhead(const QStringList& Paths) {
  FAhead = Paths;
  std::vector<QString> ToLoad;
  // Paths already cached with a current stamp are not queued; Cached also moves them to the front
  // of the list.
  for (const QString& Path : Paths)
    if (!Cached(Path)) ToLoad.push_back(Path);
  {
    std::lock_guard<std::mutex> Lock(FLock);
    for (const TJobPtr& Job : FAheadPending)
      Job->Cancelled = true;
    FAheadPending.clear();
    bool RunningWanted = false;
    // A running neighbour that is still wanted at page 0 keeps running and is not queued again.
    // Any other running neighbour is cancelled.
    if (FAheadRunning && !FAheadRunning->Promoted) {
      RunningWanted = Paths.contains(FAheadRunning->Request.Path) && FAheadRunning->Request.Page == 0;
      if (!RunningWanted) FAheadRunning->Cancelled = true;
    }
    for (const QString& Path : ToLoad) {
      if (RunningWanted && FAheadRunning->Request.Path == Path) continue;
      auto Job = std::make_shared<TJob>();
      Job->Request = TLoadRequest{Path, 0, lpAhead};
      FAheadPending.push_back(Job);
    }
  }
  FWake.notify_all();
}

void TLoader::Keep(const TLoadResultPtr& Result) {
  // Other pages are not kept: a file is cached as it opens.
  if (!Result || Result->Request.Page != 0 || Result->Request.Path.isEmpty()) return;
  Insert(Result);
}

// Clears the cache and the ahead list and stops neighbour work, but leaves a focused load running.
void TLoader::Invalidate() {
  FAhead.clear();
  FCache.clear();
  FCachedBytes = 0;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    for (const TJobPtr& Job : FAheadPending)
      Job->Cancelled = true;
    FAheadPending.clear();
    if (FAheadRunning && !FAheadRunning->Promoted) FAheadRunning->Cancelled = true;
  }
  FWake.notify_all();
}

TLoadResultPtr TLoader::Cached(const QString& Path) {
  const auto Entry =
      std::find_if(FCache.begin(), FCache.end(), [&](const TCacheEntry& E) { return E.Path == Path; });
  if (Entry == FCache.end()) return nullptr;
  // Compares the saved stamp with the file's current size and time. A change drops the entry so
  // the file decodes anew.
  if (FileStampOf(Path) != Entry->Result->Stamp) {
    // The file changed since it was decoded.
    DropEntry(Entry);
    return nullptr;
  }
  // Moves the hit to the front, keeping the list in most-recently-used order.
  FCache.splice(FCache.begin(), FCache, Entry);
  return FCache.front().Result;
}

void TLoader::Insert(const TLoadResultPtr& Result) {
  const auto Old = std::find_if(FCache.begin(), FCache.end(),
                                [&](const TCacheEntry& E) { return E.Path == Result->Request.Path; });
  // An existing entry for the path is dropped first, so FCachedBytes stays the sum of Bytes() over
  // the entries.
  if (Old != FCache.end()) DropEntry(Old);
  FCache.push_front(TCacheEntry{Result->Request.Path, Result});
  FCachedBytes += Result->Bytes();
  Trim();
}

void TLoader::DropEntry(std::list<TCacheEntry>::iterator Entry) {
  FCachedBytes -= Entry->Result->Bytes();
  FCache.erase(Entry);
}

void TLoader::Trim() {
  while (FCachedBytes > FBudget && !FCache.empty()) {
    // The least recently used entry that is not a wanted neighbour goes first, then the wanted ones
    // from the end of the list.
    auto Victim = FCache.end();
    for (auto It = FCache.end(); It != FCache.begin();) {
      --It;
      if (!Wanted(It->Path)) {
        Victim = It;
        break;
      }
    }
    if (Victim == FCache.end()) {
      // Reached only when every entry is wanted. The cached path placed latest in FAhead goes
      // first.
      for (qsizetype i = FAhead.size() - 1; i >= 0 && Victim == FCache.end(); --i)
        Victim = std::find_if(FCache.begin(), FCache.end(),
                              [&](const TCacheEntry& E) { return E.Path == FAhead[i]; });
      if (Victim == FCache.end()) Victim = std::prev(FCache.end());
    }
    DropEntry(Victim);
  }
}

void TLoader::SetBudget(std::size_t Bytes) {
  FBudget = Bytes;
  // Lowering the budget evicts at once.
  Trim();
}

QStringList TLoader::CachedPaths() const {
  QStringList Paths;
  for (const TCacheEntry& E : FCache)
    Paths << E.Path;
  return Paths;
}

bool TLoader::Idle() const {
  std::lock_guard<std::mutex> Lock(FLock);
  // True only when no job is pending or running, no focused result is awaited and no posted result
  // is undelivered.
  return !FFocusPending && !FFocusRunning && FAheadPending.empty() && !FAheadRunning &&
         FFocusGeneration == 0 && FPosted == 0;
}

} // namespace pictoria
