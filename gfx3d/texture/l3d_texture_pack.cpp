// Textures from pack files: "dgt" containers and image files with their alpha images.
#include <cstring>

#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/texture/l3d_texture.h"
#include "gfx3d/texture/l3d_texture_texts.h"
#include "image/dimg_blit.h"
#include "image/dimg_file.h"

using namespace l3dtext;

namespace {

// Gives a raw image its true alpha back (the container stores it inverted).
void InvertAlpha(zutl::DImage& image) {
  uint8_t* bits = image.Lock();
  const uint32_t w = image.GetWidth(), h = image.GetHeight();
  switch (image.GetFormat()) {
    case RGBA32:
    case BGRA32: DImageInvertAlphaBlt32(image, image, bits, bits, w, h, 0); break;
    case A1R5G5B5: DImageInvertAlphaBlt1555(image, image, bits, bits, w, h, 0); break;
    case A4R4G4B4: DImageInvertAlphaBlt4444(image, image, bits, bits, w, h, 0); break;
    case RGB24:
    case BGR24:
    case YCbCr24: DImageInvertAlphaBlt24(image, image, bits, bits, w, h, 0); break;
    case R5G6B5: DImageInvertAlphaBlt565(image, image, bits, bits, w, h, 0); break;
    default: break;
  }
  image.Unlock();
}

}  // namespace

void l3dLoadTextureImage(uint32_t pack, zutl::DImage& dest, bool* hasAlpha, const char* name) {
  char found[zutl::DFile::kNameSize];
  // 1.
  zutl::DImage color;
  if (!lfmFindPackDataExt(found, pack, name, kL3DTextureImageExt)) lerrFatalPack(kTextColorImage, pack, name);
  {
    zutl::DFile f;
    lfmOpenPackData(pack, f, found);
    if (!DimgLoad(f, color)) lerrFatalPack(kTextColorImage, pack, name);
  }
  const uint32_t w = color.GetWidth(), h = color.GetHeight();
  // 2. The alpha image "name_a", cut to the name's room.
  char alphaName[zutl::DFile::kNameSize];
  {
    size_t n = strnlen(name, sizeof alphaName - 1);
    std::memcpy(alphaName, name, n);
    for (const char* s = "_a"; *s && n < sizeof alphaName - 1; ++s) alphaName[n++] = *s;
    alphaName[n] = 0;
  }
  zutl::DImage alpha;
  if (lfmFindPackDataExt(found, pack, alphaName, kL3DTextureImageExt)) {
    zutl::DFile f;
    lfmOpenPackData(pack, f, found);
    if (!DimgLoad(f, alpha)) lerrFatalPack(kTextAlphaImage, pack, alphaName);
    *hasAlpha = true;
    if (alpha.GetWidth() != w || alpha.GetHeight() != h) lerrFatalPack(kTextImageSize, pack, name);
  } else {
    *hasAlpha = false;
  }
  // 3. and 4.
  dest.Free();
  dest.Create(w, h, BGRA32);
  if (*hasAlpha) {
    DImageColorBlt(dest, color, w, h, w, h);
    DImageAlphaBlt(dest, alpha, w, h, w, h);
  } else {
    DImageColorSetAlphaBlt(dest, color, w, h, w, h, 255);
  }
  // 5.
  color.Free();
  alpha.Free();
}

void L3DDevice::CreateTexturePack(zutl::rcptr<L3DTexture>& out, const char* name, uint32_t pack, const char* file,
                                  bool mip) {
  // 1. Before any file opens.
  out = nullptr;
  {
    zutl::rcptr<L3DTexture> found;
    GetTexture(found, name);
    if (found) lerrFatal(kTextPackExists, name);
  }
  // 2. and 3.
  char found[zutl::DFile::kNameSize];
  lfmFindPackDataExt(found, pack, file, kL3DTexturePackExt);
  zutl::DFile container, entry;
  lfmOpenPackData(pack, container, found);
  // 4.
  uint32_t side = 0;
  bool alpha = false;
  const bool compressed = (caps & L3D_DEVCAPS_TEXCOMPRESS) != 0;
  if (l3dGetTextureData(container, entry, &side, &alpha, compressed)) {
    if (compressed) {
      // 5.
      CreateTextureDXTn(out, name, entry, side, alpha, mip);
    } else {
      // 6.
      zutl::DImage image;
      if (!DimgLoad(entry, image)) lerrFatal(kTextPackRaw, container.GetName());
      InvertAlpha(image);
      CreateTextureFromImage(out, name, image, alpha, mip);
      image.Free();
    }
    // 7.
    entry.Close();
    container.Close();
    return;
  }
  // 8. Not a container: an image file, searched again under the name given.
  entry.Close();
  container.Close();
  zutl::DImage image;
  bool hasAlpha = false;
  l3dLoadTextureImage(pack, image, &hasAlpha, file);
  CreateTextureFromImage(out, name, image, hasAlpha, mip);
  image.Free();
}
