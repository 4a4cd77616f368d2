// Results as the tables of cases write them.
#pragma once

#include <string>

#include "shell/result.h"

// The failure's text, "" for a value; unlike error(), safe to ask of either.
template <typename T>
std::string failure_of(const shell::Result<T>& result) {
  return result ? std::string() : result.error();
}
