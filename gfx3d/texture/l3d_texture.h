// Texture files: the "dgt" texture container's reader, image textures with their separate alpha
// image, and the sizes of a DXT mip chain.
//
// A "dgt" file is a "DMF " container stored plain (no position scrambling) with the entries "spec"
// (the tag "DTCC" or "DTCA", then the u32 side of the square texture), "compress" (the DXT1 or DXT3
// blocks of every level down to 4 x 4, level 0 first) and "raw" (an image file whose alpha is stored
// inverted).
#pragma once

#include <cstdint>

#include "base/dfile.h"
#include "image/dimage.h"

constexpr uint32_t L3D_DGT_TAG_DTCC = 0x43435444u;  // "DTCC": no alpha, DXT1
constexpr uint32_t L3D_DGT_TAG_DTCA = 0x41435444u;  // "DTCA": alpha, DXT3

// The extensions CreateTexturePack and l3dLoadTextureImage look a texture file up with.
inline constexpr char kL3DTexturePackExt[] = "dgt:dgi:png:jpg:jpeg:bmp";
inline constexpr char kL3DTextureImageExt[] = "dgi:png:jpg:jpeg:bmp";

// False (entry closed) when source is no "DMF " container, a table that does not read included.
// For a container: reads "spec" into side and alpha and opens entry on "compress" (compressed) or
// "raw"; a missing entry, an unknown tag or a short "spec" is fatal, naming the container.
bool l3dGetTextureData(zutl::DFile& source, zutl::DFile& entry, uint32_t* side, bool* alpha, bool compressed);

// Loads the pack's colour image name (or name with one of kL3DTextureImageExt) into dest as BGRA32,
// its alpha from the green of the image "name_a" when there is one (hasAlpha), else 255.
void l3dLoadTextureImage(uint32_t pack, zutl::DImage& dest, bool* hasAlpha, const char* name);

// Levels a DXT texture of that side gets: 1 without mip maps, else one per halving down to 4 x 4.
uint32_t l3dDxtLevelCount(uint32_t side, bool mip);
// Whether every one of the first levels of the chain is whole 4 x 4 blocks (side at least 4).
bool l3dDxtLevelsWhole(uint32_t side, uint32_t levels);
// Bytes of the first levels of the chain: w * w for DXT3 (alpha), w * w / 2 for DXT1.
uint64_t l3dDxtChainBytes(uint32_t side, uint32_t levels, bool alpha);
