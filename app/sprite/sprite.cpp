// The sprite layer: manager, images, renderers with their level chains and rect pools, and the
// batched draw.
#include "app/sprite/sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/sprite/glyph_font.h"
#include "app/system/texture_load.h"
#include "image/dimage_kind.h"
#include "platform/d3d9/d3dx9_math.h"

// ---- Manager ------------------------------------------------------------------------------------

void SpriteManager::init(SpriteSystem* system) {
  release();
  system_ = system;
  vertices_ = std::make_unique<L3D_RENDERER_VERTEX[]>(SPRITE_BATCH_VERTICES);
  indices_ = std::make_unique<uint16_t[]>(SPRITE_BATCH_INDICES);
  vertexCount_ = indexCount_ = 0;
  batchTexture_ = nullptr;
  blend_ = 0;
}

void SpriteManager::release() {
  if (!system_) return;
  vertices_.reset();
  indices_.reset();
  while (!renderers_.empty()) renderers_.back()->destroy();
  while (!fonts_.empty()) fonts_.back()->destroy();
  while (!images_.empty()) images_.back()->destroy();
  system_ = nullptr;
}

SpriteImage* SpriteManager::_makeImage(SpriteTexture texture, uint8_t kind) {
  auto* image = new SpriteImage;
  image->manager = this;
  image->kind = kind;
  if (L3DTexture* t = texture.Get()) {
    const uint32_t scale = kind == 0 && system_ ? system_->resourceScale : 1;
    image->width = t->width * scale;
    image->height = t->height * scale;
  }
  image->texture = std::move(texture);
  images_.push_back(image);
  return image;
}

SpriteImage* SpriteManager::createImage(const char16_t* directory, const char16_t* file) {
  SpriteTexture texture;
  // One level, so that the image draws 1:1 and stays lockable.
  if (system_) loadTextureAt(directory, system_->loadTexture, texture, file, 0);
  return _makeImage(std::move(texture), 0);
}

SpriteImage* SpriteManager::createDynamicImage(uint32_t width, uint32_t height) {
  SpriteTexture texture;
  if (system_ && system_->createAlphaTexture) system_->createAlphaTexture(texture, width, height);
  return _makeImage(std::move(texture), 1);
}

SpriteFont* SpriteManager::createFont(int32_t size) {
  const bool is32 = !(system_ && system_->device && system_->device->alphaKind == A4R4G4B4);
  GlyphFont* glyphs = fontCreate(size, is32 ? 1 : 0);
  if (!glyphs) return nullptr;
  auto* font = new SpriteFont;
  font->manager = this;
  font->font = glyphs;
  fonts_.push_back(font);
  return font;
}

SpriteRenderer* SpriteManager::createRenderer(int32_t width, int32_t height, int32_t levelCount) {
  auto* r = new SpriteRenderer;
  r->manager = this;
  r->width = width;
  r->height = height;
  // New rects start at level 0, so a renderer has at least that one.
  r->levelCount = static_cast<uint32_t>(std::max(1, levelCount));
  r->levels = std::make_unique<SpriteLevel[]>(r->levelCount);
  r->firstLevel = -1;
  const float sw = system_ && system_->screenWidth ? static_cast<float>(system_->screenWidth) : 1.0f;
  const float sh = system_ && system_->screenHeight ? static_cast<float>(system_->screenHeight) : 1.0f;
  r->offsetX = static_cast<float>(width) / sw * 0.5f;
  r->offsetY = static_cast<float>(height) / sh * 0.5f;
  renderers_.push_back(r);
  return r;
}

void SpriteManager::_removeImage(SpriteImage* image) {
  images_.erase(std::remove(images_.begin(), images_.end(), image), images_.end());
}
void SpriteManager::_removeFont(SpriteFont* font) {
  fonts_.erase(std::remove(fonts_.begin(), fonts_.end(), font), fonts_.end());
}
void SpriteManager::_removeRenderer(SpriteRenderer* renderer) {
  renderers_.erase(std::remove(renderers_.begin(), renderers_.end(), renderer), renderers_.end());
}

