// A test tap on the Direct3D calls of the device layer: while a list is set, every call the
// adapter table, the format queries and the device make on Direct3D is appended to it as one line
// ("SetRenderState(22, 2)"), before the call is made. Nothing is recorded (and nothing is
// allocated) while no list is set.
#pragma once

#include <string>
#include <vector>

void l3dSetTrace(std::vector<std::string>* lines);
std::vector<std::string>* l3dGetTrace();

namespace l3d_detail {
extern std::vector<std::string>* gTrace;
void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace l3d_detail

#define L3D_TRACE(...)                                          \
  do {                                                          \
    if (l3d_detail::gTrace) l3d_detail::TraceF(__VA_ARGS__);    \
  } while (0)
