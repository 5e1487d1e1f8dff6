// The PNG reader: standard PNG files and PNG chunks behind the program's own 8-byte headers,
// plain or position-scrambled, decoded through libpng.
//
// Warnings end the read exactly like errors: both are logged and thrown out of libpng's frames,
// and the reader catches whatever is thrown and fails. Of what libpng 1.6 checks beyond 1.2 only
// the colour-profile checks and the palette-index check are switched off (the library uses no
// colour management, and the palette holds 256 entries whatever the file fills); every check 1.2
// made, the checksum of an ancillary chunk included, still ends the read.
#include <png.h>

#include <cstring>
#include <vector>

#include "base/ddebug.h"
#include "image/dimg_file.h"

using zutl::DFile;
using zutl::DImage;

namespace {

// What libpng's callbacks throw to end the read.
struct DimgPngAbort {};

void _DimgPngMessage(png_structp, png_const_charp message) {
  zutl::DDebug::Output("[Error] ");
  if (message != nullptr) zutl::DDebug::Output(message);
  zutl::DDebug::Output("\n");
  throw DimgPngAbort();
}

void _DimgPngRead(png_structp png, png_bytep data, size_t n) {
  auto* file = static_cast<DFile*>(png_get_io_ptr(png));
  if (n > UINT32_MAX || file->Read(uint32_t(n), data) != int32_t(n))
    png_error(png, "can't read data");
}

// Every byte after the 8-byte header is stored XORed with the low 8 bits of its offset.
void _DimgPngReadScrambled(png_structp png, png_bytep data, size_t n) {
  auto* file = static_cast<DFile*>(png_get_io_ptr(png));
  const int32_t position = file->Tell();
  if (position < 0) png_error(png, "can't read data.");
  if (n > UINT32_MAX || file->Read(uint32_t(n), data) != int32_t(n))
    png_error(png, "can't read data");
  for (size_t k = 0; k < n; ++k) data[k] ^= uint8_t(uint32_t(position) + uint32_t(k));
}

// The read and info structures live as long as one read, however it ends.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

const uint8_t kPlainHeader[8] = {0x44, 0x43, 0x49, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
const uint8_t kScrambledHeader[8] = {0x44, 0x43, 0x49, 0xCC, 0xBB, 0xAA, 0x99, 0x88};

}  // namespace

bool _DimgLoadPng(DImage& image, DFile& file) {
  uint8_t head[8];
  if (!file.Seek(0, DFile::kSeekBegin) || file.Read(4, head) != 4) return false;
  int signatureBytes = 4;
  bool scrambled = false;
  if (png_sig_cmp(head, 0, 4) != 0) {
    const bool plain = std::memcmp(head, kPlainHeader, 4) == 0;
    scrambled = std::memcmp(head, kScrambledHeader, 4) == 0;
    if (!plain && !scrambled) return false;
    if (file.Read(4, head + 4) != 4) return false;
    if (std::memcmp(head + 4, (plain ? kPlainHeader : kScrambledHeader) + 4, 4) != 0) return false;
    signatureBytes = 8;
  }

  PngReader r;
  try {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, _DimgPngMessage,
                                   _DimgPngMessage);
    if (r.png == nullptr) return false;
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) return false;
#ifdef PNG_SKIP_sRGB_CHECK_PROFILE
    png_set_option(r.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
    // Embedded colour profiles are passed over unread (their checksum is still checked).
    static const png_byte kIccp[] = {'i', 'C', 'C', 'P', 0};
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kIccp, 1);
    png_set_check_for_invalid_index(r.png, 0);
    png_set_read_fn(r.png, &file, scrambled ? _DimgPngReadScrambled : _DimgPngRead);
    png_set_sig_bytes(r.png, signatureBytes);
    png_read_info(r.png, r.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    bool alpha = false;
    if (depth == 16) {
      png_set_strip_16(r.png);
      png_set_swap(r.png);
    }
    if (depth < 8) {
      png_set_packing(r.png);
      png_set_packswap(r.png);
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    const bool trns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    if (trns) {
      png_set_tRNS_to_alpha(r.png);
      alpha = true;
    }
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_gray_to_rgb(r.png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) != 0 || trns) {
      png_set_invert_alpha(r.png);
      alpha = true;
    }
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);

    const size_t rowBytes = png_get_rowbytes(r.png, r.info);
    if (!image.Create(width, height, 0, alpha ? RGBA32 : RGB24)) return false;
    std::vector<uint8_t> scratch(rowBytes);
    const size_t copy = std::min<size_t>(rowBytes, image.GetPitch());
    for (int pass = 0; pass < passes; ++pass) {
      uint8_t* row = image.GetTopRow();
      // Each pass adds its pixels to what the earlier passes left in the row.
      struct Unlock {
        DImage& i;
        ~Unlock() { i.Unlock(); }
      } unlock{image};
      for (png_uint_32 y = 0; y < height; ++y) {
        std::memcpy(scratch.data(), row, copy);
        png_read_row(r.png, scratch.data(), nullptr);
        std::memcpy(row, scratch.data(), copy);
        row = image.NextRow(row);
      }
    }
    png_read_end(r.png, nullptr);
  } catch (...) {
    return false;
  }
  return true;
}
