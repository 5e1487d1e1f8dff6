// The framework video context: creation with its warnings, device initialisation, surfaces,
// render targets after a reset, shaders, and destruction of everything with the "force destroy"
// reports for what its users left.
#include "framework/msw_video.h"

#include <cstdlib>
#include <cstring>

#include "framework/msw_video_format.h"
#include "framework/tsl_startup.h"
#include "platform/d3d9/d3d9_ctab.h"
#include "platform/d3d9/d3d9_device.h"
#include "platform/ui/window.h"

namespace {

using namespace d3d9;

// Pools: texture, wipe, the five caches, then A, B and C.
constexpr int kPoolTexture = 0, kPoolWipe = 1, kPoolCache = 2, kPools = 10;
constexpr size_t kPerBlock[kPools] = {64, 64, 128, 128, 128, 128, 128, 64, 128, 64};
constexpr size_t kFurtherRecord = 64;
TSL_POOL g_pools[kPools];
bool g_poolsUp = false;

size_t RecordSize(int pool) {
  if (pool == kPoolTexture) return sizeof(TSL_MSW_VIDEOTEXTURE);
  if (pool == kPoolWipe) return sizeof(TSL_MSW_VIDEOWIPE);
  if (pool < kPoolCache + TSL_MSW_VIDEO_CACHES) return sizeof(TSL_MSW_VIDEOBUFFER);
  return kFurtherRecord;
}

Direct3D9* D3d() { return static_cast<Direct3D9*>(tslMswDirect3D); }

char16_t* CopyName(const char16_t* s) {
  if (!s) return nullptr;
  size_t n = 0;
  while (s[n]) ++n;
  auto* out = static_cast<char16_t*>(tslCheckAlloc(std::malloc((n + 1) * sizeof(char16_t))));
  if (out) std::memcpy(out, s, (n + 1) * sizeof(char16_t));
  return out;
}

void ReleaseSurface(Surface*& s) {
  if (s) s->Release();
  s = nullptr;
}

// List removals.
void RefRemoved(void*, void* node) { std::free(node); }

void TextureRemoved(void* user, void* node) {
  auto* v = static_cast<TSL_MSW_VIDEO*>(user);
  auto* t = static_cast<TSL_MSW_VIDEOTEXTURE*>(node);
  if (t->name) {
    tslHashRemove(&v->textureNames, t->name);
    std::free(t->name);
    t->name = nullptr;
  }
  if (t->textures) {
    for (uint32_t i = 0; i < t->count * t->levels; ++i)
      if (t->textures[i]) t->textures[i]->Release();
    std::free(t->textures);
    t->textures = nullptr;
  }
  tslListClear(&t->references);
  tslPoolFreeCallback(&g_pools[kPoolTexture], t);
}

void WipeRemoved(void* user, void* node) {
  auto* v = static_cast<TSL_MSW_VIDEO*>(user);
  auto* w = static_cast<TSL_MSW_VIDEOWIPE*>(node);
  if (w->name) {
    tslHashRemove(&v->wipeNames, w->name);
    std::free(w->name);
    w->name = nullptr;
  }
  tslListClear(&w->references);
  std::free(w->buffer);
  w->buffer = nullptr;
  tslPoolFreeCallback(&g_pools[kPoolWipe], w);
}

template <int kCache>
void BufferRemoved(void*, void* node) {
  auto* b = static_cast<TSL_MSW_VIDEOBUFFER*>(node);
  if (b->buffer) {
    if (kCache == 4) static_cast<IndexBuffer*>(b->buffer)->Release();
    else static_cast<VertexBuffer*>(b->buffer)->Release();
  }
  b->buffer = nullptr;
  tslPoolFreeCallback(&g_pools[kPoolCache + kCache], b);
}
const TSL_LIST_CALLBACK kBufferRemoved[TSL_MSW_VIDEO_CACHES] = {BufferRemoved<0>, BufferRemoved<1>, BufferRemoved<2>,
                                                                BufferRemoved<3>, BufferRemoved<4>};

void TargetRemoved(void*, void* node) {
  auto* t = static_cast<TSL_MSW_VIDEOTARGET*>(node);
  if (t->depth) t->depth->Release();
  std::free(t);
}

void FontRemoved(void*, void* node) { std::free(node); }

bool PoolsReady() { return g_poolsUp; }

// Five declarations: streams 0 and 1 position and normal, stream 2 the blend data of each,
// streams 3 to 8 two colours and four texture coordinate pairs.
bool CreateDeclarations(TSL_MSW_VIDEO* v) {
  for (int n = 0; n < 5; ++n) {
    VertexElement e[16];
    int k = 0;
    e[k++] = {0, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 0};
    e[k++] = {0, 12, kDeclTypeFloat3, 0, kDeclUsageNormal, 0};
    e[k++] = {1, 0, kDeclTypeFloat3, 0, kDeclUsagePosition, 1};
    e[k++] = {1, 12, kDeclTypeFloat3, 0, kDeclUsageNormal, 1};
    if (n == 1) e[k++] = {2, 0, kDeclTypeUByte4, 0, kDeclUsageBlendIndices, 0};
    if (n >= 2) {
      const uint8_t weights = n == 2 ? kDeclTypeFloat1 : n == 3 ? kDeclTypeFloat2 : kDeclTypeFloat3;
      e[k++] = {2, 0, weights, 0, kDeclUsageBlendWeight, 0};
      e[k++] = {2, uint16_t(4 * (n - 1)), kDeclTypeUByte4, 0, kDeclUsageBlendIndices, 0};
    }
    e[k++] = {3, 0, kDeclTypeD3DColor, 0, kDeclUsageColor, 0};
    e[k++] = {4, 0, kDeclTypeD3DColor, 0, kDeclUsageColor, 1};
    for (uint8_t t = 0; t < 4; ++t) e[k++] = {uint16_t(5 + t), 0, kDeclTypeFloat2, 0, kDeclUsageTexCoord, t};
    e[k++] = kDeclEnd;
    if (v->device->CreateVertexDeclaration(e, &v->declarations[n]) != kOk) return false;
  }
  return true;
}

void Warn(const char16_t* text) { tslReport(TSL_REPORT_WARNING, text, "tslMswVideoCreate"); }

}  // namespace

