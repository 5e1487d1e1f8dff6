// Effect tests: a renderer and manager over files served from memory, the log and the last fatal
// text; the documents and the memory pack come from l3d_effect_files.h.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/dfile.h"
#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/effect/l3d_effect_doc.h"
#include "gfx3d/effect/testing/l3d_effect_files.h"
#include "platform/sys/file.h"

namespace fxtest {

inline void Capture(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::SetDebugOutputHook(&Capture, &log);
    pack.Create();
    lfmClearPacks();
    lfmRegistOverride(zutl::rcptr<LFmOverride>(pack));
    packNumber = lfmRegistPack("");
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
    lerrSetLevel(3);
    renderer.textureLoader = [this](const char* name, lfmPack, uint8_t mip, L3DTextureHandle& out) {
      loaded.push_back(std::string(name) + ":" + std::to_string(mip));
      out.Reset();
      out.Create();
    };
    manager.Init(&renderer);
  }
  void TearDown() override {
    manager.Release();
    lerrSetLevel(2);
    lerrSetFlags(kLerrShowAtOnce);
    lerrDeferredList().Clear();
    lfmRegistOverride(zutl::rcptr<LFmOverride>());
    lfmClearPacks();
    sys::SetDebugOutputHook(nullptr, nullptr);
  }
  std::string LastFatal() {
    if (lerrDeferredList().Count() == 0) return "(no message)";
    return zutl::DList<char>::GetItem(zutl::DList<char>::Prev(lerrDeferredList().End())).Get();
  }
  // "" when the definitions loaded, else the fatal text.
  std::string TrySetProp(const std::string& bytes, const char* name = "fx") {
    pack->files[std::string(name) + ".dat"] = bytes;
    lerrDeferredList().Clear();
    try {
      manager.SetProp(packNumber, name);
    } catch (const LExceptGame&) {
      return LastFatal();
    }
    return "";
  }
  // "" when the data loaded (into *out), else the fatal text.
  std::string TryLoad(const std::string& bytes, L3D_EFFECT_DATA** out = nullptr, const char* name = "effdata") {
    pack->files[std::string(name) + ".dat"] = bytes;
    lerrDeferredList().Clear();
    NNID id = renderer.nnids._FindNnid(name);
    if (id == 0) id = renderer.nnids.AddNnid(name);
    L3D_EFFECT_DATA* old = manager.FindData(id);
    if (old != nullptr) {
      for (auto it = manager.data.Begin(); !(it == manager.data.End()); it = zutl::DList<L3D_EFFECT_DATA>::Next(it))
        if (zutl::DList<L3D_EFFECT_DATA>::GetItem(it).Get() == old) {
          manager.data.Erase(it);
          break;
        }
    }
    try {
      L3D_EFFECT_DATA* d = manager.LoadData(id, packNumber, name);
      if (out != nullptr) *out = d;
    } catch (const LExceptGame&) {
      return LastFatal();
    }
    return "";
  }
  // How many roots are playing.
  uint32_t Playing() {
    uint32_t n = 0;
    for (const L3D_EFFECT_WORKROOT* r = manager.playing; r != nullptr; r = r->next) ++n;
    return n;
  }

  std::string log;
  zutl::rcptr<MemoryPack> pack;
  lfmPack packNumber = 0;
  L3DRenderer renderer;
  L3DEffectManager manager;
  std::vector<std::string> loaded;
};

}  // namespace fxtest
