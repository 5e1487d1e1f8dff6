// The critical section's teardown and the exception's message copy.
#include "base/dobject.h"

#include <cstring>

namespace zutl {

DSection::~DSection() { Delete(); }

void DSection::Delete() {
  if (initialised_) {
    std::launder(reinterpret_cast<sys::CriticalSection*>(section_))->~CriticalSection();
    initialised_ = false;
  }
}

DExcept::DExcept(const char* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (n < kMessageSize - 1 && text[n] != 0) ++n;
    std::memcpy(message_, text, n);
  }
  std::memset(message_ + n, 0, kMessageSize - n);
}

DExcept::DExcept(const DExcept& other) : DObject() {
  std::memcpy(message_, other.message_, kMessageSize);
}

DExcept& DExcept::operator=(const DExcept& other) {
  std::memcpy(message_, other.message_, kMessageSize);
  return *this;
}

}  // namespace zutl