namespace {

struct BlendRow {
  uint32_t src, dest;
  bool alphaTest;
};
const BlendRow kBlends[4] = {
    {d3d9::kBlendSrcAlpha, d3d9::kBlendInvSrcAlpha, true},
    {d3d9::kBlendSrcAlpha, d3d9::kBlendOne, true},
    {d3d9::kBlendOne, d3d9::kBlendInvSrcAlpha, false},
    {d3d9::kBlendDestColor, d3d9::kBlendZero, false},
};

void setBlendStates(L3DDevice* dev, uint32_t blend) {
  if (blend >= 4) return;
  const BlendRow& row = kBlends[blend];
  dev->SetStateRender(d3d9::kRsSrcBlend, row.src);
  dev->SetStateRender(d3d9::kRsDestBlend, row.dest);
  dev->SetStateRender(d3d9::kRsAlphaTestEnable, row.alphaTest ? 1 : 0);
  if (row.alphaTest) {
    dev->SetStateRender(d3d9::kRsAlphaFunc, d3d9::kCmpGreater);
    dev->SetStateRender(d3d9::kRsAlphaRef, 0);
  }
}

LMat toLMat(const d3d9::D3DXMATRIX& m) {
  LMat out;
  std::memcpy(out.m, m.m, sizeof out.m);
  return out;
}

}  // namespace

void SpriteManager::setBlend(uint32_t blend) {
  if (blend == blend_) return;
  blend_ = blend;
  if (system_ && system_->device) setBlendStates(system_->device, blend);
}

void SpriteManager::draw() {
  if (!system_ || !system_->device) return;
  L3DDevice* dev = system_->device;
  dev->ResetStates();
  dev->SetStateRender(d3d9::kRsZEnable, 0);
  dev->SetStateTexStage(0, d3d9::kTssAlphaOp, d3d9::kTopModulate);
  dev->SetStateRender(d3d9::kRsAlphaBlendEnable, 1);
  blend_ = 0;
  setBlendStates(dev, 0);
  for (SpriteRenderer* r : renderers_) r->draw();
}

bool SpriteManager::_batchWants(SpriteRect* rect) const {
  const L3DTexture* tex = rect->image ? rect->image->texture.Get() : nullptr;
  if ((tex != batchTexture_ || rect->blend != blend_) && vertexCount_ > 0) return true;
  return vertexCount_ + 4 >= SPRITE_BATCH_VERTICES || indexCount_ + 6 >= SPRITE_BATCH_INDICES;
}

void SpriteManager::_addQuad(SpriteRect* rect) {
  if (_batchWants(rect)) _flush();
  rect->update();
  batchTexture_ = rect->image ? rect->image->texture.Get() : nullptr;
  const uint32_t v = vertexCount_;
  std::memcpy(&vertices_[v], rect->corners, sizeof rect->corners);
  const uint16_t q[6] = {uint16_t(v), uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 2), uint16_t(v + 1),
                         uint16_t(v + 3)};
  std::memcpy(&indices_[indexCount_], q, sizeof q);
  setBlend(rect->blend);
  vertexCount_ += 4;
  indexCount_ += 6;
}

void SpriteManager::_flush() {
  if (vertexCount_ == 0 || !system_ || !system_->device) return;
  L3DDevice* dev = system_->device;
  dev->SetStateTexture(0, batchTexture_ ? batchTexture_->texture : nullptr);
  dev->FlushStates();
  if (dev->device)
    dev->device->DrawIndexedPrimitiveUP(d3d9::kPtTriangleList, 0, vertexCount_, indexCount_ / 3, indices_.get(),
                                        d3d9::kFmtIndex16, vertices_.get(), sizeof(L3D_RENDERER_VERTEX));
  // A draw from memory unbinds the stream and the index buffer.
  dev->boundStream = nullptr;
  dev->boundIndices = nullptr;
  vertexCount_ = indexCount_ = 0;
  batchTexture_ = nullptr;
}

