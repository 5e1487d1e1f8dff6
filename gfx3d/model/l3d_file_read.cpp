// Bounded reads of the model file.
#include "gfx3d/model/l3d_file_read.h"

#include <cstring>
#include <new>

#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/model/l3d_model_texts.h"

namespace l3dio {

uint64_t Remaining(zutl::DFile& file) {
  int32_t at = file.Tell();
  if (at < 0) lerrFatal(l3dtext::kTextNoPosition, file.GetName());
  int32_t size = file.GetSize();
  if (size < 0) return uint64_t(1) << 32;
  return uint64_t(size) > uint64_t(at) ? uint64_t(size) - uint64_t(at) : 0;
}

void Refuse(zutl::DFile& file, const char* record, const char* field, uint64_t value) {
  lerrOutputF(0, "[%s] %s %llu", record, field, static_cast<unsigned long long>(value));
  lerrFatal(l3dtext::kTextCannotRead, file.GetName());
}

uint32_t U32(zutl::DFile& file) { return lfmReadU32(file); }
float F32(zutl::DFile& file) { return lfmReadF32(file); }
uint8_t U8(zutl::DFile& file) { return lfmReadU8(file); }
void Block(zutl::DFile& file, void* out, uint32_t n) {
  if (n != 0) lfmReadData(file, out, n);
}

uint32_t Count(zutl::DFile& file, uint32_t minSize, const char* record, const char* field) {
  uint32_t n = lfmReadU32(file);
  Check(uint64_t(n) * minSize <= Remaining(file), file, record, field, n);
  return n;
}

uint32_t SignedCount(zutl::DFile& file, uint32_t minSize, const char* record, const char* field, uint32_t* stored) {
  uint32_t n = lfmReadU32(file);
  if (stored != nullptr) *stored = n;
  if (int32_t(n) <= 0) return 0;
  Check(uint64_t(n) * minSize <= Remaining(file), file, record, field, n);
  return n;
}

namespace {

uint32_t TextLength(zutl::DFile& file, const char* record, const char* field) {
  uint32_t n = lfmReadU32(file);
  // n + 1 bytes are kept; n itself must be there.
  Check(uint64_t(n) <= Remaining(file) && n != 0xFFFFFFFFu, file, record, field, n);
  return n;
}

}  // namespace

uint32_t Text(zutl::DFile& file, zutl::DString& out, const char* record, const char* field) {
  uint32_t n = TextLength(file, record, field);
  if (n == 0) {
    out.~DString();
    new (&out) zutl::DString();
    return 0;
  }
  out.Reserve(n + 1);
  lfmReadData(file, out.Buffer(), n);
  out.Buffer()[n] = 0;
  out.UpdateLength();
  return n;
}

uint32_t Text(zutl::DFile& file, std::string& out, const char* record, const char* field) {
  uint32_t n = TextLength(file, record, field);
  out.assign(n, '\0');
  if (n != 0) lfmReadData(file, out.data(), n);
  return n;
}

void Name(zutl::DFile& file, char (&out)[264], const char* record, const char* field) {
  uint32_t n = lfmReadU32(file);
  Check(uint64_t(n) + 1 < 264, file, record, field, n);
  if (n != 0) lfmReadData(file, out, n);
  out[n] = 0;
}

void Name(zutl::DFile& file, std::string& out, const char* record, const char* field) {
  uint32_t n = lfmReadU32(file);
  Check(uint64_t(n) + 1 < 264, file, record, field, n);
  out.assign(n, '\0');
  if (n != 0) lfmReadData(file, out.data(), n);
}

void RawRef(zutl::DFile& file, uint32_t* words) {
  words[0] = lfmReadU32(file);
  words[1] = lfmReadU32(file);
  words[2] = lfmReadU32(file);
}

uint32_t CheckRef(zutl::DFile& file, const uint32_t* words, uint32_t poolSize, const char* record, const char* field) {
  // The offset wraps as the stored 32-bit words do, as a signed distance.
  int64_t offset = int32_t(words[0] - words[1]);
  Check(offset >= 0 && uint64_t(offset) + words[2] <= poolSize, file, record, field, uint64_t(words[0] - words[1]));
  return uint32_t(offset);
}

L3D_TEXTREF Ref(zutl::DFile& file, const char* pool, uint32_t poolSize, const char* record, const char* field) {
  uint32_t w[3];
  RawRef(file, w);
  L3D_TEXTREF r;
  if (w[0] == 0) return r;
  uint32_t offset = CheckRef(file, w, poolSize, record, field);
  r.text = pool + offset;
  r.length = w[2];
  return r;
}

}  // namespace l3dio