void _tslMswVideoInitPools() {
  if (g_poolsUp) return;
  for (int i = 0; i < kPools; ++i) tslPoolInit(&g_pools[i], RecordSize(i), kPerBlock[i]);
  g_poolsUp = true;
}

void _tslMswVideoTermPools() {
  if (!g_poolsUp) return;
  for (TSL_POOL& p : g_pools) tslPoolDestroy(&p);
  g_poolsUp = false;
}

size_t _tslMswVideoPoolInUse(int pool) { return g_poolsUp && pool >= 0 && pool < kPools ? g_pools[pool].inUse : 0; }

TSL_MSW_VIDEO* tslMswVideoCreate(ui::Window* window, const TSL_MSW_VIDEOINFO* info) {
  // 1. The context with its cache, records, lists, hashes and shader fields.
  auto* v = tslCheckAlloc(static_cast<TSL_MSW_VIDEO*>(std::calloc(1, sizeof(TSL_MSW_VIDEO))));
  if (!v) return nullptr;
  v->window = window;
  _tslMswVideoStateInit(&v->state);
  for (auto& r : v->records) {
    float one = 1.0f;
    std::memcpy(&r[1], &one, 4);  // r[0] = 0.0, r[1] = 1.0; r[2] and r[3] 0
  }
  tslListInit(&v->fonts, offsetof(TSL_MSW_VIDEOFONT, link), FontRemoved, v);
  tslListInit(&v->renderTargets, offsetof(TSL_MSW_VIDEOTARGET, link), TargetRemoved, v);
  tslListInit(&v->textures, offsetof(TSL_MSW_VIDEOTEXTURE, link), TextureRemoved, v);
  tslHashInit(&v->textureNames, 128, _tslHashKeyString, _tslHashCompareString, nullptr, nullptr, nullptr);
  tslListInit(&v->wipes, offsetof(TSL_MSW_VIDEOWIPE, link), WipeRemoved, v);
  tslHashInit(&v->wipeNames, 128, _tslHashKeyString, _tslHashCompareString, nullptr, nullptr, nullptr);
  for (int c = 0; c < TSL_MSW_VIDEO_CACHES; ++c)
    tslListInit(&v->caches[c], offsetof(TSL_MSW_VIDEOBUFFER, link), kBufferRemoved[c], v);
  tslListInit(&v->shaderObjects, offsetof(TSL_MSW_VIDEOSHADEROBJECT, link), nullptr, nullptr);

  // 2. The setting; none stands for a valid windowed one on adapter 0.
  TSL_MSW_VIDEOINFO windowed{TSL_MSW_VIDEO_VALID, 0, {}};
  windowed.mode.colour = TSL_MSW_VIDEO_WINDOWED;
  const TSL_MSW_VIDEOINFO& in = info ? *info : windowed;
  v->adapter = in.adapter;
  v->userFlag = in.mode.userFlag;
  const int32_t colour = in.mode.colour;
  Direct3D9* d3d = D3d();
  auto fail = [&](const char16_t* text) {
    Warn(text);
    tslMswVideoDestroy(v);
    return nullptr;
  };
  // 3.
  if (!(in.flags & TSL_MSW_VIDEO_VALID)) return fail(u"Warning: [%s] 有効なビデオ作成情報が指定されていません");
  if (!d3d) return fail(u"Warning: [%s] 有効なDirect3D9が見つかりません");
  // 4.
  PresentParameters& p = v->params;
  if (colour == TSL_MSW_VIDEO_WINDOWED) {
    int w = 0, h = 0;
    if (window) ui::GetClientSize(window, &w, &h);
    p.backBufferWidth = uint32_t(w < 1 ? 1 : w);
    p.backBufferHeight = uint32_t(h < 1 ? 1 : h);
    p.windowed = true;
  } else {
    p.backBufferWidth = in.mode.width;
    p.backBufferHeight = in.mode.height;
    p.windowed = false;
  }
  // 5.
  p.backBufferFormat = _tslMswVideoGetRenderFormat(colour, v->adapter);
  if (p.backBufferFormat == kFmtUnknown) return fail(u"Warning: [%s] 有効なレンダリングフォーマットが見つかりません");
  // 6.
  p.backBufferCount = 1;
  p.swapEffect = kSwapEffectDiscard;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = _tslMswVideoGetDepthFormat(p.backBufferFormat, v->adapter);
  if (p.autoDepthStencilFormat == kFmtUnknown) return fail(u"Warning: [%s] 有効な深度フォーマットが見つかりません");
  p.flags = kPresentFlagDiscardDepthStencil;
  p.fullScreenRefreshRateInHz = 0;
  p.presentationInterval = (in.flags & TSL_MSW_VIDEO_NOFLIP) ? kPresentIntervalImmediate : kPresentIntervalDefault;
  // 7.
  if (d3d->GetDeviceCaps(v->adapter, kDevTypeHal, &v->caps) != kOk)
    return fail(u"Warning: [%s] デバイス性能の取得に失敗しました");
  // 8.
  if ((in.flags & TSL_MSW_VIDEO_COMPATIBLE) || !_tslMswVideoHasPixelShader(v->adapter)) v->flags |= TSL_MSW_VIDEOCTX_COMPATIBLE;
  // 9.
  v->colorTextureFormat = _tslMswVideoGetColorTextureFormat(v->adapter, p.backBufferFormat);
  if (v->colorTextureFormat == kFmtUnknown) return fail(u"Warning: [%s] 有効なアルファなしテクスチャフォーマットが見つかりません");
  v->alphaTextureFormat = _tslMswVideoGetAlphaTextureFormat(p.backBufferFormat, v->adapter);
  if (v->alphaTextureFormat == kFmtUnknown) return fail(u"Warning: [%s] 有効なアルファありテクスチャフォーマットが見つかりません");
  // 10.
  if ((in.flags & TSL_MSW_VIDEO_COMPRESS) && !(v->caps.textureCaps & kPTextureCapsSquareOnly)) {
    auto ok = [&](Format f) {
      return d3d->CheckDeviceFormat(v->adapter, kDevTypeHal, p.backBufferFormat, 0, kRTypeTexture, f) == kOk;
    };
    if (ok(kFmtDXT1)) v->flags |= TSL_MSW_VIDEOCTX_DXT1;
    if (ok(kFmtDXT5)) v->flags |= TSL_MSW_VIDEOCTX_DXT5;
  }
  // 11.
  const bool hardware = _tslMswVideoHasVertexShader(v->adapter);
  const uint32_t behaviour = hardware ? (kCreateHardwareVertexProcessing | kCreatePureDevice) : kCreateSoftwareVertexProcessing;
  void* handle = window ? ui::NativeHandle(window) : nullptr;
  PresentParameters asked = p;
  if (d3d->CreateDevice(v->adapter, kDevTypeHal, handle, behaviour, &asked, &v->device) != kOk || !v->device) {
    v->device = nullptr;
    return fail(u"Warning: [%s] デバイスの作成に失敗しました");
  }
  // 12.-14.
  if (!_tslMswVideoInitDevice(v)) return fail(u"Warning: [%s] デバイスの初期化に失敗しました");
  if (!CreateDeclarations(v)) return fail(u"Warning: [%s] 頂点宣言の作成に失敗しました");
  if (!_tslMswVideoShaderCreateDevice(v)) return fail(u"Warning: [%s] シェーダの作成に失敗しました");

  // 15. The report.
  AdapterIdentifier id{};
  d3d->GetAdapterIdentifier(v->adapter, 0, &id);
  char driver[sizeof id.driver + 1] = {}, description[sizeof id.description + 1] = {}, name[sizeof id.deviceName + 1] = {};
  std::memcpy(driver, id.driver, sizeof id.driver);
  std::memcpy(description, id.description, sizeof id.description);
  std::memcpy(name, id.deviceName, sizeof id.deviceName);
  const auto info3 = TSL_REPORT_INFORMATION;
  tslReport(info3, u"Direct3Dデバイスを作成しました。");
  tslReport(info3, u"Driver: \"%s\" \"%s\" \"%s\" (%d.%d.%d.%d)", static_cast<const char*>(driver),
            static_cast<const char*>(description), static_cast<const char*>(name), int(id.driverVersionHighPart >> 16),
            int(id.driverVersionHighPart & 0xFFFF), int(id.driverVersionLowPart >> 16), int(id.driverVersionLowPart & 0xFFFF));
  tslReport(info3, u"Render format: %ls", _tslMswVideoFormatName(p.backBufferFormat));
  tslReport(info3, u"Depth format: %ls", _tslMswVideoFormatName(p.autoDepthStencilFormat));
  tslReport(info3, u"Res: %ux%u (%ls)", p.backBufferWidth, p.backBufferHeight, p.windowed ? u"Windowed" : u"Fullscreen");
  tslReport(info3, u"Color Texture format: %ls", _tslMswVideoFormatName(v->colorTextureFormat));
  tslReport(info3, u"Alpha Texture format: %ls", _tslMswVideoFormatName(v->alphaTextureFormat));
  tslReport(info3, u"Max texture size: %ux%u", v->caps.maxTextureWidth, v->caps.maxTextureHeight);
  tslReport(info3, u"Square texture: %ls", (v->caps.textureCaps & kPTextureCapsSquareOnly) ? u"Enable" : u"Disable");
  tslReport(info3, u"Power texture: %ls", (v->caps.textureCaps & kPTextureCapsPow2) ? u"Enable" : u"Disable");
  tslReport(info3, u"Texture compress: DXT1(%ls) DXT5(%ls)", (v->flags & TSL_MSW_VIDEOCTX_DXT1) ? u"Enable" : u"Disable",
            (v->flags & TSL_MSW_VIDEOCTX_DXT5) ? u"Enable" : u"Disable");
  tslReport(info3, u"Video memory: %u bytes", v->device->GetAvailableTextureMem());
  tslReport(info3, u"Flip: %ls", p.presentationInterval == kPresentIntervalImmediate ? u"Immidiate" : u"Default");
  tslReport(info3, u"Vertex Shader: %ls", hardware ? u"Hardware" : u"Software");
  tslReport(info3, u"Pixel Shader: %ls", _tslMswVideoHasPixelShader(v->adapter) ? u"Enable" : u"Disable");
  tslReport(info3, u"Compatible: %ls", (v->flags & TSL_MSW_VIDEOCTX_COMPATIBLE) ? u"Enable" : u"Disable");
  return v;
}

