// Effect tests: files served from memory, a renderer and manager, the log and the last fatal text.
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
#include "platform/sys/file.h"

namespace fxtest {

// Files served to the pack layer from memory.
class MemoryPack : public LFmOverride {
 public:
  std::map<std::string, std::string> files;
  bool Exists(const char* name) override { return files.count(Key(name)) != 0; }
  void OpenData(zutl::DFile& out, const char* name, uint32_t) override {
    zutl::rcptr<zutl::DDataMemory> m;
    m.Create();
    const std::string& bytes = files[Key(name)];
    if (!bytes.empty()) m->Write(bytes.data(), int32_t(bytes.size()));
    m->Seek(0, zutl::DDataOverride::kSeekBegin);
    out.Close();
    out.OpenOverride(name, zutl::rcptr<zutl::DDataOverride>(m));
  }
  static std::string Key(const char* name) {
    std::string s = name;
    while (!s.empty() && s[0] == '/') s.erase(0, 1);
    return s;
  }
};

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

// An event of the document from its values in file order.
inline l3defx::Event Ev(int32_t frame, uint32_t kind, std::vector<uint32_t> values = {}) {
  l3defx::Event e;
  e.frame = frame;
  e.kind = kind;
  e.values = std::move(values);
  return e;
}
inline uint32_t B(float f) { return l3defx::Bits(f); }
inline uint32_t W(int32_t i) { return uint32_t(i); }

// A definition with n images on one texture, blend 0, and one model of four vertices.
inline l3defx::SystemFile SmallSystem(uint32_t images = 4) {
  l3defx::SystemFile s;
  s.mips = {1};
  for (uint32_t i = 0; i < images; ++i) {
    L3D_EFFECT_IMAGE im{};
    im.uRight = im.vBottom = 1.0f;
    im.pivotX = im.pivotY = 0.5f;
    im.red = im.green = im.blue = im.alpha = 1.0f;
    s.images.push_back(im);
  }
  l3defx::Model m;
  m.vertices.resize(4);
  m.indices = {0, 1, 2, 2, 1, 3};
  s.models.push_back(m);
  return s;
}

// One root whose root part holds the events.
inline l3defx::EffectFile OneRoot(std::vector<l3defx::Event> events, std::vector<l3defx::Part> parts = {}) {
  l3defx::EffectFile f;
  l3defx::Root r;
  r.root.events = std::move(events);
  r.parts = std::move(parts);
  f.roots.push_back(r);
  return f;
}

}  // namespace fxtest
