// Libraries opened on first use instead of by the dynamic loader at start.
// The calendar's and the network's libraries bring about 25 more with them;
// loading those cost every start some 25 ms before main(), whether or not the
// run ever syncs a calendar or downloads an update.
#pragma once

#include <dlfcn.h>

#include <string>

#include "shell/result.h"

namespace linux_platform {

// Opens `soname` (never closed: GObject types cannot be unloaded), or says
// why it could not be.
shell::Result<void*> open_library(const char* soname);

// Sets `fn` to the function `name` of `library` or of what it depends on.
template <typename Fn>
shell::Status bind_function(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(library, name));
  if (!fn) return shell::fail(std::string("the system library lacks ") + name);
  return {};
}

// A table made by TEMBROLIN_FUNCTION_TABLE, bound from the library `soname`.
template <typename Table>
shell::Result<Table> load_functions(const char* soname) {
  auto library = open_library(soname);
  if (!library) return shell::fail(library.error());
  Table table;
  if (auto bound = table.bind(*library); !bound) return shell::fail(bound.error());
  return table;
}

}  // namespace linux_platform

// A table type with one pointer per function of LIST, each named and typed
// as the library's header declares it; LIST is a macro taking X and writing
// X(function) for each function. The argument is a name, never an expression.
#define TEMBROLIN_FUNCTION_POINTER(f) decltype(&::f) f = nullptr;  // NOLINT(bugprone-macro-parentheses)
#define TEMBROLIN_BIND_FUNCTION(f) \
  if (auto bound = ::linux_platform::bind_function(library, #f, f); !bound) return bound;
#define TEMBROLIN_FUNCTION_TABLE(Name, LIST) \
  struct Name {                              \
    LIST(TEMBROLIN_FUNCTION_POINTER)         \
    ::shell::Status bind(void* library) {    \
      LIST(TEMBROLIN_BIND_FUNCTION)          \
      return {};                             \
    }                                        \
  }