bool _tslMswVideoInitDevice(TSL_MSW_VIDEO* v) {
  if (v->device->EvictManagedResources() != kOk) return false;
  _tslMswVideoStateApply(&v->state, v->device);
  return _tslMswVideoAcquireSurfaces(v) && _tslMswVideoTextureOnReset(v) && _tslMswVideoSetDefaultTarget(v);
}

void _tslMswVideoReleaseSurfaces(TSL_MSW_VIDEO* v) {
  v->boundTarget = nullptr;
  v->boundDepth = nullptr;
  ReleaseSurface(v->backBuffer);
  ReleaseSurface(v->autoDepth);
  for (TSL_LINK* l = v->renderTargets.head.next; l != &v->renderTargets.head; l = l->next)
    ReleaseSurface(static_cast<TSL_MSW_VIDEOTARGET*>(tslListNode(&v->renderTargets, l))->depth);
}

bool _tslMswVideoAcquireSurfaces(TSL_MSW_VIDEO* v) {
  _tslMswVideoReleaseSurfaces(v);
  if (v->device->GetRenderTarget(0, &v->backBuffer) != kOk) return false;
  if (v->device->GetDepthStencilSurface(&v->autoDepth) != kOk) return false;
  for (TSL_LINK* l = v->renderTargets.head.next; l != &v->renderTargets.head; l = l->next) {
    auto* t = static_cast<TSL_MSW_VIDEOTARGET*>(tslListNode(&v->renderTargets, l));
    if (v->device->CreateDepthStencilSurface(t->width, t->height, v->params.autoDepthStencilFormat, 0, 0, true, &t->depth,
                                             nullptr) != kOk)
      return false;
  }
  return true;
}

