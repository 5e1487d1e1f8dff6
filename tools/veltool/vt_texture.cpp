// veltool texture: makes "dgt" texture containers from PNG pictures (DXT blocks of every level
// through libsquish, and the picture itself as the raw entry), and judges a container the way the
// game reads it.
#include <png.h>
#include <squish.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/dmf.h"
#include "base/lerr.h"
#include "gfx3d/texture/l3d_dgt_writer.h"
#include "gfx3d/texture/l3d_texture.h"
#include "gfx3d/texture/l3d_texture_texts.h"
#include "image/dimg_blit.h"
#include "image/dimg_file.h"
#include "image/dimg_pixel.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file.h"
#include "tools/veltool/veltool.h"
#include "tools/veltool/vt_diagnostics.h"

namespace {

using vt::Diagnostics;

struct Judged {
  uint32_t tag = 0;
  uint32_t side = 0;
  int64_t compressBytes = 0;
};

// Reads the container as the game does for a mesh texture (mip maps on), with and without
// compressed textures. False with the one line to report.
bool Judge(const std::string& path, Judged* out, std::string* error) {
  Diagnostics diag;
  zutl::DFile file;
  if (!VtOpen(file, path, "rb")) {
    *error = "texture info: cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  {
    zutl::DMFile dmf;
    if (!dmf.Open(file)) {
      *error = "texture info: '" + path + "' is not a DMF container";
      return false;
    }
  }
  try {
    zutl::DFile entry;
    bool alpha = false;
    l3dGetTextureData(file, entry, &out->side, &alpha, true);
    out->tag = alpha ? L3D_DGT_TAG_DTCA : L3D_DGT_TAG_DTCC;
    const uint32_t levels = l3dDxtLevelCount(out->side, true);
    if (!l3dDxtLevelsWhole(out->side, levels)) lerrFatal(l3dtext::kTextDxtRead, entry.GetName());
    // The bytes the entry really holds: its claim, cut where the file ends.
    out->compressBytes = entry.GetSize();
    const int64_t inFile = int64_t(file.GetSize()) - int64_t(entry.GetViewBase());
    if (inFile < out->compressBytes) out->compressBytes = inFile < 0 ? 0 : inFile;
    if (out->compressBytes < 0 || uint64_t(out->compressBytes) < l3dDxtChainBytes(out->side, levels, alpha))
      lerrFatal(l3dtext::kTextFileRead, entry.GetName());
    entry.Close();
    uint32_t side = 0;
    l3dGetTextureData(file, entry, &side, &alpha, false);
    zutl::DImage raw;
    if (!DimgLoad(entry, raw)) lerrFatal(l3dtext::kTextPackRaw, file.GetName());
  } catch (const LExceptGame&) {
    *error = diag.LastMessage();
    return false;
  }
  return true;
}

int Info(int argc, char** argv) {
  if (argc != 1) return VtFail("texture info: expected IN.dgt (see veltool texture info --help)");
  Judged j;
  std::string error;
  if (!Judge(argv[0], &j, &error)) return VtFail("%s", error.c_str());
  std::printf("%s %u %lld\n", j.tag == L3D_DGT_TAG_DTCA ? "DTCA" : "DTCC", j.side,
              static_cast<long long>(j.compressBytes));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// A PNG file loaded as the game loads it, its alpha (which the loader gives inverted) turned back.
bool LoadPng(const std::string& path, zutl::DImage& image, std::string* error) {
  DimgInitYCbCrTables();
  zutl::DFile in;
  if (!VtOpen(in, path, "rb")) {
    *error = "texture build: cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char head[8] = {};
  if (in.Read(8, head) != 8 || std::memcmp(head, kSignature, 8) != 0 || !in.Seek(0, zutl::DFile::kSeekBegin) ||
      !DimgLoad(in, image)) {
    *error = "texture build: '" + path + "' is not a PNG picture that can be loaded";
    return false;
  }
  if (image.GetFormat() == RGBA32) {
    uint8_t* bits = image.Lock();
    DImageInvertAlphaBlt32(image, image, bits, bits, image.GetWidth(), image.GetHeight(), 0);
  }
  return true;
}

void PngWrite(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

// libpng's part of the encoding; no object with a destructor lives across its longjmp.
bool WritePngRows(std::vector<unsigned char>* out, png_bytep* rows, uint32_t w, uint32_t h, bool alpha) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, PngWrite, PngFlush);
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The RGBA32 picture as PNG: RGB, or RGBA with its true alpha.
bool EncodePng(zutl::DImage& image, bool alpha, std::vector<unsigned char>& out) {
  const uint32_t w = image.GetWidth(), h = image.GetHeight();
  const uint32_t channels = alpha ? 4 : 3;
  std::vector<unsigned char> rows(size_t(w) * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      std::memcpy(&rows[(size_t(y) * w + x) * channels], image.GetPixelAddress(x, y), channels);
  std::vector<png_bytep> pointers(h);
  for (uint32_t y = 0; y < h; ++y) pointers[y] = &rows[size_t(y) * w * channels];
  out.reserve(rows.size() + 1024);
  return WritePngRows(&out, pointers.data(), w, h, alpha);
}

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

int Build(int argc, char** argv) {
  std::vector<std::string> args;
  std::string alphaPath;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--alpha") == 0 && i + 1 < argc)
      alphaPath = argv[++i];
    else
      args.push_back(argv[i]);
  }
  if (args.size() != 2) return VtFail("texture build: expected IN.png OUT.dgt [--alpha A.png] (see --help)");
  const std::string& inPath = args[0];
  const std::string& outPath = args[1];
  std::string error;
  zutl::DImage picture, alphaPicture;
  if (!LoadPng(inPath, picture, &error)) return VtFail("%s", error.c_str());
  if (!alphaPath.empty() && !LoadPng(alphaPath, alphaPicture, &error)) return VtFail("%s", error.c_str());
  const uint32_t side = picture.GetWidth();
  if (picture.GetHeight() != side || !PowerOfTwo(side) || side < 4)
    return VtFail("texture build: '%s' is %ux%u: the picture must be square with a power-of-two side of 4 or more",
                  inPath.c_str(), picture.GetWidth(), picture.GetHeight());
  if (!alphaPath.empty() && (alphaPicture.GetWidth() != side || alphaPicture.GetHeight() != side))
    return VtFail("texture build: the alpha picture '%s' is %ux%u, the picture %ux%u", alphaPath.c_str(),
                  alphaPicture.GetWidth(), alphaPicture.GetHeight(), side, side);

  // Level 0 in RGBA32 with the alpha that decides the tag: the alpha picture's green, else the
  // picture's own alpha, else opaque.
  const bool alpha = !alphaPath.empty() || picture.GetFormat() == RGBA32;
  std::vector<std::unique_ptr<zutl::DImage>> levels;
  levels.emplace_back(new zutl::DImage);
  levels[0]->Create(side, side, RGBA32);
  DImageCopyBlt(*levels[0], picture, side, side, side, side);
  if (!alphaPath.empty()) DImageAlphaBlt(*levels[0], alphaPicture, side, side, side, side);
  for (uint32_t e = side / 2; e >= 4; e /= 2) {
    zutl::DImage& above = *levels.back();
    levels.emplace_back(new zutl::DImage);
    levels.back()->Create(e, e, RGBA32);
    DImageMipBlt(*levels.back(), above, e, e, e * 2, e * 2);
  }
  const int flags = (alpha ? squish::kDxt3 : squish::kDxt1) | squish::kColourClusterFit;
  std::vector<unsigned char> compress;
  for (auto& level : levels) {
    const int e = int(level->GetWidth());
    std::vector<unsigned char> blocks(size_t(squish::GetStorageRequirements(e, e, flags)));
    squish::CompressImage(level->GetTopRow(), e, e, int(level->GetPitch()), blocks.data(), flags);
    compress.insert(compress.end(), blocks.begin(), blocks.end());
  }
  std::vector<unsigned char> raw;
  if (!EncodePng(*levels[0], alpha, raw)) return VtFail("texture build: cannot encode the raw picture");
  std::vector<unsigned char> bytes;
  if (!l3ddgt::Make(alpha ? L3D_DGT_TAG_DTCA : L3D_DGT_TAG_DTCC, side, compress, raw, bytes, &error))
    return VtFail("texture build: %s", error.c_str());

  // Written under a temporary name, read back as the game reads it, then put in place.
  const std::string temp = outPath + ".tmp";
  {
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return VtFail("texture build: cannot create '%s': %s", temp.c_str(), std::strerror(errno));
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
      std::remove(temp.c_str());
      return VtFail("texture build: cannot write '%s'", temp.c_str());
    }
  }
  Judged j;
  if (!Judge(temp, &j, &error)) {
    std::remove(temp.c_str());
    return VtFail("texture build: the written container does not read back: %s", error.c_str());
  }
  std::error_code ec;
  std::filesystem::rename(temp, outPath, ec);
  if (ec) {
    std::remove(temp.c_str());
    return VtFail("texture build: cannot rename '%s' to '%s': %s", temp.c_str(), outPath.c_str(),
                  ec.message().c_str());
  }
  return 0;
}

const VtRegister kBuild({"texture", "build", "IN.png OUT.dgt [--alpha A.png]",
                         "Makes a \"dgt\" texture container from a square PNG picture whose side is a\n"
                         "power of two from 4: \"spec\", \"compress\" (DXT1 blocks of every level down to\n"
                         "4x4, or DXT3 when the picture has alpha) and \"raw\" (the picture as PNG).\n"
                         "--alpha takes the alpha from the green of A.png, of the same size.",
                         &Build});
const VtRegister kInfo({"texture", "info", "IN.dgt",
                        "Reads IN.dgt as the game reads a mesh texture, with and without compressed\n"
                        "textures, and prints the tag, the side and the bytes \"compress\" holds:\n"
                        "for example \"DTCC 256 43688\". A container the game refuses gives its message.",
                        &Info});

}  // namespace
