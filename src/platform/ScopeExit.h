#pragma once
// Runs a clean-up step when the scope ends, also when an exception passes. Dismiss() turns it off,
// which makes a clean-up that runs on failure only:
//   TScopeExit Undo([&] { Release(); });
//   ... work that may throw ...
//   Undo.Dismiss();
#include <utility>

namespace pictoria {

template <class F> class TScopeExit {
public:
  explicit TScopeExit(F Step) : FStep(std::move(Step)) {}
  ~TScopeExit() {
    if (!FActive) return;
    try {
      FStep();
    } catch (...) {
      // A failing clean-up must not replace the exception already passing.
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

  void Dismiss() { FActive = false; }

private:
  F FStep;
  bool FActive = true;
};

} // namespace pictoria