bool _tslMswVideoSetDefaultTarget(TSL_MSW_VIDEO* v) {
  if (v->backBuffer != v->boundTarget) {
    if (v->device->SetRenderTarget(0, v->backBuffer) != kOk) return false;
    v->boundTarget = v->backBuffer;
    const Viewport vp{0, 0, v->params.backBufferWidth, v->params.backBufferHeight, 0.0f, 1.0f};
    if (v->device->SetViewport(&vp) != kOk) return false;
  }
  if (v->autoDepth != v->boundDepth) {
    if (v->device->SetDepthStencilSurface(v->autoDepth) != kOk) return false;
    v->boundDepth = v->autoDepth;
  }
  return true;
}

bool _tslMswVideoTextureOnReset(TSL_MSW_VIDEO* v) {
  for (TSL_LINK* l = v->textures.head.next; l != &v->textures.head; l = l->next) {
    auto* t = static_cast<TSL_MSW_VIDEOTEXTURE*>(tslListNode(&v->textures, l));
    if (t->kind != TSL_MSW_VIDEOTEXTURE_RENDERTARGET || !t->textures || t->textures[0]) continue;
    t->flags |= 1;
    if (v->device->CreateTexture(t->width, t->height, 1, kUsageRenderTarget, v->params.backBufferFormat, kPoolDefault,
                                 &t->textures[0], nullptr) != kOk) {
      t->textures[0] = nullptr;
      tslReport(TSL_REPORT_DEBUG, u"Debug: [%s] can't restore", "_tslMswVideoTextureOnReset");
      return false;
    }
  }
  return true;
}

