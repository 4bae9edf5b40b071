#pragma once
// One channel for warnings that do not stop a load (the viewer shows a box, the tool prints them).
#include <functional>
#include <string>

namespace pictoria {

using TWarningHandler = std::function<void(const std::string& Message)>;

// Installs the handler and returns the previous one. Without a handler warnings are dropped.
TWarningHandler SetWarningHandler(TWarningHandler Handler);
// Installs a handler for the warnings of the calling thread only, which takes precedence over the
// process-wide one (a load on a worker thread keeps its warnings apart from other loads); returns the
// previous one of this thread.
TWarningHandler SetThreadWarningHandler(TWarningHandler Handler);
void ShowWarning(const std::string& Message);

} // namespace pictoria
