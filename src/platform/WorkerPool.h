#pragma once
// A small pool of worker threads shared by the process, for decoders that split one load into
// independent jobs (strips, tiles, channels). Any number of loads may use it at once.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace pictoria {

// Threads one load may use, the calling thread included: the machine's cores, or the count the
// environment variable PICTORIA_THREADS gives, or the one SetDecodeThreads gave last. 1 means no
// workers: loads run as they always did, on the calling thread alone.
unsigned DecodeThreads();
// Sets the threads of the loads that start afterwards (the viewer's setting, tests); 0 returns to
// the default. Returns the previous setting.
unsigned SetDecodeThreads(unsigned Count);

// Jobs numbered from 0, run on the pool and handed back to the calling thread in their order.
// Job J uses slot J % Slots of the caller's buffers: Queue(J) may be called once Take(J - Slots)
// has returned. Take(J) waits for job J, running it on the calling thread when no worker has
// started it (and, while it waits, other queued jobs of this set), and returns what the job
// raised, if anything. The destructor drops the jobs no worker has started and waits for the
// running ones, so an exception or a cancellation in the caller stops every worker before the
// buffers the jobs write go away. Jobs must not call Queue or Take.
class TOrderedJobs {
public:
  TOrderedJobs(std::size_t Slots, std::function<void(std::size_t Job)> Run);
  ~TOrderedJobs();
  TOrderedJobs(const TOrderedJobs&) = delete;
  TOrderedJobs& operator=(const TOrderedJobs&) = delete;

  std::size_t Slots() const;
  void Queue(std::size_t Job);
  std::exception_ptr Take(std::size_t Job);

private:
  struct TState;
  std::shared_ptr<TState> FState;
};

} // namespace pictoria
