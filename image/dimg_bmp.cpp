// Bitmap files: the two headers, the bitmap reader, the bitmap writer, and DimgLoad, which tries
// every reader in turn.
#include <cstring>
#include <vector>

#include "base/ddebug.h"
#include "image/dimg_blit.h"
#include "image/dimg_file.h"

using zutl::DFile;
using zutl::DImage;

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Transfer(DFile& file, uint8_t* bytes, uint32_t n, bool write) {
  const int32_t done = write ? file.Write(n, bytes) : file.Read(n, bytes);
  if (done != int32_t(n)) throw zutl::DExceptFile();
}

// One line of the debug log: "[function] "name"text".
void LogFileLine(const char* function, const DFile& file, const char* text) {
  zutl::DDebug::Output(function);
  zutl::DDebug::Output("\"");
  zutl::DDebug::Output(file.GetName());
  zutl::DDebug::Output("\"");
  zutl::DDebug::Output(text);
  zutl::DDebug::Output("\n");
}

}  // namespace

void DimgWriteFileHeader(DFile& file, const DimgBitmapFileHeader& h) {
  uint8_t b[14];
  Put16(b, h.type);
  Put32(b + 2, h.fileSize);
  Put16(b + 6, h.reserved1);
  Put16(b + 8, h.reserved2);
  Put32(b + 10, h.dataOffset);
  Transfer(file, b, sizeof b, true);
}

void DimgReadFileHeader(DFile& file, DimgBitmapFileHeader& h) {
  uint8_t b[14];
  Transfer(file, b, sizeof b, false);
  h.type = Get16(b);
  h.fileSize = Get32(b + 2);
  h.reserved1 = Get16(b + 6);
  h.reserved2 = Get16(b + 8);
  h.dataOffset = Get32(b + 10);
}

void DimgWriteInfoHeader(DFile& file, const DimgBitmapInfoHeader& h) {
  uint8_t b[40];
  Put32(b, h.headerSize);
  Put32(b + 4, uint32_t(h.width));
  Put32(b + 8, uint32_t(h.height));
  Put16(b + 12, h.planes);
  Put16(b + 14, h.bitsPerPixel);
  Put32(b + 16, h.compression);
  Put32(b + 20, h.imageSize);
  Put32(b + 24, uint32_t(h.xResolution));
  Put32(b + 28, uint32_t(h.yResolution));
  Put32(b + 32, h.coloursUsed);
  Put32(b + 36, h.coloursImportant);
  Transfer(file, b, sizeof b, true);
}

void DimgReadInfoHeader(DFile& file, DimgBitmapInfoHeader& h) {
  uint8_t b[40];
  Transfer(file, b, sizeof b, false);
  h.headerSize = Get32(b);
  h.width = int32_t(Get32(b + 4));
  h.height = int32_t(Get32(b + 8));
  h.planes = Get16(b + 12);
  h.bitsPerPixel = Get16(b + 14);
  h.compression = Get32(b + 16);
  h.imageSize = Get32(b + 20);
  h.xResolution = int32_t(Get32(b + 24));
  h.yResolution = int32_t(Get32(b + 28));
  h.coloursUsed = Get32(b + 32);
  h.coloursImportant = Get32(b + 36);
}

