#include "platform/Warnings.h"

#include <mutex>

namespace pictoria {

static std::mutex GWarningLock;
static TWarningHandler GWarningHandler;

TWarningHandler SetWarningHandler(TWarningHandler Handler) {
  std::lock_guard<std::mutex> Lock(GWarningLock);
  std::swap(GWarningHandler, Handler);
  return Handler;
}

void ShowWarning(const std::string& Message) {
  TWarningHandler Handler;
  {
    std::lock_guard<std::mutex> Lock(GWarningLock);
    Handler = GWarningHandler;
  }
  if (Handler) Handler(Message);
}

} // namespace pictoria
