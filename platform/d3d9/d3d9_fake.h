// The scripted backend of the Direct3D 9 object: tests add adapters with the identifier, modes,
// formats and capabilities they need, and change or remove them between runs, with no display or
// graphics device present.
#pragma once

#include <string>
#include <vector>

#include "platform/d3d9/d3d9_backend.h"

namespace d3d9 {

class FakeBackend final : public Backend {
 public:
  uint32_t AdapterCount() override { return static_cast<uint32_t>(adapters_.size()); }
  const AdapterDesc* GetAdapter(uint32_t adapter) override {
    return adapter < adapters_.size() ? &adapters_[adapter] : nullptr;
  }

  // Appends an adapter; its ordinal.
  uint32_t Add(const AdapterDesc& desc);
  AdapterDesc& At(uint32_t adapter) { return adapters_.at(adapter); }
  void Remove(uint32_t adapter) { adapters_.erase(adapters_.begin() + adapter); }
  void Clear() { adapters_.clear(); }

  // A capable adapter: desktop 1280x1024 in X8R8G8B8; full-screen modes 640x480, 800x600,
  // 1024x768, 1280x960 and 1280x1024 in X8R8G8B8 and R5G6B5; 32-bit and 16-bit textures with
  // DXT1 and DXT5; D24S8 and D16 depth; textures up to 2048; vertex and pixel shaders 2.0. The
  // identifier comes from seed, so two adapters made with one seed are of the same kind.
  static AdapterDesc MakeAdapter(const std::string& description, uint8_t seed);
  // Adds full-screen modes of a format at the sizes listed (width, height pairs).
  static void AddModes(AdapterDesc* desc, Format format, const std::vector<std::pair<uint32_t, uint32_t>>& sizes);
  static void RemoveModes(AdapterDesc* desc, Format format, uint32_t width, uint32_t height);

 private:
  std::vector<AdapterDesc> adapters_;
};

}  // namespace d3d9