bool _DimgLoadBmp(DImage& image, DFile& file) {
  DimgBitmapFileHeader fh;
  DimgBitmapInfoHeader ih;
  if (!file.Seek(0, DFile::kSeekBegin)) return false;
  try {
    DimgReadFileHeader(file, fh);
    DimgReadInfoHeader(file, ih);
  } catch (const zutl::DExceptFile&) {
    return false;
  }
  if (fh.type != 0x4D42) return false;
  if (ih.compression != 0 && ih.compression != 3) return false;
  const uint32_t bits = ih.bitsPerPixel;
  if (bits != 8 && bits != 24 && bits != 32) return false;

  // The palette, the masks and the rows follow the info header one after the other, whatever the
  // file header's data offset says.
  const int64_t start = 14 + int64_t(ih.headerSize);
  if (start > INT32_MAX || !file.Seek(int32_t(start), DFile::kSeekBegin)) return false;
  if (bits == 32 && ih.compression == 3) {
    uint8_t masks[12];  // the channel order is always B, G, R, A
    if (file.Read(sizeof masks, masks) != int32_t(sizeof masks)) return false;
  }

  const uint32_t width = uint32_t(ih.width);
  const int64_t signedHeight = ih.height;
  const uint64_t height = uint64_t(signedHeight < 0 ? -signedHeight : signedHeight);
  if (width == 0 || height == 0 || height > UINT32_MAX) return false;
  const uint64_t rowBytes = bits == 8    ? (uint64_t(width) + 3) & ~uint64_t(3)
                            : bits == 24 ? (uint64_t(width) * 3 + 3) & ~uint64_t(3)
                                         : uint64_t(width) * 4;
  const uint32_t paletteCount =
      bits == 8 ? (ih.coloursUsed == 0 || ih.coloursUsed > 256 ? 256 : ih.coloursUsed) : 0;

  // A file that cannot hold its palette and rows fails before anything is allocated for them.
  const int32_t size = file.GetSize(), at = file.Tell();
  if (size < 0 || at < 0 || at > size) return false;
  if (uint64_t(paletteCount) * 4 + rowBytes * height > uint64_t(size - at)) return false;

  if (!image.Create(width, uint32_t(height), 0, RGBA32)) return false;
  image.GetTopRow();
  const auto fail = [&image]() {
    image.Unlock();
    image.Free();
    return false;
  };

  // Indices at or beyond the stored entries read from the zeroed rest of a full palette.
  uint8_t palette[256 * 4] = {};
  if (paletteCount != 0 &&
      file.Read(paletteCount * 4, palette) != int32_t(paletteCount * 4))
    return fail();

  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (uint64_t i = 0; i < height; ++i) {
    if (file.Read(uint32_t(rowBytes), row.data()) != int32_t(rowBytes)) return fail();
    const uint32_t y = uint32_t(signedHeight > 0 ? height - 1 - i : i);
    uint8_t* d = image.GetPixelAddress(0, y);
    const uint8_t* s = row.data();
    for (uint32_t x = 0; x < width; ++x, d += 4) {
      if (bits == 8) {
        const uint8_t* e = palette + size_t(s[x]) * 4;
        d[0] = e[2], d[1] = e[1], d[2] = e[0], d[3] = 255;
      } else if (bits == 24) {
        const uint8_t* p = s + size_t(x) * 3;
        d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = 255;
      } else {
        const uint8_t* p = s + size_t(x) * 4;
        d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = p[3];
      }
    }
  }
  image.Unlock();
  return true;
}

bool DimgLoad(DFile& file, DImage& image) {
  if (_DimgLoadBmp(image, file) || _DimgLoadPng(image, file) || _DimgLoadJpeg(image, file) ||
      _DimgLoadSusie(image, file))
    return true;
  LogFileLine("[DimgLoad] ", file, ": Load Error");
  return false;
}

bool DimgWriteBitmap(DFile& file, DImage& image) {
  const bool hadThrow = file.GetThrow();
  file.SetThrow(true);
  try {
    const uint32_t width = image.GetWidth(), height = image.GetHeight();
    file.Seek(0, DFile::kSeekBegin);
    DimgBitmapFileHeader fh;
    fh.type = 0x4D42;
    DimgWriteFileHeader(file, fh);
    DimgBitmapInfoHeader ih;
    ih.headerSize = 40;
    ih.width = int32_t(width);
    ih.height = int32_t(height);
    ih.planes = 1;
    ih.bitsPerPixel = 24;
    DimgWriteInfoHeader(file, ih);

    // Bottom-up B, G, R rows, converted from whatever the image holds.
    zutl::DImageReverse rows;
    if (!rows.Create(width, height, 0, BGR24)) throw zutl::DExceptFile();
    DImageCopyBlt(rows, image, width, height, width, height, 0);
    fh.dataOffset = uint32_t(file.Tell());
    const uint32_t pitch = rows.GetPitch();
    std::vector<uint8_t> buffer(pitch, 0);
    const uint8_t* src = rows.GetStorage();
    for (uint32_t y = 0; y < height; ++y, src += pitch) {
      std::memcpy(buffer.data(), src, size_t(width) * 3);
      if (file.Write(pitch, buffer.data()) != int32_t(pitch)) throw zutl::DExceptFile();
    }
    file.Seek(0, DFile::kSeekBegin);
    fh.fileSize = uint32_t(file.GetSize());
    DimgWriteFileHeader(file, fh);
  } catch (const zutl::DExceptFile&) {
    file.SetThrow(hadThrow);
    if (hadThrow) throw;
    LogFileLine("[DimgWriteBitmap] ", file, ": Write Error");
    return false;
  }
  file.SetThrow(hadThrow);
  return true;
}
