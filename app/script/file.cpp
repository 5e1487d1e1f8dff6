// The typed file wrapper over the framework's data streams.
#include "app/script/file.h"

#include <cstring>

#include "base/lerr.h"
#include "framework/tsl_core.h"

namespace {

[[noreturn]] void Failed(const char* operation) {
  tslReport(TSL_REPORT_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。", operation);
  lerrThrow();
}

void Check(TSL_FILE* f, TSL_RESULT r, const char* operation) {
  if (!f || tslFailed(r)) Failed(operation);
}

}  // namespace

void File::create(int kind, const char16_t* path, uint32_t flags) {
  close();
  stream = tslFileOpen(kind, path, flags);
  if (!stream) {
    tslReport(TSL_REPORT_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", path);
    lerrThrow();
  }
}

void File::close() {
  if (stream) {
    tslFileClose(stream);
    stream = nullptr;
  }
}

uint32_t File::readU32() {
  if (!stream) Failed("File::readU32");
  uint32_t v = 0;
  Check(stream, tslFileReadU32(stream, &v), "File::readU32");
  return v;
}

int32_t File::readI32() {
  if (!stream) Failed("File::readI32");
  uint32_t v = 0;
  Check(stream, tslFileReadU32(stream, &v), "File::readI32");
  return static_cast<int32_t>(v);
}

uint64_t File::readU64() {
  if (!stream) Failed("File::readU64");
  uint64_t v = 0;
  Check(stream, tslFileReadU64(stream, &v), "File::readU64");
  return v;
}

float File::readF32() {
  if (!stream) Failed("File::readF32");
  uint32_t v = 0;
  Check(stream, tslFileReadU32(stream, &v), "File::readF32");
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

void File::readString(char16_t* dst, uint32_t count) {
  if (!stream) Failed("File::readString");
  Check(stream, tslFileReadU16Array(stream, count, dst), "File::readString");
}

void File::read(void* dst, uint64_t n) {
  if (!stream) Failed("File::read");
  uint64_t got = 0;
  TSL_RESULT r;
  {
    TslFileLockGuard lock;
    r = tslFileRead(stream, n, dst, &got);
  }
  if (tslFailed(r) || got != n) Failed("File::read");
}

void File::writeU32(uint32_t v) {
  if (!stream) Failed("File::writeU32");
  Check(stream, tslFileWriteU32(stream, v), "File::writeU32");
}

void File::writeI32(int32_t v) {
  if (!stream) Failed("File::writeI32");
  Check(stream, tslFileWriteU32(stream, static_cast<uint32_t>(v)), "File::writeI32");
}

void File::writeU64(uint64_t v) {
  if (!stream) Failed("File::writeU64");
  Check(stream, tslFileWriteU64(stream, v), "File::writeU64");
}

void File::writeF32(float v) {
  if (!stream) Failed("File::writeF32");
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  Check(stream, tslFileWriteF32(stream, bits), "File::writeF32");
}

void File::writeString(const char16_t* src, uint32_t count) {
  if (!stream) Failed("File::writeString");
  Check(stream, tslFileWriteU16Array(stream, count, src), "File::writeString");
}

uint64_t File::bytesLeft() {
  if (!stream) Failed("File::bytesLeft");
  uint64_t size = 0, position = 0;
  Check(stream, tslFileGetSize(stream, &size), "File::bytesLeft");
  Check(stream, tslFileTell(stream, &position), "File::bytesLeft");
  return position < size ? size - position : 0;
}
