/*
 * Loads with RTLD_NOW, so unresolved functions make the load fail here, with dlerror's text, not
 * at a later call.
 */
#include "platform/linux/lazy_library.h"

namespace linux_platform {

shell::Result<void*> open_library(const char* soname) {
  if (void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return handle;
  const char* why = ::dlerror();
  return shell::fail(
      std::string("the system library ") + soname + " could not be loaded: " + (why ? why : "no reason given"));
}

}  // namespace linux_platform
