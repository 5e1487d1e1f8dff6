// The game's own files ("ver", "prm", replays, compiled scripts): one framework data stream with
// big-endian typed values, where every failure is a fatal report naming the operation.
#pragma once

#include <cstdint>

#include "framework/tsl_file.h"

class File {
 public:
  File() = default;
  ~File() { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes the held stream and opens a new one (kinds and flags of tslFileOpen).
  void create(int kind, const char16_t* path, uint32_t flags);
  void close();

  uint32_t readU32();
  int32_t readI32();
  uint64_t readU64();
  float readF32();
  // count UTF-16 units into dst.
  void readString(char16_t* dst, uint32_t count);
  // Exactly n raw bytes.
  void read(void* dst, uint64_t n);

  void writeU32(uint32_t v);
  void writeI32(int32_t v);
  void writeU64(uint64_t v);
  void writeF32(float v);
  void writeString(const char16_t* src, uint32_t count);

  // The bytes between the position and the end: what a count read from the file may claim.
  uint64_t bytesLeft();

  TSL_FILE* stream = nullptr;
};