bool _tslMswVideoShaderCreateDevice(TSL_MSW_VIDEO* v) {
  if (v->device->CreateVertexShader(kTslMswVideoVertexShader, kTslMswVideoVertexShaderWords * 4ull, &v->vertexShader) != kOk)
    return false;
  if (D3DXGetShaderConstantTable(kTslMswVideoVertexShader, kTslMswVideoVertexShaderWords * 4ull, &v->vertexConstants) != kOk)
    return false;
  if (v->device->CreatePixelShader(kTslMswVideoPixelShader, kTslMswVideoPixelShaderWords * 4ull, &v->pixelShader) != kOk)
    return false;
  return D3DXGetShaderConstantTable(kTslMswVideoPixelShader, kTslMswVideoPixelShaderWords * 4ull, &v->pixelConstants) == kOk;
}

void _tslMswVideoShaderDestroyDevice(TSL_MSW_VIDEO* v) {
  while (v->shaderObjects.count != 0) {
    tslReport(TSL_REPORT_DEBUG, u"Debug: [%s] force destroy", "_tslMswVideoShaderDestroyDevice");
    void* o = tslListGetFirst(&v->shaderObjects);
    tslListRemove(&v->shaderObjects, tslListLink(&v->shaderObjects, o));
    std::free(o);
  }
  tslListClear(&v->shaderObjects);
  if (v->pixelConstants) v->pixelConstants->Release();
  v->pixelConstants = nullptr;
  if (v->pixelShader) v->pixelShader->Release();
  v->pixelShader = nullptr;
  if (v->vertexConstants) v->vertexConstants->Release();
  v->vertexConstants = nullptr;
  if (v->vertexShader) v->vertexShader->Release();
  v->vertexShader = nullptr;
}

