// Scripted adapters for tests.
#include "platform/d3d9/d3d9_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace d3d9 {

uint32_t FakeBackend::Add(const AdapterDesc& desc) {
  adapters_.push_back(desc);
  return static_cast<uint32_t>(adapters_.size() - 1);
}

void FakeBackend::AddModes(AdapterDesc* desc, Format format, const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
  for (const auto& s : sizes) desc->modes.push_back(DisplayMode{s.first, s.second, 60, format});
}

void FakeBackend::RemoveModes(AdapterDesc* desc, Format format, uint32_t width, uint32_t height) {
  auto& m = desc->modes;
  m.erase(std::remove_if(m.begin(), m.end(),
                         [&](const DisplayMode& d) { return d.format == format && d.width == width && d.height == height; }),
          m.end());
}

AdapterDesc FakeBackend::MakeAdapter(const std::string& description, uint8_t seed) {
  AdapterDesc d;
  std::snprintf(d.identifier.driver, sizeof d.identifier.driver, "fake%u.drv", seed);
  std::snprintf(d.identifier.description, sizeof d.identifier.description, "%s", description.c_str());
  std::snprintf(d.identifier.deviceName, sizeof d.identifier.deviceName, "\\\\.\\DISPLAY%u", seed);
  d.identifier.driverVersionHighPart = 6u << 16 | 14u;
  d.identifier.driverVersionLowPart = 10u << 16 | 8512u;
  for (int i = 0; i < 16; ++i) d.identifier.deviceIdentifier.bytes[i] = static_cast<uint8_t>(seed * 16 + i + 1);
  d.current = DisplayMode{1280, 1024, 60, kFmtX8R8G8B8};
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1280, 1024}};
  AddModes(&d, kFmtX8R8G8B8, sizes);
  AddModes(&d, kFmtR5G6B5, sizes);
  d.textureFormats = {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtR5G6B5, kFmtA1R5G5B5, kFmtA4R4G4B4, kFmtDXT1, kFmtDXT5};
  d.renderTargetFormats = {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtR5G6B5};
  d.depthFormats = {kFmtD24S8, kFmtD16};
  Caps& c = d.caps;
  c.devCaps = kDevCapsDrawPrimTlVertex | kDevCapsHwRasterization | kDevCapsHwTransformAndLight | kDevCapsPureDevice;
  c.primitiveMiscCaps = kPMiscCapsMaskZ | kPMiscCapsCullNone | kPMiscCapsCullCW | kPMiscCapsCullCCW;
  c.maxTextureWidth = c.maxTextureHeight = 2048;
  c.maxTextureBlendStages = 8;
  c.maxSimultaneousTextures = 8;
  c.maxStreams = 16;
  c.vertexShaderVersion = VsVersion(2, 0);
  c.pixelShaderVersion = PsVersion(2, 0);
  return d;
}

}  // namespace d3d9
