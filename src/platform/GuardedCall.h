#pragma once
// One call into a C library that leaves by longjmp on a fatal error (libjpeg's error_exit does): the
// library's error handler jumps to Jump, which RunGuarded armed, and RunGuarded answers false; the C++
// caller then raises the exception. The jump must never cross an object with a destructor, so Step is
// a lambda that captures only by reference and builds no such object while the library runs, and
// RunGuarded holds none.
#include <csetjmp>
#include <type_traits>

namespace pictoria {

// Runs Step() with Jump armed; false when the library jumped back.
template <class F> [[gnu::noinline]] bool RunGuarded(std::jmp_buf& Jump, const F& Step) {
  static_assert(std::is_trivially_destructible_v<F>, "a longjmp may leave Step's frame");
  if (setjmp(Jump)) return false;
  Step();
  return true;
}

} // namespace pictoria
