#include "platform/CairoLibrary.h"

#include "platform/Exceptions.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace pictoria {

namespace {

// Opens a library for the life of the process; its functions are bound as they are first called.
void* OpenLibrary(const char* Name) {
  void* Handle = ::dlopen(Name, RTLD_LAZY | RTLD_LOCAL);
  if (!Handle) {
    const char* Reason = ::dlerror();
    throw EInvalidGraphic(std::string("Cannot draw metafiles: ") + (Reason ? Reason : Name) + ".");
  }
  return Handle;
}

template <class F> void Bind(void* Handle, const char* Name, F& Function) {
  Function = reinterpret_cast<F>(::dlsym(Handle, Name));
  if (!Function) throw EInvalidGraphic(std::string("Cannot draw metafiles: ") + Name + " is missing.");
}

TCairoLibrary Load() {
  TCairoLibrary L;
  void* Cairo = OpenLibrary("libcairo.so.2");
  void* Fontconfig = OpenLibrary("libfontconfig.so.1");
#define PICTORIA_CAIRO_BIND(Name) Bind(Cairo, #Name, L.Name);
  PICTORIA_CAIRO_FUNCTIONS(PICTORIA_CAIRO_BIND)
#undef PICTORIA_CAIRO_BIND
#define PICTORIA_FONTCONFIG_BIND(Name) Bind(Fontconfig, #Name, L.Name);
  PICTORIA_FONTCONFIG_FUNCTIONS(PICTORIA_FONTCONFIG_BIND)
#undef PICTORIA_FONTCONFIG_BIND
  return L;
}

} // namespace

const TCairoLibrary& CairoLib() {
  // A failed load is tried again by the next caller (call_once runs again after an exception).
  static TCairoLibrary Library;
  static std::once_flag Once;
  std::call_once(Once, [] { Library = Load(); });
  return Library;
}

} // namespace pictoria