// ---- Images and fonts -----------------------------------------------------------------------------

void spriteImageUnref(SpriteImage* image) {
  if (!image || image->rectRefs == 0) return;
  if (--image->rectRefs == 0 && !image->manager) delete image;
}

void SpriteImage::destroy() {
  if (!manager) return;
  spriteHandleRevoke(&handle);
  manager->_removeImage(this);
  manager = nullptr;
  if (rectRefs == 0) delete this;
}

void SpriteFont::destroy() {
  if (!manager) return;
  spriteHandleRevoke(&handle);
  fontDestroy(font);
  font = nullptr;
  manager->_removeFont(this);
  delete this;
}

// ---- Renderers and rects ------------------------------------------------------------------------

int32_t SpriteRenderer::clampLevel(int32_t level) const {
  return std::clamp(level, 0, static_cast<int32_t>(levelCount) - 1);
}

SpriteRect* SpriteRenderer::createRect(SpriteImage* image, int32_t level) {
  if (used_ == table_.size()) {
    blocks_.push_back(std::make_unique<SpriteRect[]>(SPRITE_POOL_BLOCK));
    SpriteRect* block = blocks_.back().get();
    for (uint32_t i = 0; i < SPRITE_POOL_BLOCK; ++i) table_.push_back(&block[i]);
  }
  SpriteRect* rect = table_[used_];
  *rect = SpriteRect{};
  rect->poolIndex = used_++;
  rect->renderer = this;
  rect->image = image;
  if (image) ++image->rectRefs;
  rect->flags = SPRITE_RECT_NEW;
  for (L3D_RENDERER_VERTEX& c : rect->corners) c.colour = 0xFFFFFFFFu;
  rect->level = -1;
  rect->setLevel(0);
  if (level != 0) rect->setLevel(level);
  return rect;
}

namespace {

void leaveLevel(SpriteRenderer* r, SpriteRect* rect) {
  if (rect->level < 0) return;
  SpriteLevel& l = r->levels[rect->level];
  if (l.head == rect && l.tail == rect) {
    if (l.prev >= 0)
      r->levels[l.prev].next = l.next;
    else
      r->firstLevel = l.next;
    if (l.next >= 0) r->levels[l.next].prev = l.prev;
    l.prev = l.next = -1;
  }
  if (rect->levelPrev)
    rect->levelPrev->levelNext = rect->levelNext;
  else
    l.head = rect->levelNext;
  if (rect->levelNext)
    rect->levelNext->levelPrev = rect->levelPrev;
  else
    l.tail = rect->levelPrev;
  rect->levelPrev = rect->levelNext = nullptr;
  rect->level = -1;
}

}  // namespace

void SpriteRenderer::destroyRect(SpriteRect* rect) {
  if (!rect || rect->renderer != this) return;
  leaveLevel(this, rect);
  spriteHandleRevoke(&rect->handle);
  rect->renderer = nullptr;
  SpriteImage* image = rect->image;
  rect->image = nullptr;
  // The freed record changes places with the last one in use.
  const uint32_t i = rect->poolIndex, last = used_ - 1;
  std::swap(table_[i], table_[last]);
  table_[i]->poolIndex = i;
  table_[last]->poolIndex = last;
  --used_;
  spriteImageUnref(image);
}

void SpriteRenderer::destroy() {
  spriteHandleRevoke(&handle);
  while (used_ > 0) destroyRect(table_[used_ - 1]);
  levels.reset();
  levelCount = 0;
  firstLevel = -1;
  if (manager) manager->_removeRenderer(this);
  manager = nullptr;
  delete this;
}

