// The constant table that shader compilers leave in a "CTAB" comment of the bytecode, read the way
// D3DXGetShaderConstantTable reads it.
//
// The comment's words after the four-character code form a block whose offsets count from its
// start: a 28-byte header (its size, the creator string, the shader version, the constant count,
// the offset of the constant records, flags, the target string), 20-byte constant records (name,
// register set, first register, register count, reserved, type record, default value) and 16-byte
// type records (class, type, rows, columns, elements, struct members, member records of name and
// type). Every offset and length is checked against the block before it is followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

constexpr Result kErrInvalidData = static_cast<Result>(0x88760B59u);

// Register sets and type classes of the records.
constexpr uint16_t kRegSetBool = 0, kRegSetInt4 = 1, kRegSetFloat4 = 2, kRegSetSampler = 3;
constexpr uint16_t kClassScalar = 0, kClassVector = 1, kClassMatrixRows = 2, kClassMatrixColumns = 3,
                   kClassObject = 4, kClassStruct = 5;

struct ConstantDesc {
  std::string name;
  uint16_t registerSet = 0, registerIndex = 0, registerCount = 0;
  uint16_t typeClass = 0, type = 0, rows = 0, columns = 0, elements = 0, structMembers = 0;
  uint32_t bytes = 0;           // of the value: 4 per float, int or bool, times rows, columns, elements
  uint32_t defaultOffset = 0;   // into the block, 0 when none
};

class ConstantTable {
 public:
  const std::string& Creator() const { return creator_; }
  uint32_t Version() const { return version_; }
  const std::string& Target() const { return target_; }
  size_t Count() const { return constants_.size(); }
  const ConstantDesc& Constant(size_t i) const { return constants_[i]; }
  // The top-level constant of that name (exact bytes), null when there is none.
  const ConstantDesc* Find(const std::string& name) const;
  // The block after the four-character code.
  const void* GetBufferPointer() const { return block_.data(); }
  uint32_t GetBufferSize() const { return uint32_t(block_.size()); }

  uint32_t AddRef() { return ++refs_; }
  uint32_t Release();

 private:
  friend Result D3DXGetShaderConstantTable(const void*, size_t, ConstantTable**);
  std::vector<unsigned char> block_;
  std::string creator_, target_;
  uint32_t version_ = 0;
  std::vector<ConstantDesc> constants_;
  uint32_t refs_ = 1;
};

// Finds the first "CTAB" comment of the bytecode (bytes long) and reads it. kErrInvalidData when
// the stream cannot be walked, holds no such comment, or the table is malformed; out is then null.
Result D3DXGetShaderConstantTable(const void* function, size_t bytes, ConstantTable** out);

}  // namespace d3d9
