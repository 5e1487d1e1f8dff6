// The 3D library's diagnostics caught for a tool: a refused file gives only its message, the last
// line the library reported before it threw.
#pragma once

#include <cstring>
#include <string>

#include "base/lerr.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file.h"

namespace vt {

class Diagnostics {
 public:
  Diagnostics() {
    lerrSetFlags(0);
    sys::SetDebugOutputHook(&Diagnostics::Hook, this);
  }
  ~Diagnostics() { sys::SetDebugOutputHook(nullptr, nullptr); }
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;
  std::string LastMessage() const { return sys::Cp932ToUtf8(last_); }

 private:
  static void Hook(const char* text, void* context) {
    auto* self = static_cast<Diagnostics*>(context);
    if (std::strcmp(text, "\n") == 0) {
      if (!self->line_.empty()) self->last_ = self->line_;
      self->line_.clear();
    } else {
      self->line_ += text;
    }
  }
  std::string line_;
  std::string last_;
};

}  // namespace vt
