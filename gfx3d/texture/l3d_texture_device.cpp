// The device's textures: size fitting, empty textures, textures from images (the mip chain
// computed on the processor), DXT textures from container data, lookup by name, and the lock of
// the sprite layer's textures.
#include <cstring>
#include <memory>
#include <vector>

#include "base/dstring.h"
#include "base/lerr.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/device/l3d_trace.h"
#include "gfx3d/texture/l3d_texture.h"
#include "gfx3d/texture/l3d_texture_texts.h"
#include "image/dimg_blit.h"

using namespace d3d9;
using namespace l3dtext;

namespace {

// The smallest power of two not below v (1 for 0 and 1), in 64 bits so that sides above 2^31
// neither wrap nor loop.
uint64_t NextPowerOfTwo(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// Lists a new record for a created texture.
void MakeRecord(L3DDevice* dev, zutl::rcptr<L3DTexture>& out, Texture* texture, const char* name, uint32_t imageKind,
                uint32_t width, uint32_t height, bool alpha, uint32_t kind) {
  out.Create();
  L3DTexture* r = out.Get();
  r->device = dev;
  r->texture = texture;
  std::strncpy(r->name, name ? name : "", sizeof r->name - 1);
  r->name[sizeof r->name - 1] = 0;
  r->imageKind = imageKind;
  r->width = width;
  r->height = height;
  r->alpha = alpha;
  r->levelCount = texture->GetLevelCount();
  r->kind = kind;
  dev->_AddTexture(out);
}

}  // namespace

void L3DDevice::_AdjustTextureSize(uint32_t* width, uint32_t* height) const {
  uint64_t w = *width, h = *height;
  if (d3dCaps.textureCaps & kPTextureCapsPow2) {
    w = NextPowerOfTwo(w);
    h = NextPowerOfTwo(h);
  }
  const bool square = (d3dCaps.textureCaps & kPTextureCapsSquareOnly) != 0;
  if (square) w = h = w > h ? w : h;
  if (w > d3dCaps.maxTextureWidth) w = d3dCaps.maxTextureWidth;
  if (h > d3dCaps.maxTextureHeight) h = d3dCaps.maxTextureHeight;
  if (square) w = h = w < h ? w : h;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
}

void L3DDevice::GetTexture(zutl::rcptr<L3DTexture>& out, const char* name) {
  out = nullptr;
  if (name == nullptr || name[0] == 0 || !textures.HasSentinel()) return;
  using List = zutl::DList<zutl::rcptr_holder>;
  for (auto it = textures.Begin(); it != textures.End(); it = List::Next(it)) {
    auto* h = static_cast<zutl::rcptr_holder*>(it->element);
    auto* r = static_cast<L3DTexture*>(h->pointer);
    if (r->name[0] != 0 && zutl::DstrCompareNoCase(r->name, name) == 0) {
      out = zutl::rcptr<L3DTexture>::FromWords(h->cell, r);
      return;
    }
  }
}

void L3DDevice::_CreateTexture(zutl::rcptr<L3DTexture>& out, const char* name, uint32_t width, uint32_t height,
                               bool alpha, bool mip) {
  // 1.
  out = nullptr;
  {
    zutl::rcptr<L3DTexture> found;
    GetTexture(found, name);
    if (found) lerrFatal(kTextTexExists, name);
  }
  // 2.
  _AdjustTextureSize(&width, &height);
  mip = mip && (caps & L3D_DEVCAPS_MIPMAP);
  // 3.
  const Format format = alpha ? alphaFormat : colorFormat;
  const uint32_t kind = alpha ? alphaKind : colorKind;
  // 4.
  Texture* texture = nullptr;
  L3D_TRACE("CreateTexture(%u, %u, %u, 0, %u, managed)", width, height, mip ? 0u : 1u, static_cast<uint32_t>(format));
  if (Failed(device->CreateTexture(width, height, mip ? 0 : 1, 0, format, kPoolManaged, &texture, nullptr)))
    lerrFatal(kTextTexCreate, width, height, Bool(alpha), Bool(mip), 0);
  // 5.
  texture->SetPriority(0);
  MakeRecord(this, out, texture, name, kind, width, height, alpha, 0);
}

void L3DDevice::CreateAlphaTexture(zutl::rcptr<L3DTexture>& out, uint32_t width, uint32_t height) {
  _CreateTexture(out, "", width, height, true, false);
}

void L3DDevice::CreateTextureFromImage(zutl::rcptr<L3DTexture>& out, const char* name, zutl::DImage& image,
                                       bool alpha, bool mip) {
  _CreateTexture(out, name, image.GetWidth(), image.GetHeight(), alpha, mip);
  L3DTexture* r = out.Get();
  Texture* texture = r->texture;
  const uint32_t count = r->levelCount;
  const DImageKind kind = static_cast<DImageKind>(r->imageKind);
  std::vector<Surface*> surfaces(count, nullptr);
  std::vector<bool> locked(count, false);
  std::unique_ptr<zutl::DImageHolder[]> holders(new zutl::DImageHolder[count]);

  // A level that cannot be got or locked: nothing stays locked or made, then the creation's fatal.
  auto fail = [&]() {
    const uint32_t w = r->width, h = r->height;
    const bool a = r->alpha, m = count > 1;
    for (uint32_t i = 0; i < count; ++i) {
      if (locked[i]) surfaces[i]->UnlockRect();
      if (surfaces[i]) surfaces[i]->Release();
    }
    out = nullptr;
    lerrFatal(kTextTexCreate, w, h, Bool(a), Bool(m), 0);
  };
  auto lockLevel = [&](uint32_t i) {
    SurfaceDesc desc{};
    LockedRect lr{};
    if (Failed(texture->GetSurfaceLevel(i, &surfaces[i]))) {
      surfaces[i] = nullptr;
      fail();
    }
    if (Failed(surfaces[i]->GetDesc(&desc)) || Failed(surfaces[i]->LockRect(&lr, nullptr, 0))) fail();
    locked[i] = true;
    holders[i].AttachRaw(lr.bits, desc.width, desc.height, static_cast<uint32_t>(lr.pitch), kind);
  };

  // 2. Level 0 from the image, converted and resampled.
  lockLevel(0);
  DImageStretchBlt(holders[0], image, holders[0].GetWidth(), holders[0].GetHeight(), image.GetWidth(),
                   image.GetHeight(), 0);
  // 3. Every further level locked at once, each halved from the one above.
  if (count > 1) {
    for (uint32_t i = 1; i < count; ++i) lockLevel(i);
    for (uint32_t i = 1; i < count; ++i)
      DImageMipBlt(holders[i], holders[i - 1], holders[i].GetWidth(), holders[i].GetHeight(),
                   holders[i - 1].GetWidth(), holders[i - 1].GetHeight(), 0);
    for (uint32_t i = 1; i < count; ++i) {
      surfaces[i]->UnlockRect();
      surfaces[i]->Release();
    }
  }
  // 4.
  surfaces[0]->UnlockRect();
  surfaces[0]->Release();
}

void L3DDevice::CreateTextureDXTn(zutl::rcptr<L3DTexture>& out, const char* name, zutl::DFile& data, uint32_t size,
                                  bool alpha, bool mip) {
  // 1.
  out = nullptr;
  {
    zutl::rcptr<L3DTexture> found;
    GetTexture(found, name);
    if (found) lerrFatal(kTextDxtExists, name);
  }
  if (!(caps & L3D_DEVCAPS_TEXCOMPRESS)) lerrFatal(kTextDxtNoCompress);
  // 2. A side the device would change cannot hold the stored blocks.
  uint32_t w = size, h = size;
  _AdjustTextureSize(&w, &h);
  if (w != size || h != size) lerrFatal(kTextDxtRead, data.GetName());
  // 3.
  const uint32_t levels = l3dDxtLevelCount(size, mip && (caps & L3D_DEVCAPS_MIPMAP));
  // Before anything is made: every level to read is whole blocks, and the entry holds them all.
  if (!l3dDxtLevelsWhole(size, levels)) lerrFatal(kTextDxtRead, data.GetName());
  {
    // The entry may claim more than its file holds: the last byte needed must also read.
    const int32_t total = data.GetSize(), at = data.Tell();
    const int64_t left = total < 0 || at < 0 || at > total ? 0 : int64_t(total) - at;
    const uint64_t need = l3dDxtChainBytes(size, levels, alpha);
    if (uint64_t(left) < need) lerrFatal(kTextFileRead, data.GetName());
    unsigned char last = 0;
    const bool there = data.Seek(static_cast<int32_t>(at + int64_t(need) - 1), zutl::DFile::kSeekBegin) &&
                       data.Read(1, &last) == 1;
    data.Seek(at, zutl::DFile::kSeekBegin);
    if (!there) lerrFatal(kTextFileRead, data.GetName());
  }
  // 4.
  Texture* texture = nullptr;
  const Format format = alpha ? kFmtDXT3 : kFmtDXT1;
  L3D_TRACE("CreateTexture(%u, %u, %u, 0, %u, managed)", size, size, levels, static_cast<uint32_t>(format));
  if (Failed(device->CreateTexture(size, size, levels, 0, format, kPoolManaged, &texture, nullptr)))
    lerrFatal(kTextDxtRead, data.GetName());
  texture->SetPriority(0);
  // 5. Each level one plain read straight into the locked level.
  for (uint32_t i = 0; i < texture->GetLevelCount(); ++i) {
    Surface* s = nullptr;
    SurfaceDesc desc{};
    LockedRect lr{};
    if (Failed(texture->GetSurfaceLevel(i, &s))) {
      texture->Release();
      lerrFatal(kTextDxtRead, data.GetName());
    }
    if (Failed(s->GetDesc(&desc)) || Failed(s->LockRect(&lr, nullptr, 0))) {
      s->Release();
      texture->Release();
      lerrFatal(kTextDxtRead, data.GetName());
    }
    uint32_t n = desc.width * desc.height;
    if (!alpha) n /= 2;
    const int32_t got = data.Read(n, lr.bits);
    s->UnlockRect();
    s->Release();
    if (got < 0 || uint32_t(got) < n) {
      texture->Release();
      lerrFatal(kTextFileRead, data.GetName());
    }
  }
  // 6.
  MakeRecord(this, out, texture, name, alpha ? RGBA32 : RGB24, size, size, alpha, 1);
}

uint8_t* L3DTexture::Lock(uint32_t width, uint32_t height, int32_t* pitch) {
  if (kind != 0 || levelCount > 1 || texture == nullptr) lerrFatal(kTextLockRefused);
  const Rect rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  LockedRect lr{};
  if (Failed(texture->LockRect(0, &lr, &rect, 0))) lerrFatal(kTextLockFailed);
  *pitch = lr.pitch;
  return static_cast<uint8_t*>(lr.bits);
}
