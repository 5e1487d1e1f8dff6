// Image files: reading BMP, PNG (also inside the program's two 8-byte-header containers), JPEG
// and plug-in pictures into an image, and writing any image as a 24-bit bitmap.
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "image/dimage.h"

// Reads the picture in the open file into the image, trying the bitmap, PNG, JPEG and plug-in
// readers in this order; each rewinds the file itself. The image then holds RGBA32 (bitmap, PNG
// with alpha, which is stored inverted), RGB24 (PNG without alpha, JPEG) or BGR24 (plug-ins).
// False, with the load error logged, when no reader takes the file.
bool DimgLoad(zutl::DFile& file, zutl::DImage& image);

// Writes the image, of any format, as an uncompressed 24-bit bottom-up bitmap with rows padded to
// 4 bytes. A failing write throws on when the file's throw flag was set by the caller; otherwise
// it logs the write error and returns false. What was written so far stays in the file.
bool DimgWriteBitmap(zutl::DFile& file, zutl::DImage& image);

// The bitmap's two headers as stored: little-endian, no padding (14 and 40 bytes).
struct DimgBitmapFileHeader {
  uint16_t type = 0;  // 0x4D42, the bytes "BM"
  uint32_t fileSize = 0;
  uint16_t reserved1 = 0, reserved2 = 0;
  uint32_t dataOffset = 0;  // where the pixel rows start
};

struct DimgBitmapInfoHeader {
  uint32_t headerSize = 0;  // 40 here; readers step over larger headers by this size
  int32_t width = 0;
  int32_t height = 0;  // positive: rows stored bottom-up; negative: top-down
  uint16_t planes = 0;
  uint16_t bitsPerPixel = 0;
  uint32_t compression = 0;  // 0 plain, 3 with channel masks
  uint32_t imageSize = 0;
  int32_t xResolution = 0, yResolution = 0;
  uint32_t coloursUsed = 0, coloursImportant = 0;
};

// Move a header through the file in its stored layout; a short transfer throws DExceptFile.
void DimgWriteFileHeader(zutl::DFile& file, const DimgBitmapFileHeader& h);
void DimgReadFileHeader(zutl::DFile& file, DimgBitmapFileHeader& h);
void DimgWriteInfoHeader(zutl::DFile& file, const DimgBitmapInfoHeader& h);
void DimgReadInfoHeader(zutl::DFile& file, DimgBitmapInfoHeader& h);

// The readers behind DimgLoad; each fails quietly when it does not take the file.
bool _DimgLoadBmp(zutl::DImage& image, zutl::DFile& file);
bool _DimgLoadPng(zutl::DImage& image, zutl::DFile& file);
bool _DimgLoadJpeg(zutl::DImage& image, zutl::DFile& file);
bool _DimgLoadSusie(zutl::DImage& image, zutl::DFile& file);

// Loads the image plug-ins (files "*.spi" that are shared objects for this machine and report the
// type "00IN") from the executable's folder, in name order; the process entry calls it before
// the application starts and _DSusieTerm after it ends. A file that does not load is skipped
// without a message; the others are logged as loaded or as refused.
void _DSusieInit();
void _DSusieInitFolder(const char* folder);
void _DSusieTerm();
