/*
 * Thin wrappers over dlopen and dlsym that put a readable reason into why when the call returns
 * null.
 */
#include "server/base/LazyLibrary.h"

#include <dlfcn.h>

void* openLazyLibrary(const char* soname, std::string& why) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    // dlerror can return null, so its text is guarded before it is appended.
    why = std::string("cannot load ") + soname + ": " + (reason != nullptr ? reason : "");
  }
  return library;
}

bool findLazySymbol(void* library, const char* soname, const char* name, void*& address,
                    std::string& why) {
  address = dlsym(library, name);
  if (address == nullptr) why = std::string(soname) + " lacks " + name;
  return address != nullptr;
}
