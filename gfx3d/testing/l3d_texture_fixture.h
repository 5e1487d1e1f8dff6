// What the texture tests share: a device on the scripted Direct3D backend with its capability
// bits and texture caps set by the test, pack files served from memory, and the bytes the fake
// keeps for each texture level.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/lfm.h"
#include "base/testing/memory_pack.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "gfx3d/texture/l3d_texture.h"

namespace l3dtest {

// Pack files served from memory under their names.
using MemoryPack = basetest::MemoryPack<std::vector<unsigned char>>;

class TextureFixture : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    lfmRegistOverride(zutl::rcptr<LFmOverride>());
    lfmClearPacks();
    pack.Create();
    lfmRegistOverride(zutl::rcptr<LFmOverride>(pack));
    lfmRegistPack("");
  }
  void TearDown() override {
    dev.Release();
    lfmRegistOverride(zutl::rcptr<LFmOverride>());
    lfmClearPacks();
    DeviceFixture::TearDown();
  }
  // A device with the creation options given (compressed textures and mip maps by default), on the
  // adapter the test added or on a new one.
  void Make(uint32_t options = L3D_CREATE_TEXCOMPRESS | L3D_CREATE_MIPMAP) { MakeDevice(options); }
  // Runs body(compressed) on a device with compressed textures and mip maps, then on a new one with
  // mip maps only; a fatal failure in the first run ends the test there.
  template <class F>
  void OnCompressedAndPlainDevices(F body) {
    for (bool compressed : {true, false}) {
      Make(compressed ? L3D_CREATE_TEXCOMPRESS | L3D_CREATE_MIPMAP : L3D_CREATE_MIPMAP);
      body(compressed);
      if (HasFatalFailure()) return;
      StartOver();
    }
  }
  // The bytes the fake holds for a level of a texture.
  std::vector<uint8_t> Level(const zutl::rcptr<L3DTexture>& t, uint32_t level) {
    const d3d9::FakeDevice::Storage* s = fake->log().device->Find(t->texture->serial());
    if (s == nullptr || level >= s->levels.size()) return {};
    return s->levels[level];
  }
  // A fatal error's text with the file name put in, as the library formats it.
  static std::string Text(const char* format, const std::string& arg) {
    char buf[2100];
    std::snprintf(buf, sizeof buf, format, arg.c_str());
    return buf;
  }

  zutl::rcptr<MemoryPack> pack;
};

}  // namespace l3dtest
