// Helpers shared by the tests that draw windows: where screenshots go, and a layout report as one
// text so that an empty report reads as a pass.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace uitest {

// The path of a screenshot file in $VEL_TEST_OUTPUT (or test-output/), made when missing.
inline std::string OutputPath(const std::string& name) {
  const char* dir = std::getenv("VEL_TEST_OUTPUT");
  std::string d = dir && *dir ? dir : "test-output";
  mkdir(d.c_str(), 0755);
  return d + "/" + name;
}

inline std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& l : v) s += l + "\n";
  return s;
}

}  // namespace uitest
