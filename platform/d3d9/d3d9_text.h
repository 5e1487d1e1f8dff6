// printf into a string, for the messages and call records of the layer.
#pragma once

#include <string>

namespace d3d9 {

// The whole text, however long.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace d3d9