void SpriteRect::setLevel(int32_t newLevel) {
  SpriteRenderer* r = renderer;
  if (!r) return;
  newLevel = r->clampLevel(newLevel);
  leaveLevel(r, this);
  level = newLevel;
  SpriteLevel& l = r->levels[newLevel];
  if (!l.head) {
    int32_t lower = newLevel - 1;
    while (lower >= 0 && !r->levels[lower].head) --lower;
    if (lower >= 0) {
      l.prev = lower;
      l.next = r->levels[lower].next;
      if (l.next >= 0) r->levels[l.next].prev = newLevel;
      r->levels[lower].next = newLevel;
    } else {
      int32_t higher = newLevel + 1;
      const int32_t count = static_cast<int32_t>(r->levelCount);
      while (higher < count && !r->levels[higher].head) ++higher;
      l.prev = -1;
      l.next = higher < count ? higher : -1;
      if (l.next >= 0) r->levels[l.next].prev = newLevel;
      r->firstLevel = newLevel;
    }
  }
  levelPrev = l.tail;
  levelNext = nullptr;
  if (l.tail)
    l.tail->levelNext = this;
  else
    l.head = this;
  l.tail = this;
}

namespace {

// One axis of a rect on the screen: from its draw position less the pivot or, mirrored, measured
// from the far edge of the screen (size `screen`).
void screenSpan(float screen, float pivot, float pos, float size, bool mirror, float* lo, float* hi) {
  if (mirror) {
    *lo = screen + pivot - size - pos;
    *hi = screen + pivot - pos;
  } else {
    *lo = pos - pivot;
    *hi = pos - pivot + size;
  }
}

}  // namespace

void SpriteRect::setColor(float r, float g, float b) {
  const uint32_t rgb = (static_cast<uint32_t>(floatToByte(r)) << 16) | (static_cast<uint32_t>(floatToByte(g)) << 8) |
                       static_cast<uint32_t>(floatToByte(b));
  for (L3D_RENDERER_VERTEX& c : corners) c.colour = (c.colour & 0xFF000000u) | rgb;
}

void SpriteRect::setAlpha(float a) {
  const uint32_t top = static_cast<uint32_t>(floatToByte(a)) << 24;
  for (L3D_RENDERER_VERTEX& c : corners) c.colour = (c.colour & 0x00FFFFFFu) | top;
}

void SpriteRect::update() {
  if (flags & SPRITE_RECT_POS_STALE) {
    const float W = static_cast<float>(renderer ? renderer->width : 0);
    const float H = static_cast<float>(renderer ? renderer->height : 0);
    const float pX = static_cast<float>(pivotX), pY = static_cast<float>(pivotY);
    const float dX = static_cast<float>(drawX), dY = static_cast<float>(drawY);
    const float dW = static_cast<float>(drawWidth), dH = static_cast<float>(drawHeight);
    const bool mx = flags & SPRITE_RECT_DRAW_MIRROR_X, my = flags & SPRITE_RECT_DRAW_MIRROR_Y;
    float left, right, top, bottom;
    screenSpan(W, pX, dX, dW, mx, &left, &right);
    screenSpan(H, pY, dY, dH, my, &top, &bottom);
    const float oX = renderer ? renderer->offsetX : 0.0f, oY = renderer ? renderer->offsetY : 0.0f;
    left -= oX;
    right -= oX;
    top -= oY;
    bottom -= oY;
    const float xs[4] = {left, left, right, right}, ys[4] = {top, bottom, top, bottom};
    const float cx = mx ? right - pX : left + pX, cy = my ? bottom - pY : top + pY;
    const float cr = drawRotation != 0.0f ? std::cos(drawRotation) : 1.0f;
    const float sr = drawRotation != 0.0f ? std::sin(drawRotation) : 0.0f;
    for (int i = 0; i < 4; ++i) {
      float x = xs[i], y = ys[i];
      if (drawRotation != 0.0f) {
        const float dx = x - cx, dy = y - cy;
        x = cx + dx * cr + dy * sr;
        y = cy - dx * sr + dy * cr;
      }
      corners[i].x = x;
      corners[i].y = y;
      corners[i].z = 0.0f;
    }
  }
  if (flags & SPRITE_RECT_UV_STALE) {
    const float rw = 1.0f / static_cast<float>(image ? image->width : 1);
    const float rh = 1.0f / static_cast<float>(image ? image->height : 1);
    float uL = static_cast<float>(mapX) * rw, uR = static_cast<float>(mapX + mapWidth) * rw;
    float vT = static_cast<float>(mapY) * rh, vB = static_cast<float>(mapY + mapHeight) * rh;
    if (flags & SPRITE_RECT_MAP_MIRROR_X) std::swap(uL, uR);
    if (flags & SPRITE_RECT_MAP_MIRROR_Y) std::swap(vT, vB);
    corners[0].u = uL, corners[0].v = vT;
    corners[1].u = uL, corners[1].v = vB;
    corners[2].u = uR, corners[2].v = vT;
    corners[3].u = uR, corners[3].v = vB;
  }
  flags &= ~(SPRITE_RECT_POS_STALE | SPRITE_RECT_UV_STALE);
}

