#include "gfx3d/device/l3d_trace.h"

#include <cstdarg>
#include <cstdio>

namespace l3d_detail {
std::vector<std::string>* gTrace = nullptr;

void TraceF(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  gTrace->push_back(buf);
}
}  // namespace l3d_detail

void l3dSetTrace(std::vector<std::string>* lines) { l3d_detail::gTrace = lines; }
std::vector<std::string>* l3dGetTrace() { return l3d_detail::gTrace; }
