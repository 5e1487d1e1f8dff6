// Reading the "CTAB" constant table.
#include "platform/d3d9/d3d9_ctab.h"

#include <cstring>
#include <memory>

#include "platform/d3d9/d3d9_vs.h"

namespace d3d9 {

namespace {

class Block {
 public:
  explicit Block(const std::vector<unsigned char>& b) : b_(b) {}
  bool U32(uint64_t at, uint32_t* v) const {
    if (at + 4 > b_.size()) return false;
    std::memcpy(v, b_.data() + at, 4);
    return true;
  }
  bool U16(uint64_t at, uint16_t* v) const {
    if (at + 2 > b_.size()) return false;
    std::memcpy(v, b_.data() + at, 2);
    return true;
  }
  // A zero-terminated string inside the block.
  bool String(uint64_t at, std::string* out) const {
    if (at >= b_.size()) return false;
    const void* z = std::memchr(b_.data() + at, 0, size_t(b_.size() - at));
    if (z == nullptr) return false;
    out->assign(reinterpret_cast<const char*>(b_.data() + at), static_cast<const unsigned char*>(z) - (b_.data() + at));
    return true;
  }
  uint64_t Size() const { return b_.size(); }

 private:
  const std::vector<unsigned char>& b_;
};

// A type record and, for a struct, its members, nested at most 8 deep; bytes gets the value size.
bool ReadType(const Block& b, uint32_t at, int depth, uint32_t* budget, ConstantDesc* d, uint64_t* bytes) {
  if (depth > 8 || *budget == 0) return false;
  --*budget;
  uint16_t f[6];
  for (int i = 0; i < 6; ++i)
    if (!b.U16(uint64_t(at) + 2u * uint64_t(i), &f[i])) return false;
  uint32_t members;
  if (!b.U32(uint64_t(at) + 12, &members)) return false;
  if (d != nullptr) {
    d->typeClass = f[0];
    d->type = f[1];
    d->rows = f[2];
    d->columns = f[3];
    d->elements = f[4];
    d->structMembers = f[5];
  }
  uint64_t elements = f[4] == 0 ? 1 : f[4];
  if (f[0] == kClassStruct) {
    if (uint64_t(members) + uint64_t(f[5]) * 8 > b.Size()) return false;
    uint64_t sum = 0;
    for (uint32_t m = 0; m < f[5]; ++m) {
      uint32_t name, type;
      std::string text;
      if (!b.U32(uint64_t(members) + 8u * m, &name) || !b.U32(uint64_t(members) + 8u * m + 4, &type) ||
          !b.String(name, &text))
        return false;
      uint64_t sub = 0;
      if (!ReadType(b, type, depth + 1, budget, nullptr, &sub)) return false;
      sum += sub;
    }
    *bytes = sum * elements;
  } else {
    *bytes = 4u * uint64_t(f[2]) * uint64_t(f[3]) * elements;
  }
  return true;
}

// Walks the stream to the first "CTAB" comment; false when the walk fails or finds none.
bool FindCtab(const void* function, size_t bytes, std::vector<unsigned char>* block) {
  if (function == nullptr || bytes < 8 || bytes % 4 != 0) return false;
  const unsigned char* p = static_cast<const unsigned char*>(function);
  const uint64_t n = bytes / 4;
  auto token = [&](uint64_t i) {
    uint32_t v;
    std::memcpy(&v, p + i * 4, 4);
    return v;
  };
  uint32_t version = token(0);
  if ((version >> 16) != 0xFFFE && (version >> 16) != 0xFFFF) return false;
  const bool lengths = ((version >> 8) & 0xFF) >= 2;
  uint64_t at = 1;
  while (at < n) {
    uint32_t tok = token(at);
    if (tok == vs::kEndToken) return false;
    if ((tok & 0xFFFF) == vs::kCommentOpcode) {
      uint64_t words = (tok >> 16) & 0x7FFF;
      if (at + 1 + words > n) return false;
      if (words >= 1 && token(at + 1) == vs::kCtabFourCC) {
        block->assign(p + (at + 2) * 4, p + (at + 1 + words) * 4);
        return true;
      }
      at += 1 + words;
      continue;
    }
    uint64_t params;
    if (lengths) {
      params = (tok >> 24) & 0xF;
    } else {
      const vs::OpInfo* info = vs::FindOp(uint16_t(tok & 0xFFFF));
      if (info == nullptr) return false;
      params = info->opcode == vs::kOpDcl ? 2 : info->opcode == vs::kOpDef ? 5 : info->opcode == vs::kOpNop ? 0 : 1u + info->sources;
    }
    at += 1 + params;
  }
  return false;
}

}  // namespace

const ConstantDesc* ConstantTable::Find(const std::string& name) const {
  for (const ConstantDesc& c : constants_)
    if (c.name == name) return &c;
  return nullptr;
}

uint32_t ConstantTable::Release() {
  uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

Result D3DXGetShaderConstantTable(const void* function, size_t bytes, ConstantTable** out) {
  if (out == nullptr) return kErrInvalidCall;
  *out = nullptr;
  std::unique_ptr<ConstantTable> t(new ConstantTable);
  if (!FindCtab(function, bytes, &t->block_)) return kErrInvalidData;
  Block b(t->block_);
  uint32_t h[7];
  for (int i = 0; i < 7; ++i)
    if (!b.U32(4u * uint64_t(i), &h[i])) return kErrInvalidData;
  // h: size, creator, version, constants, constant records, flags, target
  if (h[0] < 28 || h[0] > b.Size()) return kErrInvalidData;
  if (!b.String(h[1], &t->creator_)) return kErrInvalidData;
  t->version_ = h[2];
  if (h[6] != 0 && !b.String(h[6], &t->target_)) return kErrInvalidData;
  if (uint64_t(h[4]) + uint64_t(h[3]) * 20 > b.Size()) return kErrInvalidData;
  uint32_t budget = 4096;
  for (uint32_t i = 0; i < h[3]; ++i) {
    uint64_t at = uint64_t(h[4]) + 20u * uint64_t(i);
    ConstantDesc d;
    uint32_t name, type, def;
    uint16_t reserved;
    if (!b.U32(at, &name) || !b.U16(at + 4, &d.registerSet) || !b.U16(at + 6, &d.registerIndex) ||
        !b.U16(at + 8, &d.registerCount) || !b.U16(at + 10, &reserved) || !b.U32(at + 12, &type) ||
        !b.U32(at + 16, &def))
      return kErrInvalidData;
    if (!b.String(name, &d.name)) return kErrInvalidData;
    uint64_t size = 0;
    if (!ReadType(b, type, 0, &budget, &d, &size) || size > 0xFFFFFFFFu) return kErrInvalidData;
    d.bytes = uint32_t(size);
    if (def != 0 && uint64_t(def) + size > b.Size()) return kErrInvalidData;
    d.defaultOffset = def;
    t->constants_.push_back(std::move(d));
  }
  *out = t.release();
  return kOk;
}

}  // namespace d3d9
