// Byte strings in code page 932: the growable string and the plain helpers.
//
// A string reference (DStrRef) is a counted handle to characters whose count cell may be absent:
// with a cell it keeps the character block alive, without one it borrows a literal or a caller's
// buffer; it may also be null. Every routine here keeps a lead byte and the byte after it together:
// a double-byte character is never cut, case-folded or taken for a separator, and a lead byte just
// before the terminator never makes a routine read past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/dobject.h"
#include "base/rcptr.h"

namespace zutl {

class DStrRef : public rcptr<const char> {
 public:
  DStrRef() = default;
  DStrRef(std::nullptr_t) {}
  DStrRef(const char* s) : rcptr<const char>(rcptr<const char>::Borrow(s)) {}
  DStrRef(const rcptr<const char>& r) : rcptr<const char>(r) {}
  DStrRef(const rcptr<char>& r) : rcptr<const char>(r) {}
  DStrRef(const rcptr<char[]>& r) : rcptr<const char>(r) {}

  bool IsNull() const { return Get() == nullptr; }
  // The characters, or the empty text for a null reference.
  const char* c_str() const { return Get() != nullptr ? Get() : ""; }
};

class DString : public DObject {
 public:
  DString() = default;
  explicit DString(const DStrRef& ref) { Assign(ref); }
  explicit DString(const char* s) { Assign(DStrRef(s)); }
  DString(const DString& other) : DObject() { Assign(other); }
  DString& operator=(const DString& other) {
    Assign(other);
    return *this;
  }
  DString& operator=(const char* s) {
    Assign(DStrRef(s));
    return *this;
  }
  ~DString() override;

  // Ensures a capacity of at least n bytes, rounded up to a multiple of 32. A size past 32 bits
  // fails as out of memory (std::bad_alloc).
  void Reserve(uint32_t n);
  void Assign(const DStrRef& ref);
  void Assign(const DString& other);
  // A null reference changes nothing; an empty text still gives a string without a block one.
  void Append(const DStrRef& ref);
  // A counted reference to the block; a string without a block gives the static empty text.
  DStrRef GetRef() const;
  // Recounts the length after characters were written into the block directly.
  void UpdateLength();
  bool IsEqual(const DStrRef& ref) const;

  const char* c_str() const { return buffer_.Get() != nullptr ? buffer_.Get() : ""; }
  char* Buffer() const { return buffer_.Get(); }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  bool HasBlock() const { return buffer_.Get() != nullptr; }

 private:
  void CopyIn(const char* s, uint32_t n);

  rcptr<char[]> buffer_;   // null for a string that never held characters
  uint32_t capacity_ = 0;  // bytes in the block: a multiple of 32, 0 without a block
  uint32_t length_ = 0;    // characters before the terminator
};

// ---- Plain helpers. Comparisons give 0 for equal and 1 for different; a null reference reads as
// the empty text.

// Bytes before the terminator; 0 for null.
uint32_t DStrLen(const DStrRef& s);
void DStrCopy(char* dst, const DStrRef& src);
// Copies at most size - 1 bytes and always terminates (size 0 writes nothing). A double-byte
// character that does not fit whole is left out.
void DStrCopyN(char* dst, const DStrRef& src, uint32_t size);
void DStrCat(char* buf, const DStrRef& src);
// Compares at most n bytes exactly; a double-byte character begun within them is compared whole.
int DStrNCmp(const DStrRef& a, uint32_t n, const DStrRef& b);
int DStrCompare(const DStrRef& a, const DStrRef& b);
// ASCII letters compare without case; double-byte characters only byte for byte.
int DstrCompareNoCaseN(uint32_t n, const DStrRef& a, const DStrRef& b);
int DstrCompareNoCase(const DStrRef& a, const DStrRef& b);

// Character codes: a single byte gives its value, a double-byte pair lead x 256 + trail; 0 ends a
// sequence. Converts the first n bytes (a pair started within them is taken whole) and writes a
// terminating code; returns the codes before it. A lead byte right before the terminator stands
// alone as its own code.
uint32_t DStrToCodes(const DStrRef& src, uint16_t* codes, uint32_t n);
uint32_t DStrToCodesAll(const DStrRef& src, uint16_t* codes);
// Converts at most n codes back (a code of 256 or more as its high then low byte) and writes the
// terminator; returns the bytes written, terminator included.
uint32_t DCodesToStr(char* dst, const uint16_t* codes, uint32_t n);
uint32_t DCodesToStrAll(char* dst, const uint16_t* codes);

}  // namespace zutl
