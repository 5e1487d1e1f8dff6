// The video settings: which adapters and modes the machine can use, the default, the [Config]
// keys, and the video page of the configuration dialog.
#include <cstring>

#include "framework/msw_config.h"
#include "framework/msw_video_format.h"
#include "framework/tsl_core.h"
#include "framework/tsl_format.h"
#include "framework/tsl_startup.h"
#include "platform/d3d9/d3d9.h"
#include "platform/sys/codepage.h"
#include "platform/sys/profile.h"

namespace {

constexpr char16_t kSection[] = u"Config";

d3d9::Direct3D9* D3d() { return static_cast<d3d9::Direct3D9*>(tslMswDirect3D); }

bool SameGuid(const d3d9::Guid& a, const TSL_GUID& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

bool AdapterGuid(uint32_t adapter, d3d9::Guid* out) {
  d3d9::AdapterIdentifier id;
  if (D3d()->GetAdapterIdentifier(adapter, 0, &id) != d3d9::kOk) return false;
  *out = id.deviceIdentifier;
  return true;
}

bool SameMode(const TSL_MSW_VIDEOMODE& a, const TSL_MSW_VIDEOMODE& b) {
  return a.colour == b.colour && a.width == b.width && a.height == b.height;
}

void WriteInt(const char16_t* key, int32_t v, const std::string& ini) {
  char16_t text[16];
  tslStrPrintf(text, 16, u"%d", v);
  sys::WritePrivateProfileString(kSection, key, text, ini);
}

void SelectData(TSL_MSW_CONFIGCONTROL& list, uint32_t data) {
  for (size_t i = 0; i < list.items.size(); ++i)
    if (list.items[i].data == data) {
      list.selected = static_cast<int>(i);
      return;
    }
}

void OnAdapterSelected(TSL_MSW_CONFIGSTATE* st);
void OnModeSelected(TSL_MSW_CONFIGSTATE* st);

constexpr uint32_t kVideoControls[] = {TSL_MSW_CTL_VIDEO_ADAPTER_LABEL, TSL_MSW_CTL_VIDEO_ADAPTER,
                                       TSL_MSW_CTL_VIDEO_MODE_LABEL,    TSL_MSW_CTL_VIDEO_MODE,
                                       TSL_MSW_CTL_VIDEO_COMPRESS,      TSL_MSW_CTL_VIDEO_NOFLIP,
                                       TSL_MSW_CTL_VIDEO_COMPATIBLE};

}  // namespace

std::u16string _tslMswGuidToText(const TSL_GUID& g) {
  uint32_t w[4];
  for (int i = 0; i < 4; ++i)
    w[i] = static_cast<uint32_t>(g.bytes[4 * i]) | static_cast<uint32_t>(g.bytes[4 * i + 1]) << 8 |
           static_cast<uint32_t>(g.bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(g.bytes[4 * i + 3]) << 24;
  char16_t text[64];
  tslStrPrintf(text, 64, u"%x_%x_%x_%x", w[0], w[1], w[2], w[3]);
  return text;
}

TSL_GUID _tslMswGuidFromText(const char16_t* s) {
  TSL_GUID g{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*s != u'_') break;
      ++s;
    }
    while (*s == u' ' || *s == u'\t' || *s == u'\r' || *s == u'\n' || *s == u'\v' || *s == u'\f') ++s;
    auto hex = [](char16_t c) -> int {
      if (c >= u'0' && c <= u'9') return c - u'0';
      if (c >= u'a' && c <= u'f') return c - u'a' + 10;
      if (c >= u'A' && c <= u'F') return c - u'A' + 10;
      return -1;
    };
    if (s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') && hex(s[2]) >= 0) s += 2;
    if (hex(*s) < 0) break;
    uint32_t v = 0;
    for (; hex(*s) >= 0; ++s) v = v << 4 | static_cast<uint32_t>(hex(*s));
    for (int b = 0; b < 4; ++b) g.bytes[4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return g;
}

bool _videoGetMode(const TSL_MSW_CONFIGINFO* info, uint32_t adapter, uint32_t n, TSL_MSW_VIDEOMODE* mode) {
  d3d9::Direct3D9* d = D3d();
  if (!d || adapter >= d->GetAdapterCount()) return false;
  d3d9::Caps caps;
  if (d->GetDeviceCaps(adapter, d3d9::kDevTypeHal, &caps) != d3d9::kOk) return false;
  const uint32_t dev = d3d9::kDevCapsDrawPrimTlVertex | d3d9::kDevCapsHwRasterization;
  const uint32_t misc = d3d9::kPMiscCapsMaskZ | d3d9::kPMiscCapsCullNone | d3d9::kPMiscCapsCullCW | d3d9::kPMiscCapsCullCCW;
  if ((caps.devCaps & dev) != dev || (caps.primitiveMiscCaps & misc) != misc) return false;
  if (info->minTextureSize != 0 &&
      (caps.maxTextureWidth < info->minTextureSize || caps.maxTextureHeight < info->minTextureSize))
    return false;
  uint32_t count = 0;
  for (uint32_t i = 0; i < info->modeCount; ++i) {
    const TSL_MSW_VIDEOMODE& m = info->modes[i];
    const uint32_t render = _tslMswVideoGetRenderFormat(m.colour, adapter);
    if (render == d3d9::kFmtUnknown) continue;
    if (_tslMswVideoGetColorTextureFormat(adapter, render) == d3d9::kFmtUnknown) continue;
    if (_tslMswVideoGetAlphaTextureFormat(render, adapter) == d3d9::kFmtUnknown) continue;
    if (m.colour == 0 || m.colour == 1) {
      bool found = false;
      const uint32_t modes = d->GetAdapterModeCount(adapter, render);
      for (uint32_t k = 0; k < modes && !found; ++k) {
        d3d9::DisplayMode dm;
        if (d->EnumAdapterModes(adapter, render, k, &dm) == d3d9::kOk && dm.width == m.width && dm.height == m.height)
          found = true;
      }
      if (!found) continue;
    }
    if (count == n) {
      *mode = m;
      return true;
    }
    ++count;
  }
  return false;
}

void _videoSetDefault(const TSL_MSW_CONFIGINFO* info) {
  TSL_MSW_VIDEOINFO* v = info->video;
  if (!v) return;
  v->flags = 0;
  d3d9::Direct3D9* d = D3d();
  if (!d) return;
  const uint32_t count = d->GetAdapterCount();
  for (uint32_t a = 0; a < count; ++a) {
    TSL_MSW_VIDEOMODE m;
    if (_videoGetMode(info, a, 0, &m)) {
      v->adapter = a;
      v->mode = m;
      v->flags = TSL_MSW_VIDEO_VALID;
      return;
    }
  }
}

void _videoLoadSetting(const std::string& ini, const TSL_MSW_CONFIGINFO* info) {
  TSL_MSW_VIDEOINFO* v = info->video;
  if (!v) return;
  v->flags = 0;
  d3d9::Direct3D9* d = D3d();
  if (!d) {
    tslReport(TSL_REPORT_WARNING,
              u"Warning: [%s] 使用可能なDirect3D9が見つかりません。\r\n最新のDirectXをインストールしてください。",
              "_videoLoadSetting");
    return;
  }
  char16_t text[129];
  sys::GetPrivateProfileString(kSection, u"videoGuid", u"", text, 129, ini);
  if (text[0] != 0) {
    const TSL_GUID want = _tslMswGuidFromText(text);
    int32_t n = sys::GetPrivateProfileInt(kSection, u"videoNo", 0, ini);
    const uint32_t count = d->GetAdapterCount();
    uint32_t adapter = count;
    for (uint32_t a = 0; a < count; ++a) {
      d3d9::Guid g;
      if (!AdapterGuid(a, &g) || !SameGuid(g, want)) continue;
      if (n == 0) {
        adapter = a;
        break;
      }
      --n;
    }
    if (adapter < count) {
      TSL_MSW_VIDEOMODE stored;
      stored.colour = sys::GetPrivateProfileInt(kSection, u"videoColor", 12345, ini);
      stored.width = static_cast<uint32_t>(sys::GetPrivateProfileInt(kSection, u"videoWidth", 12345, ini));
      stored.height = static_cast<uint32_t>(sys::GetPrivateProfileInt(kSection, u"videoHeight", 12345, ini));
      TSL_MSW_VIDEOMODE m;
      for (uint32_t k = 0; _videoGetMode(info, adapter, k, &m); ++k) {
        if (!SameMode(m, stored)) continue;
        v->adapter = adapter;
        v->mode = m;
        if (sys::GetPrivateProfileInt(kSection, u"videoCompress", 0, ini) != 0) v->flags |= TSL_MSW_VIDEO_COMPRESS;
        if (sys::GetPrivateProfileInt(kSection, u"videoNoFlip", 0, ini) != 0) v->flags |= TSL_MSW_VIDEO_NOFLIP;
        if (sys::GetPrivateProfileInt(kSection, u"videoCompatible", 0, ini) != 0) v->flags |= TSL_MSW_VIDEO_COMPATIBLE;
        v->flags |= TSL_MSW_VIDEO_VALID;
        return;
      }
    }
  }
  tslReport(TSL_REPORT_WARNING, u"Warning: [%s] 有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。",
            "_videoLoadSetting");
  _videoSetDefault(info);
}

void _videoSaveSetting(const std::string& ini, const TSL_MSW_CONFIGINFO* info) {
  const TSL_MSW_VIDEOINFO* v = info->video;
  if (!v) return;
  sys::WritePrivateProfileString(kSection, u"videoGuid", u"", ini);
  if (!(v->flags & TSL_MSW_VIDEO_VALID) || !D3d()) return;
  d3d9::Guid g;
  if (!AdapterGuid(v->adapter, &g)) return;
  int32_t same = 0;
  for (uint32_t a = 0; a < v->adapter; ++a) {
    d3d9::Guid o;
    if (AdapterGuid(a, &o) && o == g) ++same;
  }
  TSL_GUID t;
  std::memcpy(t.bytes, g.bytes, 16);
  sys::WritePrivateProfileString(kSection, u"videoGuid", _tslMswGuidToText(t).c_str(), ini);
  WriteInt(u"videoNo", same, ini);
  WriteInt(u"videoColor", v->mode.colour, ini);
  WriteInt(u"videoWidth", static_cast<int32_t>(v->mode.width), ini);
  WriteInt(u"videoHeight", static_cast<int32_t>(v->mode.height), ini);
  WriteInt(u"videoCompress", (v->flags & TSL_MSW_VIDEO_COMPRESS) ? 1 : 0, ini);
  WriteInt(u"videoNoFlip", (v->flags & TSL_MSW_VIDEO_NOFLIP) ? 1 : 0, ini);
  WriteInt(u"videoCompatible", (v->flags & TSL_MSW_VIDEO_COMPATIBLE) ? 1 : 0, ini);
}

void _videoCreatePage(TSL_MSW_CONFIGSTATE* st) {
  if (!st->info->video) return;
  auto& c = st->controls;
  c[TSL_MSW_CTL_VIDEO_ADAPTER_LABEL].text = u"使用するビデオカード";
  c[TSL_MSW_CTL_VIDEO_MODE_LABEL].text = u"使用する解像度";
  c[TSL_MSW_CTL_VIDEO_COMPRESS].text = u"テクスチャの圧縮を行う";
  c[TSL_MSW_CTL_VIDEO_NOFLIP].text = u"フリップを行わない";
  c[TSL_MSW_CTL_VIDEO_COMPATIBLE].text = u"互換モードでレンダリング";
  for (uint32_t id : kVideoControls) c[id].visible = false;
  d3d9::Direct3D9* d = D3d();
  if (!d) return;
  const uint32_t count = d->GetAdapterCount();
  for (uint32_t a = 0; a < count; ++a) {
    TSL_MSW_VIDEOMODE m;
    if (!_videoGetMode(st->info, a, 0, &m)) continue;
    d3d9::AdapterIdentifier id;
    if (d->GetAdapterIdentifier(a, 0, &id) != d3d9::kOk) continue;
    id.description[sizeof id.description - 1] = 0;
    c[TSL_MSW_CTL_VIDEO_ADAPTER].items.push_back(TSL_MSW_CONFIGITEM{sys::Cp932ToUtf16(id.description), a});
  }
}

void _videoShowPage(TSL_MSW_CONFIGSTATE* st) {
  const TSL_MSW_VIDEOINFO* v = st->info->video;
  if (!v) return;
  auto& c = st->controls;
  for (uint32_t id : kVideoControls) c[id].visible = true;
  const bool valid = (v->flags & TSL_MSW_VIDEO_VALID) != 0;
  for (uint32_t id : kVideoControls) c[id].enabled = valid;
  if (!valid) return;
  SelectData(c[TSL_MSW_CTL_VIDEO_ADAPTER], v->adapter);
  OnAdapterSelected(st);
  c[TSL_MSW_CTL_VIDEO_COMPRESS].checked = (v->flags & TSL_MSW_VIDEO_COMPRESS) != 0;
  c[TSL_MSW_CTL_VIDEO_NOFLIP].checked = (v->flags & TSL_MSW_VIDEO_NOFLIP) != 0;
  c[TSL_MSW_CTL_VIDEO_COMPATIBLE].checked = (v->flags & TSL_MSW_VIDEO_COMPATIBLE) != 0;
}

namespace {

void OnAdapterSelected(TSL_MSW_CONFIGSTATE* st) {
  TSL_MSW_VIDEOINFO* v = st->info->video;
  auto& adapters = st->controls[TSL_MSW_CTL_VIDEO_ADAPTER];
  auto& modes = st->controls[TSL_MSW_CTL_VIDEO_MODE];
  if (adapters.selected < 0 || adapters.selected >= static_cast<int>(adapters.items.size())) return;
  const uint32_t a = adapters.items[static_cast<size_t>(adapters.selected)].data;
  modes.items.clear();
  modes.selected = -1;
  uint32_t remembered = 0;
  TSL_MSW_VIDEOMODE m;
  for (uint32_t n = 0; _videoGetMode(st->info, a, n, &m); ++n) {
    char16_t text[100];
    if (m.colour == 0 || m.colour == 1)
      tslStrPrintf(text, 100, u"Fullscreen %dbpp %dx%d", m.colour == 0 ? 32 : 16, m.width, m.height);
    else
      tslStrPrintf(text, 100, u"Window %dx%d", m.width, m.height);
    modes.items.push_back(TSL_MSW_CONFIGITEM{text, n});
    if (SameMode(m, v->mode)) remembered = n;
  }
  if (a == v->adapter) {
    SelectData(modes, remembered);
  } else {
    SelectData(modes, 0);
    v->adapter = a;
  }
  OnModeSelected(st);
}

void OnModeSelected(TSL_MSW_CONFIGSTATE* st) {
  TSL_MSW_VIDEOINFO* v = st->info->video;
  auto& modes = st->controls[TSL_MSW_CTL_VIDEO_MODE];
  if (modes.selected >= 0 && modes.selected < static_cast<int>(modes.items.size())) {
    TSL_MSW_VIDEOMODE m;
    if (_videoGetMode(st->info, v->adapter, modes.items[static_cast<size_t>(modes.selected)].data, &m)) v->mode = m;
  }
  st->controls[TSL_MSW_CTL_VIDEO_COMPRESS].enabled =
      _tslMswVideoCanCompress(v->adapter, _tslMswVideoGetRenderFormat(v->mode.colour, v->adapter));
}

}  // namespace

bool _videoOnCommand(TSL_MSW_CONFIGSTATE* st, uint32_t code, uint32_t control) {
  TSL_MSW_VIDEOINFO* v = st->info->video;
  if (!v) return false;
  auto& c = st->controls;
  if (code == TSL_MSW_CMD_CLICKED) {
    uint32_t bit = 0;
    if (control == TSL_MSW_CTL_VIDEO_COMPRESS) bit = TSL_MSW_VIDEO_COMPRESS;
    if (control == TSL_MSW_CTL_VIDEO_NOFLIP) bit = TSL_MSW_VIDEO_NOFLIP;
    if (control == TSL_MSW_CTL_VIDEO_COMPATIBLE) bit = TSL_MSW_VIDEO_COMPATIBLE;
    if (bit == 0) return false;
    v->flags ^= bit;
    c[control].checked = (v->flags & bit) != 0;
    return true;
  }
  if (code == TSL_MSW_CMD_SELCHANGE && control == TSL_MSW_CTL_VIDEO_ADAPTER) {
    OnAdapterSelected(st);
    return true;
  }
  if (code == TSL_MSW_CMD_SELCHANGE && control == TSL_MSW_CTL_VIDEO_MODE) {
    OnModeSelected(st);
    return true;
  }
  return false;
}
