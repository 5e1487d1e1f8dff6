// Bounded reads of the model file, shared by the game's reader and the document parser.
//
// Every read goes through the position-keyed readers of the pack layer. Counts, lengths and
// offsets are checked in 64-bit arithmetic against the bytes the view still holds before anything
// is allocated or read; a value that cannot be right is logged at level 0 with its record, field
// and value, then refused with the read message naming the file.
#pragma once

#include <cstdint>
#include <string>

#include "base/dfile.h"
#include "base/dstring.h"
#include "gfx3d/model/l3d_model_records.h"

namespace l3dio {

// Bytes from the view's position to its end (a view of unknown size counts as holding 2^32).
uint64_t Remaining(zutl::DFile& file);
// Logs "[record] field value" at level 0, then the read message. Never returns.
[[noreturn]] void Refuse(zutl::DFile& file, const char* record, const char* field, uint64_t value);
// Refuses unless ok.
inline void Check(bool ok, zutl::DFile& file, const char* record, const char* field, uint64_t value) {
  if (!ok) Refuse(file, record, field, value);
}

uint32_t U32(zutl::DFile& file);
float F32(zutl::DFile& file);
uint8_t U8(zutl::DFile& file);
// A fixed block read in one piece.
void Block(zutl::DFile& file, void* out, uint32_t n);
// An unsigned count of records of at least minSize bytes each.
uint32_t Count(zutl::DFile& file, uint32_t minSize, const char* record, const char* field);
// A count read as signed: 0 or less gives 0 (stored gets the word as read).
uint32_t SignedCount(zutl::DFile& file, uint32_t minSize, const char* record, const char* field,
                     uint32_t* stored = nullptr);
// A text: u32 n, then n bytes; returns n (the text may hold zeros, the string stops at the first).
uint32_t Text(zutl::DFile& file, zutl::DString& out, const char* record, const char* field);
uint32_t Text(zutl::DFile& file, std::string& out, const char* record, const char* field);
// A name: u32 n (at most 262), then n bytes, into a 264-byte field with a zero after them.
void Name(zutl::DFile& file, char (&out)[264], const char* record, const char* field);
void Name(zutl::DFile& file, std::string& out, const char* record, const char* field);
// A string reference {P, B, L} into a pool of poolSize bytes: P = 0 gives no text; otherwise
// P - B + L must lie within the pool.
L3D_TEXTREF Ref(zutl::DFile& file, const char* pool, uint32_t poolSize, const char* record, const char* field);
void RawRef(zutl::DFile& file, uint32_t* words);
// Checks a ref's words against a pool of poolSize bytes; returns the offset of its text.
uint32_t CheckRef(zutl::DFile& file, const uint32_t* words, uint32_t poolSize, const char* record,
                  const char* field);

}  // namespace l3dio
