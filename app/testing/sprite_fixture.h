// Test helper of the sprite tests: a device on the scripted Direct3D backend and the System
// services the sprite layer draws through, with textures made straight on the device (files are
// named with their size: "w x h" textures of any name the test lists), the projection handed to
// the unlit set-up kept and uploaded to c1-c4 as its transpose, and the kind-0 reports throwing.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/sprite/sprite.h"
#include "app/testing/report_recorder.h"
#include "gfx3d/testing/l3d_fixture.h"

namespace apptest {

// A listed texture record on the device: one level, managed, of the given format and kind.
inline void MakeTexture(L3DDevice& dev, SpriteTexture& out, const char* name, uint32_t w, uint32_t h,
                        d3d9::Format format, uint32_t kind, bool alpha) {
  out = SpriteTexture();
  d3d9::Texture* t = nullptr;
  if (!dev.device || dev.device->CreateTexture(w, h, 1, 0, format, d3d9::kPoolManaged, &t, nullptr) != d3d9::kOk)
    return;
  zutl::rcptr<L3DTexture> rec;
  rec.Create();
  rec->device = &dev;
  rec->texture = t;
  std::strncpy(rec->name, name, sizeof rec->name - 1);
  rec->imageKind = kind;
  rec->width = w;
  rec->height = h;
  rec->alpha = alpha;
  rec->levelCount = 1;
  dev._AddTexture(rec);
  out = rec;
}

class SpriteFixture : public l3dtest::DeviceFixture {
 protected:
  void SetUp() override {
    l3dtest::DeviceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeDevice());
    sys.device = &dev;
    sys.screenWidth = 640;
    sys.screenHeight = 480;
    sys.loadTexture = [this](SpriteTexture& out, const char* name, uint8_t mip) {
      loads.push_back(std::string(name) + (mip ? " mip" : ""));
      auto it = files.find(name);
      if (it == files.end()) return;
      auto cached = loaded.find(name);
      if (cached != loaded.end()) {
        out = cached->second;
        return;
      }
      MakeTexture(dev, out, name, it->second.first, it->second.second, dev.colorFormat, dev.colorKind, false);
      loaded[name] = out;
    };
    sys.createAlphaTexture = [this](SpriteTexture& out, uint32_t w, uint32_t h) {
      alphaRequests.emplace_back(w, h);
      // The device's fitting: powers of two.
      auto fit = [](uint32_t v) {
        uint32_t p = 1;
        while (p < v) p <<= 1;
        return p;
      };
      MakeTexture(dev, out, "", fit(w), fit(h), dev.alphaFormat, dev.alphaKind, true);
    };
    sys.beginNoLightDraw = [this](const LMat& world, const LMat& view, const LMat& proj) {
      (void)world;
      (void)view;
      projections.push_back(proj);
      float c[16];
      for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) c[r * 4 + col] = proj.m[col][r];
      dev.device->SetVertexShaderConstantF(1, c, 4);
    };
    sys.lockTexture = [](L3DTexture* t, int32_t* pitch) -> uint8_t* {
      d3d9::LockedRect lr{};
      const d3d9::Rect rect{0, 0, int32_t(t->width), int32_t(t->height)};
      if (!t || !t->texture || t->texture->LockRect(0, &lr, &rect, 0) != d3d9::kOk) return nullptr;
      *pitch = lr.pitch;
      return static_cast<uint8_t*>(lr.bits);
    };
    mgr.init(&sys);
  }
  void TearDown() override {
    mgr.release();
    loaded.clear();
    l3dtest::DeviceFixture::TearDown();
  }

  const d3d9::FakeDevice& fakeDevice() { return *fake->log().device; }
  // Draws the manager's frame; the draws it made are then draws().
  size_t drawFrame() {
    const size_t before = fakeDevice().draws().size();
    dev.device->BeginScene();
    mgr.draw();
    dev.device->EndScene();
    frame.assign(fakeDevice().draws().begin() + static_cast<ptrdiff_t>(before), fakeDevice().draws().end());
    return frame.size();
  }
  const std::vector<d3d9::FakeDevice::DrawRecord>& draws() { return frame; }
  // The vertices of draw i as uploaded from memory.
  std::vector<L3D_RENDERER_VERTEX> drawVertices(size_t i) {
    const auto& up = draws().at(i).upVertices;
    std::vector<L3D_RENDERER_VERTEX> v(up.size() / sizeof(L3D_RENDERER_VERTEX));
    if (!v.empty()) std::memcpy(v.data(), up.data(), v.size() * sizeof v[0]);
    return v;
  }

  ReportRecorder rec;
  SpriteSystem sys;
  SpriteManager mgr;
  std::map<std::string, std::pair<uint32_t, uint32_t>> files;  // pack file name -> size
  std::map<std::string, SpriteTexture> loaded;
  std::vector<std::string> loads;
  std::vector<std::pair<uint32_t, uint32_t>> alphaRequests;
  std::vector<LMat> projections;
  std::vector<d3d9::FakeDevice::DrawRecord> frame;
};

}  // namespace apptest