void _tslMswVideoBufcacheDestroyAll(TSL_MSW_VIDEO* v) {
  static const char16_t* const kTexts[TSL_MSW_VIDEO_CACHES] = {
      u"Debug: [%s] force destroy vertex coord", u"Debug: [%s] force destroy vertex blend",
      u"Debug: [%s] force destroy vertex color", u"Debug: [%s] force destroy vertex texcoord",
      u"Debug: [%s] force destroy index"};
  for (int c = 0; c < TSL_MSW_VIDEO_CACHES; ++c) {
    while (v->caches[c].count != 0) {
      tslReport(TSL_REPORT_DEBUG, kTexts[c], "_tslMswVideoBufcacheDestroyAll");
      tslListRemove(&v->caches[c], v->caches[c].head.next);
    }
  }
  for (TSL_LIST& l : v->caches) tslListClear(&l);
}

namespace {

// Drops every reference of each remaining record of a list, reporting each; the last reference
// takes the record out of the list.
template <typename Record>
void ForceDestroy(TSL_LIST* list, const char* function, const char16_t* noName) {
  while (list->count != 0) {
    auto* r = static_cast<Record*>(tslListGetFirst(list));
    const bool last = r->references.count <= 1;
    const char16_t* name = r->name ? r->name : noName;
    tslReport(TSL_REPORT_DEBUG, u"Debug: [%s] force destroy(%ls)", function, name);
    if (r->references.count != 0) tslListRemove(&r->references, r->references.head.next);
    if (last) tslListRemove(list, tslListLink(list, r));
  }
}

}  // namespace

void _tslMswVideoWipeDestroyAll(TSL_MSW_VIDEO* v) {
  ForceDestroy<TSL_MSW_VIDEOWIPE>(&v->wipes, "_tslMswVideoWipeDestroyAll", u"no name");
  tslHashDestroy(&v->wipeNames);
  tslListClear(&v->wipes);
}

void _tslMswVideoTextureDestroyAll(TSL_MSW_VIDEO* v) {
  ForceDestroy<TSL_MSW_VIDEOTEXTURE>(&v->textures, "_tslMswVideoTextureDestroyAll", u"no name");
  tslHashDestroy(&v->textureNames);
  tslListClear(&v->textures);
}

void _tslMswVideoFontDestroyAll(TSL_MSW_VIDEO* v) {
  while (v->fonts.count != 0) {
    tslReport(TSL_REPORT_DEBUG, u"Debug: [%s] force destroy", "_tslMswVideoFontDestroyAll");
    auto* f = static_cast<TSL_MSW_VIDEOFONT*>(tslListGetFirst(&v->fonts));
    std::free(f->buffer);
    f->buffer = nullptr;
    f->object = nullptr;  // the GDI object and the memory context have no stand-in to delete
    f->dc = nullptr;
    tslListRemove(&v->fonts, tslListLink(&v->fonts, f));
  }
  tslListClear(&v->fonts);
}

void tslMswVideoDestroy(TSL_MSW_VIDEO* v) {
  if (!v) return;
  _tslMswVideoShaderDestroyDevice(v);
  _tslMswVideoBufcacheDestroyAll(v);
  _tslMswVideoWipeDestroyAll(v);
  _tslMswVideoTextureDestroyAll(v);
  _tslMswVideoFontDestroyAll(v);
  _tslMswVideoStateClearLists(&v->state);
  _tslMswVideoReleaseSurfaces(v);
  tslListClear(&v->renderTargets);
  for (VertexDeclaration*& d : v->declarations) {
    if (d) d->Release();
    d = nullptr;
  }
  if (v->device) v->device->Release();
  v->device = nullptr;
  std::free(v);
}

