// Image files made inside the image tests: bitmaps by hand, PNG files through libpng's writer,
// JPEG files through libjpeg's compressor, and the program's two PNG containers.
#pragma once

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/dfile.h"

namespace dimg_fixture {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A bitmap: file header, an info header of headerSize bytes (40 or more), then exactly the extra
// bytes given (palette, masks) and the rows as given (already padded).
inline Bytes Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                 uint32_t coloursUsed, const Bytes& extra, const Bytes& rows,
                 uint32_t headerSize = 40, uint32_t dataOffset = 0) {
  Bytes b;
  Put16(b, 0x4D42);
  Put32(b, uint32_t(14 + headerSize + extra.size() + rows.size()));
  Put16(b, 0);
  Put16(b, 0);
  Put32(b, dataOffset);
  Put32(b, headerSize);
  Put32(b, uint32_t(width));
  Put32(b, uint32_t(height));
  Put16(b, 1);
  Put16(b, bits);
  Put32(b, compression);
  for (int i = 0; i < 3; ++i) Put32(b, 0);
  Put32(b, coloursUsed);
  Put32(b, 0);
  b.resize(14 + headerSize, 0);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// ---- PNG -------------------------------------------------------------------------------------------

struct PngSpec {
  uint32_t width = 0, height = 0;
  int depth = 8, colourType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<png_color> palette;
  Bytes trns;        // palette alphas
  Bytes rows;        // packed rows as libpng takes them, width × samples × depth bits each
};

inline void PngWriteToVector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void PngFlushNothing(png_structp) {}

inline Bytes Png(const PngSpec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::abort();
  }
  png_set_write_fn(png, &out, PngWriteToVector, PngFlushNothing);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
  png_write_info(png, info);
  const size_t rowBytes = s.rows.size() / s.height;
  std::vector<png_bytep> rows(s.height);
  for (uint32_t y = 0; y < s.height; ++y)
    rows[y] = const_cast<png_bytep>(s.rows.data() + y * rowBytes);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A chunk with its length and checksum, inserted before the first IDAT chunk of a PNG file.
inline Bytes PngWithChunk(const Bytes& png, const char type[4], const Bytes& data,
                          bool badChecksum = false) {
  size_t at = 8;
  while (at + 8 <= png.size() && std::memcmp(&png[at + 4], "IDAT", 4) != 0)
    at += 12 + BigEndian32(&png[at]);
  Bytes chunk;
  for (int i = 3; i >= 0; --i) chunk.push_back(uint8_t(data.size() >> (8 * i)));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
  if (badChecksum) crc ^= 1;
  for (int i = 3; i >= 0; --i) chunk.push_back(uint8_t(crc >> (8 * i)));
  Bytes out(png.begin(), png.begin() + ptrdiff_t(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + ptrdiff_t(at), png.end());
  return out;
}

// The program's containers: an 8-byte header of its own in place of the PNG signature, and in the
// scrambled one every later byte XORed with the low 8 bits of its offset.
inline Bytes PngContainer(const Bytes& png, bool scrambled) {
  static const uint8_t kPlain[8] = {0x44, 0x43, 0x49, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  static const uint8_t kScrambled[8] = {0x44, 0x43, 0x49, 0xCC, 0xBB, 0xAA, 0x99, 0x88};
  Bytes out(scrambled ? kScrambled : kPlain, (scrambled ? kScrambled : kPlain) + 8);
  out.insert(out.end(), png.begin() + 8, png.end());
  if (scrambled)
    for (size_t i = 8; i < out.size(); ++i) out[i] ^= uint8_t(i);
  return out;
}

// ---- JPEG ------------------------------------------------------------------------------------------

inline Bytes Jpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels,
                  int quality = 95) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(c.next_scanline) * width * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// ---- Files over memory -----------------------------------------------------------------------------

// A file open on a stream over a copy of the bytes.
inline bool OpenBytes(zutl::DFile& file, const Bytes& bytes, const char* name) {
  zutl::rcptr<zutl::DDataMemory> mem;
  mem.Create();
  if (!bytes.empty()) mem->Write(bytes.data(), int32_t(bytes.size()));
  mem->Seek(0, zutl::DDataOverride::kSeekBegin);
  return file.OpenOverride(name, mem);
}

}  // namespace dimg_fixture
