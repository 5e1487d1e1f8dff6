// Images: description, storage and row addressing.
#include "image/dimage.h"

#include <cstdint>
#include <limits>

namespace zutl {

namespace {

// Rows padded to 4 bytes; 0 when the padded row does not fit the 32-bit pitch.
uint32_t DefaultPitch(uint32_t width, uint32_t bytesPerPixel) {
  const uint64_t pitch = (uint64_t(width) * bytesPerPixel + 3) & ~uint64_t(3);
  return pitch > std::numeric_limits<uint32_t>::max() ? 0 : uint32_t(pitch);
}

// The largest block an image allocates: the byte count of a counted block is 32-bit.
constexpr uint64_t kMaxBlockBytes = std::numeric_limits<uint32_t>::max();

}  // namespace

DImage::~DImage() { Free(); }

bool DImage::Create(uint32_t width, uint32_t height, uint32_t pitch, DImageKind format) {
  const uint32_t bits = DImageKindBits(format);
  if (width == 0 || height == 0 || bits == 0) return false;
  const uint32_t bytes = (bits + 7) / 8;
  if (pitch == 0) {
    pitch = DefaultPitch(width, bytes);
    if (pitch == 0) return false;
  }
  if (uint64_t(width) * bytes > pitch) return false;
  if (height == height_ && pitch == pitch_) {
    // Re-described over the same bytes; nothing is cleared.
    width_ = width;
    bitsPerPixel_ = bits;
    bytesPerPixel_ = bytes;
    format_ = format;
    return true;
  }
  if (storage_.Get() != nullptr) return false;
  // A picture whose bytes overflow the block's 32-bit byte count is refused, not wrapped.
  const uint64_t size = uint64_t(height) * pitch + 16;
  if (size > kMaxBlockBytes) return false;
  // The pixels start at the next 16-byte boundary strictly above the block's start, 1 to 16
  // bytes into it; the block itself is what the last release frees.
  DImageStorage block;
  block.NewBytes(uint32_t(size));
  const uintptr_t start = reinterpret_cast<uintptr_t>(block.Get());
  storage_ = DImageStorage::CopyOffset(block, ptrdiff_t(16 - start % 16));
  width_ = width;
  height_ = height;
  pitch_ = pitch;
  bitsPerPixel_ = bits;
  bytesPerPixel_ = bytes;
  format_ = format;
  return true;
}

bool DImage::Create(uint32_t width, uint32_t height, DImageKind format) {
  return Create(width, height, 0, format);
}

bool DImage::Free() {
  if (storage_.Get() == nullptr) return false;
  storage_.Reset();
  width_ = height_ = pitch_ = bitsPerPixel_ = bytesPerPixel_ = 0;
  return true;
}

bool DImage::Attach(const DImageStorage& storage, uint32_t width, uint32_t height, uint32_t pitch,
                    DImageKind format) {
  const uint32_t bits = DImageKindBits(format);
  if (width == 0 || height == 0 || bits == 0) return false;
  const uint32_t bytes = (bits + 7) / 8;
  if (pitch == 0) {
    pitch = DefaultPitch(width, bytes);
    if (pitch == 0) return false;
  }
  storage_ = storage;
  width_ = width;
  height_ = height;
  pitch_ = pitch;
  bitsPerPixel_ = bits;
  bytesPerPixel_ = bytes;
  format_ = format;
  return true;
}

bool DImage::AttachRaw(void* pixels, uint32_t width, uint32_t height, uint32_t pitch,
                       DImageKind format) {
  return Attach(DImageStorage::Borrow(static_cast<uint8_t*>(pixels)), width, height, pitch, format);
}

// ---- Top-down addressing (DImage and DImageHolder) ------------------------------------------------

uint8_t* DImage::GetAddress(uint8_t* row, uint32_t x, uint32_t y) const {
  return row + ptrdiff_t(uint64_t(x) * bytesPerPixel_) + ptrdiff_t(uint64_t(y) * pitch_);
}
const uint8_t* DImage::GetAddress(const uint8_t* row, uint32_t x, uint32_t y) const {
  return row + ptrdiff_t(uint64_t(x) * bytesPerPixel_) + ptrdiff_t(uint64_t(y) * pitch_);
}
uint8_t* DImage::GetPixelAddress(uint32_t x, uint32_t y) {
  return storage_.Get() + ptrdiff_t(uint64_t(x) * bytesPerPixel_) +
         ptrdiff_t(uint64_t(y) * pitch_);
}
const uint8_t* DImage::GetPixelAddress(uint32_t x, uint32_t y) const {
  return storage_.Get() + ptrdiff_t(uint64_t(x) * bytesPerPixel_) +
         ptrdiff_t(uint64_t(y) * pitch_);
}
const uint8_t* DImage::OffsetRow(const uint8_t* row, int64_t n) const {
  return row + ptrdiff_t(n * int64_t(GetPitch()));
}
const uint8_t* DImage::NextRow(const uint8_t* row) const { return row + ptrdiff_t(GetPitch()); }
uint8_t* DImage::Lock() { return GetTopRow(); }
uint8_t* DImage::GetBits() { return GetStorage(); }
uint8_t* DImage::GetTopRow() { return storage_.Get(); }
const uint8_t* DImage::GetTopRow() const { return storage_.Get(); }
uint8_t* DImage::GetStorage() { return storage_.Get(); }
const uint8_t* DImage::GetStorage() const { return storage_.Get(); }

// ---- Bottom-up addressing -------------------------------------------------------------------------

namespace {
// Memory offset of logical row y of a bottom-up picture of the given height (0 when empty).
inline ptrdiff_t ReverseRowOffset(uint32_t height, uint32_t y, uint32_t pitch) {
  return ptrdiff_t((int64_t(height) - 1 - int64_t(y)) * int64_t(pitch));
}
}  // namespace

uint8_t* DImageReverse::GetAddress(uint8_t* row, uint32_t x, uint32_t y) const {
  return row + ptrdiff_t(uint64_t(x) * bytesPerPixel_) - ptrdiff_t(uint64_t(y) * GetPitch());
}
const uint8_t* DImageReverse::GetAddress(const uint8_t* row, uint32_t x, uint32_t y) const {
  return row + ptrdiff_t(uint64_t(x) * bytesPerPixel_) - ptrdiff_t(uint64_t(y) * GetPitch());
}
uint8_t* DImageReverse::GetPixelAddress(uint32_t x, uint32_t y) {
  return storage_.Get() + ptrdiff_t(uint64_t(x) * bytesPerPixel_) +
         ReverseRowOffset(GetHeight(), y, pitch_);
}
const uint8_t* DImageReverse::GetPixelAddress(uint32_t x, uint32_t y) const {
  return storage_.Get() + ptrdiff_t(uint64_t(x) * bytesPerPixel_) +
         ReverseRowOffset(GetHeight(), y, pitch_);
}
const uint8_t* DImageReverse::OffsetRow(const uint8_t* row, int64_t n) const {
  return row - ptrdiff_t(n * int64_t(GetPitch()));
}
const uint8_t* DImageReverse::NextRow(const uint8_t* row) const {
  return row - ptrdiff_t(GetPitch());
}
uint8_t* DImageReverse::GetTopRow() {
  return storage_.Get() + ReverseRowOffset(GetHeight(), 0, pitch_);
}
const uint8_t* DImageReverse::GetTopRow() const {
  return storage_.Get() + ReverseRowOffset(GetHeight(), 0, pitch_);
}

}  // namespace zutl