// ---- Records placed for tests -------------------------------------------------------------------

namespace {

template <typename Record>
Record* FromPool(int pool) {
  if (!PoolsReady()) return nullptr;
  auto* r = static_cast<Record*>(tslPoolAlloc(&g_pools[pool]));
  if (r) std::memset(r, 0, sizeof(Record));
  return r;
}

void AddReferences(TSL_LIST* refs, void* target, uint32_t n) {
  tslListInit(refs, offsetof(TSL_MSW_VIDEOREF, link), RefRemoved, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    auto* ref = static_cast<TSL_MSW_VIDEOREF*>(tslCheckAlloc(std::calloc(1, sizeof(TSL_MSW_VIDEOREF))));
    if (!ref) return;
    ref->target = target;
    tslListAppend(refs, ref);
  }
}

}  // namespace

TSL_MSW_VIDEOTEXTURE* _tslMswVideoPlaceTexture(TSL_MSW_VIDEO* v, const char16_t* name, uint32_t kind, uint32_t width,
                                               uint32_t height, uint32_t count, uint32_t levels, uint32_t references) {
  auto* t = FromPool<TSL_MSW_VIDEOTEXTURE>(kPoolTexture);
  if (!t) return nullptr;
  t->video = v;
  t->name = CopyName(name);
  t->kind = kind;
  t->count = count;
  t->levels = levels;
  t->width = width;
  t->height = height;
  if (count * levels != 0)
    t->textures = static_cast<Texture**>(tslCheckAlloc(std::calloc(size_t(count) * levels, sizeof(Texture*))));
  AddReferences(&t->references, t, references);
  if (t->name) tslHashInsert(&v->textureNames, t->name, t);
  tslListAppend(&v->textures, t);
  return t;
}

TSL_MSW_VIDEOWIPE* _tslMswVideoPlaceWipe(TSL_MSW_VIDEO* v, const char16_t* name, uint32_t references) {
  auto* w = FromPool<TSL_MSW_VIDEOWIPE>(kPoolWipe);
  if (!w) return nullptr;
  w->video = v;
  w->name = CopyName(name);
  w->buffer = std::malloc(16);
  AddReferences(&w->references, w, references);
  if (w->name) tslHashInsert(&v->wipeNames, w->name, w);
  tslListAppend(&v->wipes, w);
  return w;
}

TSL_MSW_VIDEOBUFFER* _tslMswVideoPlaceBuffer(TSL_MSW_VIDEO* v, int cache, void* buffer) {
  if (cache < 0 || cache >= TSL_MSW_VIDEO_CACHES) return nullptr;
  auto* b = FromPool<TSL_MSW_VIDEOBUFFER>(kPoolCache + cache);
  if (!b) return nullptr;
  b->buffer = buffer;
  tslListAppend(&v->caches[cache], b);
  return b;
}

TSL_MSW_VIDEOFONT* _tslMswVideoPlaceFont(TSL_MSW_VIDEO* v) {
  auto* f = tslCheckAlloc(static_cast<TSL_MSW_VIDEOFONT*>(std::calloc(1, sizeof(TSL_MSW_VIDEOFONT))));
  if (!f) return nullptr;
  f->buffer = std::malloc(16);
  tslListAppend(&v->fonts, f);
  return f;
}

TSL_MSW_VIDEOTARGET* _tslMswVideoPlaceTarget(TSL_MSW_VIDEO* v, uint32_t width, uint32_t height) {
  auto* t = tslCheckAlloc(static_cast<TSL_MSW_VIDEOTARGET*>(std::calloc(1, sizeof(TSL_MSW_VIDEOTARGET))));
  if (!t) return nullptr;
  t->width = width;
  t->height = height;
  tslListAppend(&v->renderTargets, t);
  return t;
}

TSL_MSW_VIDEOSHADEROBJECT* _tslMswVideoPlaceShaderObject(TSL_MSW_VIDEO* v) {
  auto* o = tslCheckAlloc(static_cast<TSL_MSW_VIDEOSHADEROBJECT*>(std::calloc(1, sizeof(TSL_MSW_VIDEOSHADEROBJECT))));
  if (o) tslListAppend(&v->shaderObjects, o);
  return o;
}
