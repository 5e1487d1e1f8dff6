// A small image plug-in for the tests: pictures "TPIC", width and height bytes, then one palette
// index per pixel, top row first; handed back as an 8-bit bottom-up bitmap. Built in variants
// that report another type or lack entry points.
#include <cstring>

#include "platform/gdi/dib.h"
#include "platform/susie/susie.h"

#ifndef PLUGIN_TYPE
#define PLUGIN_TYPE "00IN"
#endif

extern "C" {

#ifndef NO_PLUGIN_INFO
__attribute__((visibility("default"))) int GetPluginInfo(int number, char* buffer, int length) {
  const char* text = number == 0 ? PLUGIN_TYPE : "test pictures";
  const int n = int(std::strlen(text));
  if (length <= n) return 0;
  std::memcpy(buffer, text, size_t(n) + 1);
  return n;
}
#endif

// Takes a header that starts a picture and whose bytes after the picture, up to the 4096th, are
// zero: the host pads a short file with zeros.
__attribute__((visibility("default"))) int IsSupported(const char*, const void* header) {
  const auto* h = static_cast<const unsigned char*>(header);
  if (std::memcmp(h, "TPIC", 4) != 0) return 0;
  const size_t end = 6 + size_t(h[4]) * h[5];
  for (size_t i = end; i < 2048; ++i)
    if (h[i] != 0) return 0;
  return 1;
}

__attribute__((visibility("default"))) int GetPictureInfo(const char*, long, unsigned,
                                                          susie::PictureInfo*) {
  return 0;
}

#ifndef NO_GET_PICTURE
__attribute__((visibility("default"))) int GetPicture(const char* data, long length, unsigned flag,
                                                      susie::LocalHandle* info,
                                                      susie::LocalHandle* bits,
                                                      susie::ProgressCallback, intptr_t) {
  const auto* d = reinterpret_cast<const unsigned char*>(data);
  if (flag != 1 || length < 6 || std::memcmp(d, "TPIC", 4) != 0) return 2;
  const int w = d[4], h = d[5];
  if (w == 0 || h == 0 || length < 6 + long(w) * h) return 2;
  const size_t row = size_t((w + 3) & ~3);
  *info = susie::LocalAlloc(sizeof(gdi::BitmapInfoHeader) + 256 * 4);
  *bits = susie::LocalAlloc(row * size_t(h));
  auto* header = static_cast<gdi::BitmapInfoHeader*>(susie::LocalLock(*info));
  header->size = 40;
  header->width = w;
  header->height = h;
  header->planes = 1;
  header->bitCount = 8;
  auto* palette = reinterpret_cast<unsigned char*>(header + 1);
  for (int i = 0; i < 256; ++i) {  // entry i: B = i, G = 255 - i, R = i / 2
    palette[i * 4] = (unsigned char)i;
    palette[i * 4 + 1] = (unsigned char)(255 - i);
    palette[i * 4 + 2] = (unsigned char)(i / 2);
  }
  auto* out = static_cast<unsigned char*>(susie::LocalLock(*bits));
  for (int y = 0; y < h; ++y) std::memcpy(out + size_t(h - 1 - y) * row, d + 6 + y * w, size_t(w));
  return 0;
}
#endif
}
