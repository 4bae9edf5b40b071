/*
 * Routes each warning to the calling thread's handler when it has one, else to the process-wide
 * handler, which a mutex guards; with neither, the message is dropped.
 */
#include "platform/Warnings.h"

#include <mutex>

namespace pictoria {

static std::mutex GWarningLock;
static TWarningHandler GWarningHandler;
static thread_local TWarningHandler GThreadWarningHandler;

TWarningHandler SetWarningHandler(TWarningHandler Handler) {
  std::lock_guard<std::mutex> Lock(GWarningLock);
  std::swap(GWarningHandler, Handler);
  return Handler;
}

TWarningHandler SetThreadWarningHandler(TWarningHandler Handler) {
  // No lock is needed because each thread swaps only its own handler.
  std::swap(GThreadWarningHandler, Handler);
  return Handler;
}

void ShowWarning(const std::string& Message) {
  if (GThreadWarningHandler) {
    GThreadWarningHandler(Message);
    return;
  }
  // The handler is copied under the lock and called outside it, so a handler that installs another
  // one does not deadlock.
  TWarningHandler Handler;
  {
    std::lock_guard<std::mutex> Lock(GWarningLock);
    Handler = GWarningHandler;
  }
  if (Handler) Handler(Message);
}

} // namespace pictoria
