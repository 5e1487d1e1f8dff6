// Images: a rectangle of pixels of one of the eight formats, in storage of the image's own or
// lent by a caller.
//
// Every row and pixel address is taken through the virtual operations, so that the blits walk a
// top-down DImage, a bottom-up DImageReverse (the row order of a bitmap file) and a DImageHolder
// over foreign memory (a locked texture level) with the same code: ask for logical row 0 with
// GetTopRow, then step with NextRow. GetTopRow and Unlock are the lock pair of the blits.
//
// Offsets and sizes are computed in 64-bit arithmetic. Create refuses a default pitch that does
// not fit the 32-bit pitch and a picture whose bytes (height × pitch and the alignment slack) do
// not fit a 32-bit byte count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/dobject.h"
#include "base/rcptr.h"
#include "image/dimage_kind.h"

namespace zutl {

// The pixel storage: a counted byte handle whose pointer is memory row 0 (a view into the
// allocated block, or lent memory with no count cell).
using DImageStorage = rcptr<uint8_t>;

class DImage : public DObject {
 public:
  DImage() = default;
  DImage(const DImage&) = delete;
  DImage& operator=(const DImage&) = delete;
  ~DImage() override;

  // Describes the image and gives it storage of its own; pitch 0 asks for rows padded to 4
  // bytes. A described image keeps its storage (and its bytes) when height and pitch stay the
  // same; any other change needs Free first. A refused call changes nothing.
  virtual bool Create(uint32_t width, uint32_t height, uint32_t pitch, DImageKind format);
  virtual bool Create(uint32_t width, uint32_t height, DImageKind format);
  // Gives the storage back; false when there is none. The format keeps its value.
  virtual bool Free();

  virtual uint32_t GetWidth() const { return width_; }
  virtual uint32_t GetHeight() const { return height_; }
  virtual uint32_t GetPitch() const { return pitch_; }
  virtual uint32_t GetBitsPerPixel() const { return bitsPerPixel_; }
  virtual uint32_t GetBytesPerPixel() const { return bytesPerPixel_; }
  virtual DImageKind GetFormat() const { return format_; }

  // Pixel (x, y) counted from a logical row address.
  virtual uint8_t* GetAddress(uint8_t* row, uint32_t x, uint32_t y) const;
  virtual const uint8_t* GetAddress(const uint8_t* row, uint32_t x, uint32_t y) const;
  // Pixel (x, y) of the picture, y counted from the top.
  virtual uint8_t* GetPixelAddress(uint32_t x, uint32_t y);
  virtual const uint8_t* GetPixelAddress(uint32_t x, uint32_t y) const;
  // Logical row address n rows further down the picture, and the next one.
  virtual const uint8_t* OffsetRow(const uint8_t* row, int64_t n) const;
  virtual const uint8_t* NextRow(const uint8_t* row) const;
  uint8_t* OffsetRow(uint8_t* row, int64_t n) const {
    return const_cast<uint8_t*>(OffsetRow(static_cast<const uint8_t*>(row), n));
  }
  uint8_t* NextRow(uint8_t* row) const {
    return const_cast<uint8_t*>(NextRow(static_cast<const uint8_t*>(row)));
  }

  virtual uint8_t* Lock();
  virtual uint8_t* GetBits();
  // Logical row 0 (the top of the picture).
  virtual uint8_t* GetTopRow();
  virtual const uint8_t* GetTopRow() const;
  // Memory row 0.
  virtual uint8_t* GetStorage();
  virtual const uint8_t* GetStorage() const;
  virtual void Unlock() {}

  // Describes the image over storage made by somebody else: the image shares the handle and
  // drops its previous storage. The pitch is not checked against the width; no alignment.
  bool Attach(const DImageStorage& storage, uint32_t width, uint32_t height, uint32_t pitch,
              DImageKind format);
  // The same over plain memory that the image never frees.
  bool AttachRaw(void* pixels, uint32_t width, uint32_t height, uint32_t pitch,
                 DImageKind format);

  const DImageStorage& Storage() const { return storage_; }

 protected:
  DImageStorage storage_;  // pixel pointer = memory row 0; 16-byte aligned when allocated here
  uint32_t width_ = 0;     // pixels per row
  uint32_t height_ = 0;    // rows
  uint32_t pitch_ = 0;     // bytes from one memory row to the next
  uint32_t bitsPerPixel_ = 0;
  uint32_t bytesPerPixel_ = 0;
  // No format before the first successful Create or Attach: a blit of a new image does nothing.
  DImageKind format_ = DImageKind(0xFFFFFFFFu);
};

// Rows stored bottom-up: logical row 0 is the last row in memory.
class DImageReverse : public DImage {
 public:
  DImageReverse() = default;
  uint8_t* GetAddress(uint8_t* row, uint32_t x, uint32_t y) const override;
  const uint8_t* GetAddress(const uint8_t* row, uint32_t x, uint32_t y) const override;
  uint8_t* GetPixelAddress(uint32_t x, uint32_t y) override;
  const uint8_t* GetPixelAddress(uint32_t x, uint32_t y) const override;
  const uint8_t* OffsetRow(const uint8_t* row, int64_t n) const override;
  const uint8_t* NextRow(const uint8_t* row) const override;
  using DImage::NextRow;
  using DImage::OffsetRow;
  uint8_t* GetTopRow() override;
  const uint8_t* GetTopRow() const override;
};

// An image over memory that belongs to somebody else, such as a locked texture level.
class DImageHolder : public DImage {
 public:
  DImageHolder() = default;
};

}  // namespace zutl
