#include "server/store/GitLibrary.h"

namespace {

GitLibrary load() {
  GitLibrary table;
  const char* soname = ZV_LIBGIT2_SONAME;
  std::string& why = table.failure;
  void* library = openLazyLibrary(soname, why);
  bool found = library != nullptr ZV_GIT_FUNCTIONS(ZV_LAZY_FIND);
  if (!found) why = "libgit2: " + why;
  return table;
}

}  // namespace

const GitLibrary& git() {
  static const GitLibrary functions = load();
  return functions;
}
