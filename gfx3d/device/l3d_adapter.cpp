// The adapter table.
#include "gfx3d/device/l3d_adapter.h"

#include <cstring>

#include "base/lerr.h"
#include "gfx3d/device/l3d_trace.h"

namespace {

d3d9::Direct3D9* gD3D = nullptr;
zutl::rcptr<L3DAdapterTable> gTable;

bool IsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The capability filter every kept adapter passes.
bool PassesFilter(const d3d9::Caps& c) {
  constexpr uint32_t dev = d3d9::kDevCapsDrawPrimTlVertex | d3d9::kDevCapsHwRasterization;
  constexpr uint32_t misc = d3d9::kPMiscCapsMaskZ | d3d9::kPMiscCapsCullNone | d3d9::kPMiscCapsCullCW |
                            d3d9::kPMiscCapsCullCCW;
  return (c.devCaps & dev) == dev && (c.primitiveMiscCaps & misc) == misc && c.maxTextureWidth >= 1024 &&
         c.maxTextureHeight >= 1024 && c.maxSimultaneousTextures >= 1;
}

}  // namespace

void l3dCopyIdentifierText(char* out, uint32_t size, const char* text, uint32_t arraySize, uint32_t max) {
  if (size == 0) return;
  uint32_t limit = max < size - 1 ? max : size - 1;
  uint32_t n = 0;
  while (n < arraySize && text[n] != 0) ++n;
  if (n > limit) n = limit;
  // Step through the text by characters so that a double-byte character is never cut in two.
  uint32_t i = 0;
  while (i < n) {
    const uint32_t w = IsLeadByte(static_cast<uint8_t>(text[i])) ? 2 : 1;
    if (i + w > n) break;
    i += w;
  }
  std::memcpy(out, text, i);
  out[i] = 0;
}

void l3dInit(d3d9::Direct3D9* d3d) {
  if (d3d != nullptr) {
    L3D_TRACE("AddRef");
    d3d->AddRef();
    if (gD3D) gD3D->Release();
    gD3D = d3d;
  } else {
    L3D_TRACE("Direct3DCreate9(%u)", d3d9::kSdkVersion);
    d3d9::Direct3D9* made = d3d9::Direct3DCreate9(d3d9::kSdkVersion);
    if (made == nullptr) lerrFatal("[l3dInit] Direct3Dを使用できません");
    if (gD3D) gD3D->Release();
    gD3D = made;
  }
  gTable.Reset();
  gTable.Create();
  L3D_TRACE("GetAdapterCount");
  const uint32_t n = gD3D->GetAdapterCount();
  gTable->adapters.CreateArray(n);
  gTable->count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    L3D_ADAPTER& slot = gTable->adapters[gTable->count];
    L3D_TRACE("GetDeviceCaps(%u, HAL)", i);
    if (d3d9::Failed(gD3D->GetDeviceCaps(i, d3d9::kDevTypeHal, &slot.caps))) continue;
    if (!PassesFilter(slot.caps)) continue;
    L3D_TRACE("GetAdapterIdentifier(%u, 0)", i);
    if (d3d9::Failed(gD3D->GetAdapterIdentifier(i, 0, &slot.identifier))) continue;
    ++gTable->count;
  }
  if (gTable->count == 0) lerrFatal("[l3dInit] 利用可能なDirect3D対応デバイスがありません");
}

void l3dTerm() {
  gTable.Reset();
  if (gD3D) {
    gD3D->Release();
    gD3D = nullptr;
  }
}

d3d9::Direct3D9* l3dGetDirect3D() { return gD3D; }
uint32_t l3dGetAdapterCount() { return gTable ? gTable->count : 0; }
const L3D_ADAPTER* l3dGetAdapter(uint32_t index) {
  if (!gTable || index >= gTable->count) return nullptr;
  return &gTable->adapters[index];
}
