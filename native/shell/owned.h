// An owning pointer to a C library's object, released by that library's own
// function: Owned<GSource, g_source_unref>, Owned<pa_stream, pa_stream_unref>.
#pragma once

#include <memory>

namespace shell {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* p) const {
    Release(p);
  }
};

template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace shell
