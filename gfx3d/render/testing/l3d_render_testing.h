// What the renderer's tests share: the content's fifty shaders assembled in slot order, a shader
// pack of chosen entries opened as the renderer's pack file, and a renderer made over the
// content's shaders on the scripted backend.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/dfile.h"
#include "base/dmf_writer.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "tools/veltool/shader_pack.h"

namespace l3drtest {

// The tests run in gfx3d/render.
inline const char* const kShaderDir = "../../content/shaders/renderer";

inline std::string SlotName(uint32_t slot) {
  return std::string(kL3DVShaderOptions[slot / 5].name) + "_b" + std::to_string(slot % 5);
}

// Every slot's assembled tokens, in slot order.
inline std::vector<std::vector<uint32_t>> SlotTokens() {
  std::vector<std::vector<uint32_t>> out;
  for (uint32_t s = 0; s < L3D_VS_SLOT_COUNT; ++s) {
    std::vector<uint32_t> t;
    std::vector<std::string> m;
    std::string path = std::string(kShaderDir) + "/" + SlotName(s) + ".vsh";
    EXPECT_TRUE(vtshader::AssembleFile(path, &t, &m)) << path;
    EXPECT_TRUE(m.empty()) << path << ": " << (m.empty() ? "" : m[0]);
    out.push_back(t);
  }
  return out;
}

inline std::map<std::string, std::vector<uint32_t>> ContentEntries() {
  std::map<std::string, std::vector<uint32_t>> m;
  const auto t = SlotTokens();
  for (uint32_t s = 0; s < L3D_VS_SLOT_COUNT; ++s) m[SlotName(s)] = t[s];
  return m;
}

// A pack of the entries (plain tokens, scrambled here) opened in file as "sys/renderer.csa";
// container false writes bytes that are no container.
inline void OpenPack(const std::map<std::string, std::vector<uint32_t>>& entries, zutl::DFile& file,
                     bool container = true) {
  zutl::DMFWriter w;
  for (const auto& [name, t] : entries) ASSERT_TRUE(w.Add(name, vtshader::ScrambledBytes(t)));
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(w.Bytes(bytes));
  if (!container) bytes.assign({'n', 'o', 't', ' ', 'D', 'M', 'F'});
  zutl::rcptr<zutl::DDataMemory> mem;
  mem.Create();
  mem->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  mem->Seek(0, zutl::DDataOverride::kSeekBegin);
  ASSERT_TRUE(file.OpenOverride("sys/renderer.csa", zutl::rcptr<zutl::DDataOverride>(mem)));
}

// The renderer r made from the content's shaders on a device of an adapter with four texture
// stages; released with the device after the test.
class RendererFixture : public l3dtest::DeviceFixture {
 protected:
  void SetUp() override {
    l3dtest::DeviceFixture::SetUp();
    AddAdapter().caps.maxSimultaneousTextures = 4;
    ASSERT_NO_FATAL_FAILURE(MakeDevice());
    zutl::DFile pack;
    OpenPack(ContentEntries(), pack);
    r.Create(&dev, {}, pack);
  }
  void TearDown() override {
    r.Release();
    l3dtest::DeviceFixture::TearDown();
  }

  L3DRenderer r;
};

}  // namespace l3drtest