void SpriteRenderer::draw() {
  if (!manager || !manager->system()) return;
  SpriteSystem* sys = manager->system();
  d3d9::D3DXMATRIX proj, identity;
  d3d9::D3DXMatrixOrthoOffCenterRH(&proj, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, -1.0f,
                                   1.0f);
  d3d9::D3DXMatrixIdentity(&identity);
  if (sys->beginNoLightDraw) sys->beginNoLightDraw(toLMat(identity), toLMat(identity), toLMat(proj));
  for (int32_t l = firstLevel; l >= 0; l = levels[l].next)
    for (SpriteRect* rect = levels[l].head; rect; rect = rect->levelNext)
      if (rect->flags & SPRITE_RECT_ENABLE) manager->_addQuad(rect);
  manager->_flush();
}

// ---- Text images ----------------------------------------------------------------------------------

namespace {

// The image's texture locked at its full size, with the pixel layout glyphs are written in; no
// bits for a texture that is missing, cannot be locked or has a layout glyphs are not written in.
struct LockedImage {
  L3DTexture* texture = nullptr;
  uint8_t* bits = nullptr;
  int32_t pitch = 0;
  GlyphPixels px{4, 24, 0.0f};
  bool writable = false;

  explicit LockedImage(SpriteImage* image) {
    texture = image->texture.Get();
    if (!texture) return;
    const uint32_t kind = texture->imageKind;
    if (kind == RGBA32 || kind == BGRA32)
      px = GlyphPixels::of32(true);
    else if (kind == A4R4G4B4)
      px = GlyphPixels::of32(false);
    else
      return;
    SpriteSystem* sys = image->manager ? image->manager->system() : nullptr;
    if (!sys || !sys->lockTexture) return;
    bits = sys->lockTexture(texture, &pitch);
    writable = bits != nullptr;
  }
  ~LockedImage() {
    if (bits && texture->texture) texture->texture->UnlockRect(0);
  }
};

}  // namespace

void SpriteImage::clear() {
  LockedImage lock(this);
  if (!lock.writable) return;
  for (uint32_t y = 0; y < lock.texture->height; ++y) {
    uint8_t* row = lock.bits + static_cast<ptrdiff_t>(y) * lock.pitch;
    if (lock.px.bytes == 4) {
      for (uint32_t x = 0; x < lock.texture->width; ++x) {
        const uint32_t white = 0x00FFFFFFu;
        std::memcpy(row + x * 4, &white, 4);
      }
    } else {
      for (uint32_t x = 0; x < lock.texture->width; ++x) {
        const uint16_t white = 0x0FFF;
        std::memcpy(row + x * 2, &white, 2);
      }
    }
  }
}

