// The table of damaged "dgt" containers that the device's pack path and `veltool texture info`
// both run: each row's bytes, made by the container writer from a sound 8 x 8 DTCC container, and
// what each reader must answer. The texts are named by kind; each test formats them with its own
// container and entry names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx3d/texture/l3d_dgt_writer.h"
#include "gfx3d/texture/l3d_texture.h"
#include "image/dimg_file_fixtures.h"

namespace l3dtest {

enum class DgtAnswer {
  kOk,            // a texture (info: its line)
  kNotContainer,  // no "DMF " container: the pack path loads the file as an image
  kFormat,        // "[l3dGetTextureData] ... 形式が異常。" naming the container
  kShortSpec,     // "ファイル ... を読み込めませんでした。" naming the container
  kDxtRead,       // "[L3DDevice::CreateTextureDXTn] ... 読み込めませんでした。" naming the entry
  kShortChain,    // "ファイル ... を読み込めませんでした。" naming the entry
  kRawBad,        // "[L3DDevice::CreateTexturePack] ... 形式が異常。" naming the container
};

struct DgtRow {
  std::string what;
  std::vector<unsigned char> bytes;
  DgtAnswer compressed;  // a device with compressed textures and mip maps, mip asked
  DgtAnswer plain;       // a device without compressed textures
  DgtAnswer info;
  std::string line;      // info's line for kOk
};

inline std::vector<unsigned char> DgtRawPicture(uint32_t w, uint32_t h) {
  dimg_fixture::PngSpec s;
  s.width = w;
  s.height = h;
  s.colourType = PNG_COLOR_TYPE_RGB;
  for (uint32_t i = 0; i < w * h * 3; ++i) s.rows.push_back(uint8_t(i * 13));
  return dimg_fixture::Png(s);
}

inline std::vector<unsigned char> DgtContainer(const std::vector<l3ddgt::Entry>& entries) {
  std::vector<unsigned char> out;
  l3ddgt::Write(entries, out);
  return out;
}

inline std::vector<DgtRow> DgtCorruptRows() {
  using A = DgtAnswer;
  using l3ddgt::Entry;
  using l3ddgt::Spec;
  const std::vector<unsigned char> raw = DgtRawPicture(8, 8);
  const std::vector<unsigned char> chain8(40, 0x11), chain16a(336, 0x22);
  auto dtcc = [&](uint32_t side, const std::vector<unsigned char>& compress) {
    return DgtContainer({{"spec", Spec(L3D_DGT_TAG_DTCC, side)}, {"compress", compress}, {"raw", raw}});
  };
  const std::vector<unsigned char> good = dtcc(8, chain8);
  std::vector<DgtRow> rows;
  rows.push_back({"sound", good, A::kOk, A::kOk, A::kOk, "DTCC 8 40"});
  for (size_t n : {size_t(0), size_t(3), size_t(7)})
    rows.push_back({"DMF header cut to " + std::to_string(n), {good.begin(), good.begin() + n}, A::kNotContainer,
                    A::kNotContainer, A::kNotContainer, ""});
  for (size_t n : {size_t(8), size_t(20), size_t(58)})
    rows.push_back({"directory cut to " + std::to_string(n), {good.begin(), good.begin() + n}, A::kNotContainer,
                    A::kNotContainer, A::kNotContainer, ""});
  for (size_t n = 0; n < 8; ++n) {
    std::vector<unsigned char> spec = Spec(L3D_DGT_TAG_DTCC, 8);
    spec.resize(n);
    rows.push_back({"spec of " + std::to_string(n) + " bytes",
                    DgtContainer({{"spec", spec}, {"compress", chain8}, {"raw", raw}}), A::kShortSpec, A::kShortSpec,
                    A::kShortSpec, ""});
  }
  rows.push_back({"compress one byte short of level 0 (8)", dtcc(8, std::vector<unsigned char>(31)), A::kShortChain,
                  A::kOk, A::kShortChain, ""});
  rows.push_back({"compress one byte short of level 1 (8)", dtcc(8, std::vector<unsigned char>(39)), A::kShortChain,
                  A::kOk, A::kShortChain, ""});
  for (size_t n : {size_t(255), size_t(319), size_t(335)})
    rows.push_back({"DTCA 16 compress of " + std::to_string(n) + " bytes",
                    DgtContainer({{"spec", Spec(L3D_DGT_TAG_DTCA, 16)},
                                  {"compress", std::vector<unsigned char>(n)},
                                  {"raw", raw}}),
                    A::kShortChain, A::kOk, A::kShortChain, ""});
  rows.push_back({"DTCA 16 whole", DgtContainer({{"spec", Spec(L3D_DGT_TAG_DTCA, 16)}, {"compress", chain16a}, {"raw", raw}}),
                  A::kOk, A::kOk, A::kOk, "DTCA 16 336"});
  rows.push_back({"raw cut in half", DgtContainer({{"spec", Spec(L3D_DGT_TAG_DTCC, 8)},
                                                   {"compress", chain8},
                                                   {"raw", {raw.begin(), raw.begin() + raw.size() / 2}}}),
                  A::kOk, A::kRawBad, A::kRawBad, ""});
  const std::vector<unsigned char> some(4096, 0x33);
  for (uint32_t side : {0u, 1u, 3u, 6u, 12u, 0xFFFFFFFFu})
    rows.push_back({"side " + std::to_string(side), dtcc(side, some), A::kDxtRead, A::kOk, A::kDxtRead, ""});
  for (uint32_t side : {65536u, 0x80000000u})
    rows.push_back({"side " + std::to_string(side), dtcc(side, some), A::kDxtRead, A::kOk, A::kShortChain, ""});
  {
    std::vector<unsigned char> b = good;
    for (const l3ddgt::Field& f : l3ddgt::Directory(b))
      if (f.name == "compress") l3ddgt::Patch(b, f.offsetAt, 0xFFFFFF00u);
    rows.push_back({"compress offset past the end", b, A::kNotContainer, A::kNotContainer, A::kNotContainer, ""});
  }
  {
    std::vector<unsigned char> b = good;
    for (const l3ddgt::Field& f : l3ddgt::Directory(b))
      if (f.name == "raw") l3ddgt::Patch(b, f.offsetAt, uint32_t(b.size() + 10));
    // The container's file has no bound, so the view opens, empty.
    rows.push_back({"raw offset past the end", b, A::kOk, A::kRawBad, A::kRawBad, ""});
  }
  {
    // The entry claims 0x7FFFFFF0 bytes; its view ends with the file (the raw and spec bytes).
    std::vector<unsigned char> b = good;
    uint64_t left = 0;
    for (const l3ddgt::Field& f : l3ddgt::Directory(b))
      if (f.name == "compress") {
        l3ddgt::Patch(b, f.sizeAt, 0x7FFFFFF0u);
        left = b.size() - f.offset;
      }
    rows.push_back({"compress size past the end", b, A::kOk, A::kOk, A::kOk, "DTCC 8 " + std::to_string(left)});
  }
  {
    // The last level lies beyond the file: the entry's view is cut at the end.
    std::vector<unsigned char> b = l3ddgt::Layout({{"spec", Spec(L3D_DGT_TAG_DTCC, 8)}, {"raw", raw}, {"compress", std::vector<unsigned char>(40)}});
    for (const l3ddgt::Field& f : l3ddgt::Directory(b))
      if (f.name == "compress") l3ddgt::Patch(b, f.sizeAt, 80);
    b.resize(b.size() - 2);
    rows.push_back({"compress claims more than the file holds", b, A::kShortChain, A::kOk, A::kShortChain, ""});
  }
  for (uint32_t tag : {0x42435444u /* DTCB */, 0x63637464u /* dtcc */, 0u})
    rows.push_back({"tag " + std::to_string(tag),
                    DgtContainer({{"spec", Spec(tag, 8)}, {"compress", chain8}, {"raw", raw}}), A::kFormat, A::kFormat,
                    A::kFormat, ""});
  rows.push_back({"no spec", DgtContainer({{"compress", chain8}, {"raw", raw}}), A::kFormat, A::kFormat, A::kFormat, ""});
  rows.push_back({"no compress", DgtContainer({{"spec", Spec(L3D_DGT_TAG_DTCA, 8)}, {"raw", raw}}), A::kFormat, A::kOk,
                  A::kFormat, ""});
  rows.push_back({"no raw", DgtContainer({{"spec", Spec(L3D_DGT_TAG_DTCC, 8)}, {"compress", chain8}}), A::kOk,
                  A::kFormat, A::kFormat, ""});
  return rows;
}

}  // namespace l3dtest
