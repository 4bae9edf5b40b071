#pragma once
// One channel for warnings that do not stop a load (the viewer shows a box, the tool prints them).
#include <functional>
#include <string>

namespace pictoria {

using TWarningHandler = std::function<void(const std::string& Message)>;

// Installs the handler and returns the previous one. Without a handler warnings are dropped.
TWarningHandler SetWarningHandler(TWarningHandler Handler);
void ShowWarning(const std::string& Message);

} // namespace pictoria