void SpriteImage::drawText(GlyphFont* font, const char16_t* text, int32_t* outWidth, int32_t* outHeight) {
  clear();
  int32_t width = 0, height = 0;
  {
    LockedImage lock(this);
    const int32_t texW = lock.texture ? static_cast<int32_t>(lock.texture->width) : 0;
    const int32_t texH = lock.texture ? static_cast<int32_t>(lock.texture->height) : 0;
    int32_t widthLeft = texW, heightLeft = texH;
    int32_t penX = 0, lineY = 0, lineWidth = 0;
    for (const char16_t* p = text ? text : u""; *p; ++p) {
      const char16_t c = *p;
      if (c == 13) continue;
      if (c == 10) {
        width = std::max(width, lineWidth);
        height += font->lineHeight;
        widthLeft = texW;
        penX = 0;
        const int32_t down = std::min(font->lineHeight, heightLeft);
        lineY += down;
        heightLeft -= down;
        lineWidth = 0;
        continue;
      }
      int32_t advance;
      if (c == 0x20 || c == 0x3000) {
        advance = fontGetSpaceSize(font) * (c == 0x3000 ? 2 : 1);
      } else {
        uint8_t* pen = lock.writable ? lock.bits + static_cast<ptrdiff_t>(lineY) * lock.pitch +
                                           static_cast<ptrdiff_t>(penX) * lock.px.bytes
                                     : nullptr;
        advance = fontRenderAt(font, pen, penX, lineY, widthLeft, heightLeft, lock.pitch, c, lock.px);
      }
      lineWidth += advance;
      const int32_t step = std::max(0, std::min(advance, widthLeft));
      widthLeft -= step;
      penX += step;
    }
    width = std::max(width, lineWidth);
    height += font->lineHeight;
  }
  if (outWidth) *outWidth = width;
  if (outHeight) *outHeight = height;
}

// ---- Script handles -------------------------------------------------------------------------------

namespace {

struct HandleEntry {
  SpriteKind kind = SpriteKind::kNone;
  uint32_t generation = 1;
  void* object = nullptr;
};
std::vector<HandleEntry> g_handles;
std::vector<uint32_t> g_freeSlots;
uint32_t g_live = 0;

// Slot s (from 1) and generation g as one word: g in the high half.
uint64_t encode(uint32_t slot, uint32_t generation) { return (uint64_t(generation) << 32) | slot; }

}  // namespace

void* spriteHandleOf(SpriteKind kind, void* object, uint32_t* slot) {
  if (!object) return nullptr;
  if (*slot == 0) {
    uint32_t s;
    if (!g_freeSlots.empty()) {
      s = g_freeSlots.back();
      g_freeSlots.pop_back();
    } else {
      g_handles.emplace_back();
      s = static_cast<uint32_t>(g_handles.size());
    }
    HandleEntry& e = g_handles[s - 1];
    e.kind = kind;
    e.object = object;
    *slot = s;
    ++g_live;
  }
  return reinterpret_cast<void*>(static_cast<uintptr_t>(encode(*slot, g_handles[*slot - 1].generation)));
}

void spriteHandleRevoke(uint32_t* slot) {
  if (*slot == 0 || *slot > g_handles.size()) return;
  HandleEntry& e = g_handles[*slot - 1];
  e.kind = SpriteKind::kNone;
  e.object = nullptr;
  ++e.generation;
  g_freeSlots.push_back(*slot);
  *slot = 0;
  --g_live;
}

void* spriteHandleFind(const void* handle, SpriteKind kind) {
  const uint64_t h = reinterpret_cast<uintptr_t>(handle);
  const uint32_t slot = static_cast<uint32_t>(h), generation = static_cast<uint32_t>(h >> 32);
  if (slot == 0 || slot > g_handles.size()) return nullptr;
  const HandleEntry& e = g_handles[slot - 1];
  if (e.generation != generation || e.kind != kind) return nullptr;
  return e.object;
}

bool spriteHandleIsStale(const void* handle) {
  const uint64_t h = reinterpret_cast<uintptr_t>(handle);
  const uint32_t slot = static_cast<uint32_t>(h), generation = static_cast<uint32_t>(h >> 32);
  if (slot == 0 || slot > g_handles.size()) return false;
  return generation != 0 && generation < g_handles[slot - 1].generation;
}

uint32_t spriteHandleCount() { return g_live; }
