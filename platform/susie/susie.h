// Image import plug-ins: shared objects with the four entry points of the plug-in interface,
// loaded by path, and the movable local memory blocks through which they hand back a picture.
//
// The local memory functions are inline so that a plug-in built against this header allocates
// its blocks exactly as the host frees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace susie {

// ---- Local memory ---------------------------------------------------------------------------------

// A block with its size recorded in front of it; the handle is the block's address.
struct LocalBlock {
  uint64_t magic;
  uint64_t size;
};
using LocalHandle = LocalBlock*;
inline constexpr uint64_t kLocalMagic = 0x4C4F43414C4D454Dull;

inline LocalHandle LocalAlloc(size_t size) {
  auto* b = static_cast<LocalBlock*>(std::calloc(1, sizeof(LocalBlock) + size));
  if (b != nullptr) b->magic = kLocalMagic, b->size = size;
  return b;
}
inline void* LocalLock(LocalHandle h) {
  return h != nullptr && h->magic == kLocalMagic ? static_cast<void*>(h + 1) : nullptr;
}
inline bool LocalUnlock(LocalHandle) { return false; }
inline size_t LocalSize(LocalHandle h) {
  return h != nullptr && h->magic == kLocalMagic ? size_t(h->size) : 0;
}
inline LocalHandle LocalFree(LocalHandle h) {
  if (h != nullptr && h->magic == kLocalMagic) {
    h->magic = 0;
    std::free(h);
    return nullptr;
  }
  return h;
}

// ---- Entry points ---------------------------------------------------------------------------------

struct PictureInfo {
  int32_t left, top;
  int32_t width, height;
  uint16_t xDensity, yDensity;
  int16_t colourDepth;
  LocalHandle text;
};

using ProgressCallback = int (*)(int done, int total, intptr_t data);

// GetPluginInfo(info number, buffer, buffer length) → characters written (0: none).
using GetPluginInfoFn = int (*)(int infoNumber, char* buffer, int length);
// IsSupported(file name, the first bytes of the file, at least 2 KB) → non-zero when taken.
using IsSupportedFn = int (*)(const char* fileName, const void* header);
// GetPictureInfo(data, length, flag 1: from memory, out info) → 0 on success.
using GetPictureInfoFn = int (*)(const char* data, long length, unsigned flag, PictureInfo* info);
// GetPicture(data, length, flag 1: from memory, out bitmap info block, out pixel bits,
// progress callback, its data) → 0 on success; the two blocks are the caller's to free.
using GetPictureFn = int (*)(const char* data, long length, unsigned flag, LocalHandle* info,
                             LocalHandle* bits, ProgressCallback progress, intptr_t data2);

// ---- Modules --------------------------------------------------------------------------------------

struct Module;
// Null when the file is not a shared object that loads on this machine.
Module* LoadModule(const char* path);
void* GetProcAddress(Module* module, const char* name);
void FreeModule(Module* module);

}  // namespace susie
