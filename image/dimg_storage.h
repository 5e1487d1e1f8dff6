// TEMPORARY: a stand-in for the base library's root object and counted byte handle, so that the
// image classes build and test before those land. To be switched to zutl::DObject and
// rcptr<uint8_t>; nothing outside image/ may use these names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zutl {

class DImageRootLocal {
 public:
  virtual ~DImageRootLocal() = default;
};

// Two words like the counted handle: the owned block (empty for lent memory) and the pointer the
// holder uses, which may point into the block.
class DImageBytesLocal {
 public:
  DImageBytesLocal() = default;
  uint8_t* Get() const { return ptr_; }
  bool Owns() const { return block_ != nullptr; }
  void Reset() {
    block_.reset();
    ptr_ = nullptr;
  }
  void NewBytes(size_t n) {
    Reset();
    block_ = std::shared_ptr<uint8_t[]>(new uint8_t[n]);
    ptr_ = block_.get();
  }
  // A view on the same block whose pointer is this one's plus n bytes.
  DImageBytesLocal CopyOffset(ptrdiff_t n) const {
    DImageBytesLocal v;
    v.block_ = block_;
    v.ptr_ = ptr_ + n;
    return v;
  }
  // A handle that owns nothing and points at memory that belongs to somebody else.
  static DImageBytesLocal Lent(void* p) {
    DImageBytesLocal v;
    v.ptr_ = static_cast<uint8_t*>(p);
    return v;
  }
  long UseCount() const { return block_.use_count(); }

 private:
  std::shared_ptr<uint8_t[]> block_;
  uint8_t* ptr_ = nullptr;
};

}  // namespace zutl
