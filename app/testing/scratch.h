// Test helper: a scratch folder under /tmp removed at the end, and whole-file reads and writes.
#pragma once

#include <string>

#include "framework/tsl_testutil.h"
#include "platform/sys/codepage.h"

namespace apptest {

class Scratch {
 public:
  Scratch() : root_(tsltest::MakeScratch()) {}
  ~Scratch() { tsltest::RemoveTree(root_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // The same as a framework path (absolute).
  std::u16string framework(const std::string& name) const { return sys::Utf8ToUtf16(path(name)); }

 private:
  std::string root_;
};

}  // namespace apptest
