// TEMPORARY: a stand-in for the base library's root object and counted byte handle (the same
// operations under local names), so that the image classes build and test before those land. To
// be switched to zutl::DObject and rcptr<uint8_t>; nothing outside image/ may use these names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zutl {

class DImageRootLocal {
 public:
  virtual ~DImageRootLocal() = default;
};

// Two words like the counted handle: the owned block (none for lent memory) and the pointer the
// holder uses, which may point into the block.
class DImageBytesLocal {
 public:
  DImageBytesLocal() = default;
  uint8_t* Get() const { return ptr_; }
  uint32_t References() const { return uint32_t(block_.use_count()); }
  void Reset() {
    block_.reset();
    ptr_ = nullptr;
  }
  void NewBytes(uint32_t n) {
    Reset();
    if (n == 0) return;
    block_ = std::shared_ptr<uint8_t[]>(new uint8_t[n]);
    ptr_ = block_.get();
  }
  // A view on the source's block whose pointer lies n bytes past the source's.
  static DImageBytesLocal CopyOffset(const DImageBytesLocal& src, ptrdiff_t n) {
    DImageBytesLocal v;
    v.block_ = src.block_;
    v.ptr_ = src.ptr_ + n;
    return v;
  }
  // A handle that owns nothing and points at memory that belongs to somebody else.
  static DImageBytesLocal Borrow(uint8_t* p) {
    DImageBytesLocal v;
    v.ptr_ = p;
    return v;
  }

 private:
  std::shared_ptr<uint8_t[]> block_;
  uint8_t* ptr_ = nullptr;
};

}  // namespace zutl
