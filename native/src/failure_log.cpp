/*
 * Joins prefix, subject and reason in one string before printing it.
 */
#include "src/failure_log.h"

#include <iostream>
#include <string>

void log_failure(std::string_view what, std::string_view why) {
  std::string line = "[vonu] ";
  line.append(what).append(": ").append(why).append("\n");
  std::cerr << line;
}
