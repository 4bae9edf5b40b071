/*
 * Keeps one process-wide shell services object, made by the platform factory on first use and
 * swapped whole by SetShell.
 */
#include "app/ShellServices.h"

namespace pictoria {

namespace {
std::unique_ptr<TShellServices>& Instance() {
  static std::unique_ptr<TShellServices> Services;
  return Services;
}
} // namespace

TShellServices& Shell() {
  if (!Instance()) Instance() = CreatePlatformShell();
  return *Instance();
}

std::unique_ptr<TShellServices> SetShell(std::unique_ptr<TShellServices> Services) {
  std::swap(Instance(), Services);
  return Services;
}

} // namespace pictoria
