// The sprite natives over the sprite layer.
#include "app/sprite/sprite_natives.h"

#include <algorithm>

#include "app/sprite/glyph_font.h"

namespace {

const char16_t kInvalidHandle[] = u"[%ls] Script Error: invalid sprite handle(%d)";

template <class T>
T* argOf(const void* handle, SpriteKind kind, SQInteger index) {
  void* o = spriteHandleFind(handle, kind);
  if (!o) scriptFatalIndex(kInvalidHandle, index);
  return static_cast<T*>(o);
}

// Argument k of a native is at stack index k + 1.
constexpr SQInteger kArg1 = 2, kArg2 = 3, kArg3 = 4;

ScriptObject sizeTable(HSQUIRRELVM v, int32_t w, int32_t h) {
  ScriptObject t = scriptNewTable(v);
  scriptSetSlotInteger(t, u"width", w);
  scriptSetSlotInteger(t, u"height", h);
  return t;
}
ScriptObject posTable(HSQUIRRELVM v, int32_t x, int32_t y) {
  ScriptObject t = scriptNewTable(v);
  scriptSetSlotInteger(t, u"x", x);
  scriptSetSlotInteger(t, u"y", y);
  return t;
}
ScriptObject rectTable(HSQUIRRELVM v, int32_t x, int32_t y, int32_t w, int32_t h) {
  ScriptObject t = posTable(v, x, y);
  scriptSetSlotInteger(t, u"width", w);
  scriptSetSlotInteger(t, u"height", h);
  return t;
}

SpriteRect* rectArg(void* r) { return spriteRectArg(r, kArg1); }
void stalePos(SpriteRect* r) { r->flags |= SPRITE_RECT_POS_STALE; }
void staleMap(SpriteRect* r) { r->flags |= SPRITE_RECT_UV_STALE; }
void setBit(SpriteRect* r, uint32_t bit, bool on) { r->flags = on ? (r->flags | bit) : (r->flags & ~bit); }

// The destroy natives ignore a handle whose object has gone already.
bool gone(const void* handle) { return spriteHandleIsStale(handle); }

// ---- Images, fonts, renderers ----

void spriteDestroyImage(HSQUIRRELVM, void* image) {
  if (gone(image)) return;
  spriteImageArg(image, kArg1)->destroy();
}
ScriptObject spriteGetImageSize(HSQUIRRELVM v, void* image) {
  SpriteImage* i = spriteImageArg(image, kArg1);
  return sizeTable(v, static_cast<int32_t>(i->width), static_cast<int32_t>(i->height));
}
ScriptObject spriteDrawImageText(HSQUIRRELVM v, void* image, void* font, const SQChar* text) {
  SpriteImage* i = spriteImageArg(image, kArg1);
  SpriteFont* f = spriteFontArg(font, kArg2);
  int32_t w = 0, h = 0;
  i->drawText(f->font, text, &w, &h);
  return sizeTable(v, w, h);
}
void spriteDestroyFont(HSQUIRRELVM, void* font) {
  if (gone(font)) return;
  spriteFontArg(font, kArg1)->destroy();
}
void spriteDestroyRenderer(HSQUIRRELVM, void* renderer) {
  if (gone(renderer)) return;
  spriteRendererArg(renderer, kArg1)->destroy();
}
ScriptObject spriteGetRendererSize(HSQUIRRELVM v, void* renderer) {
  SpriteRenderer* r = spriteRendererArg(renderer, kArg1);
  return sizeTable(v, r->width, r->height);
}

// ---- Rects ----

void* spriteCreateRect(HSQUIRRELVM, void* renderer, void* image, ScriptObject keys) {
  SpriteRenderer* r = spriteRendererArg(renderer, kArg1);
  SpriteImage* img = spriteImageArg(image, kArg2);
  int32_t level = 0, mapX = 0, mapY = 0, mapW = static_cast<int32_t>(img->width), mapH = static_cast<int32_t>(img->height);
  int32_t pivotX = 0, pivotY = 0, drawX = 0, drawY = 0, drawW = 0, drawH = 0;
  bool hasW = false, hasH = false;
  float rotation = 0.0f;
  uint32_t blend = 0;
  auto base = [&](const char16_t* key) -> SpriteRect* {
    if (!scriptHasSlot(keys, key)) return nullptr;
    return spriteRectArg(scriptGetSlotUserPointer(keys, key), kArg3);
  };
  auto integer = [&](const char16_t* key, int32_t* out) {
    if (!scriptHasSlot(keys, key)) return false;
    *out = scriptGetSlotInteger(keys, key);
    return true;
  };
  if (SpriteRect* b = base(u"base")) {
    level = b->level, mapX = b->mapX, mapY = b->mapY, mapW = b->mapWidth, mapH = b->mapHeight;
    pivotX = b->pivotX, pivotY = b->pivotY, drawX = b->drawX, drawY = b->drawY;
    drawW = b->drawWidth, drawH = b->drawHeight, rotation = b->drawRotation, blend = b->blend;
    hasW = hasH = true;
  }
  if (SpriteRect* b = base(u"baseLevel")) level = b->level;
  if (SpriteRect* b = base(u"baseMap")) mapX = b->mapX, mapY = b->mapY, mapW = b->mapWidth, mapH = b->mapHeight;
  if (SpriteRect* b = base(u"basePivot")) pivotX = b->pivotX, pivotY = b->pivotY;
  if (SpriteRect* b = base(u"baseDraw")) {
    drawX = b->drawX, drawY = b->drawY, drawW = b->drawWidth, drawH = b->drawHeight, rotation = b->drawRotation;
    hasW = hasH = true;
  }
  if (SpriteRect* b = base(u"baseBlend")) blend = b->blend;
  integer(u"level", &level);
  integer(u"mapX", &mapX);
  integer(u"mapY", &mapY);
  integer(u"mapWidth", &mapW);
  integer(u"mapHeight", &mapH);
  integer(u"pivotX", &pivotX);
  integer(u"pivotY", &pivotY);
  integer(u"drawX", &drawX);
  integer(u"drawY", &drawY);
  if (integer(u"drawWidth", &drawW)) hasW = true;
  if (integer(u"drawHeight", &drawH)) hasH = true;
  if (scriptHasSlot(keys, u"drawRotation")) rotation = scriptGetSlotFloat(keys, u"drawRotation") * 0.017453292f;
  int32_t b = 0;
  if (integer(u"blend", &b)) blend = static_cast<uint32_t>(b);
  if (!hasW) drawW = mapW;
  if (!hasH) drawH = mapH;
  SpriteRect* q = r->createRect(img, level);
  q->mapX = mapX, q->mapY = mapY, q->mapWidth = mapW, q->mapHeight = mapH;
  q->pivotX = pivotX, q->pivotY = pivotY;
  q->drawX = drawX, q->drawY = drawY, q->drawWidth = drawW, q->drawHeight = drawH;
  q->drawRotation = rotation;
  q->blend = blend;
  return spriteHandleOf(SpriteKind::kRect, q, &q->handle);
}

void spriteDestroyRect(HSQUIRRELVM, void* rect) {
  if (gone(rect)) return;
  SpriteRect* q = rectArg(rect);
  if (q->renderer) q->renderer->destroyRect(q);
}
int32_t spriteGetRectLevel(HSQUIRRELVM, void* rect) { return rectArg(rect)->level; }
void spriteSetRectLevel(HSQUIRRELVM, void* rect, int32_t level) { rectArg(rect)->setLevel(std::max(0, level)); }
void spriteSetRectEnable(HSQUIRRELVM, void* rect, bool on) { setBit(rectArg(rect), SPRITE_RECT_ENABLE, on); }

int32_t spriteGetRectPivotX(HSQUIRRELVM, void* rect) { return rectArg(rect)->pivotX; }
void spriteSetRectPivotX(HSQUIRRELVM, void* rect, int32_t x) {
  SpriteRect* q = rectArg(rect);
  q->pivotX = x;
  stalePos(q);
}
int32_t spriteGetRectPivotY(HSQUIRRELVM, void* rect) { return rectArg(rect)->pivotY; }
void spriteSetRectPivotY(HSQUIRRELVM, void* rect, int32_t y) {
  SpriteRect* q = rectArg(rect);
  q->pivotY = y;
  stalePos(q);
}
ScriptObject spriteGetRectPivotPos(HSQUIRRELVM v, void* rect) {
  SpriteRect* q = rectArg(rect);
  return posTable(v, q->pivotX, q->pivotY);
}
void spriteSetRectPivotPos(HSQUIRRELVM, void* rect, int32_t x, int32_t y) {
  SpriteRect* q = rectArg(rect);
  q->pivotX = x, q->pivotY = y;
  stalePos(q);
}
void spriteSetRectDrawReverseX(HSQUIRRELVM, void* rect, bool on) {
  SpriteRect* q = rectArg(rect);
  setBit(q, SPRITE_RECT_DRAW_MIRROR_X, on);
  stalePos(q);
}
void spriteSetRectDrawReverseY(HSQUIRRELVM, void* rect, bool on) {
  SpriteRect* q = rectArg(rect);
  setBit(q, SPRITE_RECT_DRAW_MIRROR_Y, on);
  stalePos(q);
}
int32_t spriteGetRectDrawX(HSQUIRRELVM, void* rect) { return rectArg(rect)->drawX; }
void spriteSetRectDrawX(HSQUIRRELVM, void* rect, int32_t x) {
  SpriteRect* q = rectArg(rect);
  q->drawX = x;
  stalePos(q);
}
int32_t spriteGetRectDrawY(HSQUIRRELVM, void* rect) { return rectArg(rect)->drawY; }
void spriteSetRectDrawY(HSQUIRRELVM, void* rect, int32_t y) {
  SpriteRect* q = rectArg(rect);
  q->drawY = y;
  stalePos(q);
}
ScriptObject spriteGetRectDrawPos(HSQUIRRELVM v, void* rect) {
  SpriteRect* q = rectArg(rect);
  return posTable(v, q->drawX, q->drawY);
}
void spriteSetRectDrawPos(HSQUIRRELVM, void* rect, int32_t x, int32_t y) {
  SpriteRect* q = rectArg(rect);
  q->drawX = x, q->drawY = y;
  stalePos(q);
}
int32_t spriteGetRectDrawWidth(HSQUIRRELVM, void* rect) { return rectArg(rect)->drawWidth; }
void spriteSetRectDrawWidth(HSQUIRRELVM, void* rect, int32_t w) {
  SpriteRect* q = rectArg(rect);
  q->drawWidth = w;
  stalePos(q);
}
int32_t spriteGetRectDrawHeight(HSQUIRRELVM, void* rect) { return rectArg(rect)->drawHeight; }
void spriteSetRectDrawHeight(HSQUIRRELVM, void* rect, int32_t h) {
  SpriteRect* q = rectArg(rect);
  q->drawHeight = h;
  stalePos(q);
}
ScriptObject spriteGetRectDrawSize(HSQUIRRELVM v, void* rect) {
  SpriteRect* q = rectArg(rect);
  return sizeTable(v, q->drawWidth, q->drawHeight);
}
void spriteSetRectDrawSize(HSQUIRRELVM, void* rect, int32_t w, int32_t h) {
  SpriteRect* q = rectArg(rect);
  q->drawWidth = w, q->drawHeight = h;
  stalePos(q);
}
ScriptObject spriteGetRectDrawPosSize(HSQUIRRELVM v, void* rect) {
  SpriteRect* q = rectArg(rect);
  return rectTable(v, q->drawX, q->drawY, q->drawWidth, q->drawHeight);
}
void spriteSetRectDrawPosSize(HSQUIRRELVM, void* rect, int32_t x, int32_t y, int32_t w, int32_t h) {
  SpriteRect* q = rectArg(rect);
  q->drawX = x, q->drawY = y, q->drawWidth = w, q->drawHeight = h;
  stalePos(q);
}
float spriteGetRectDrawRotation(HSQUIRRELVM, void* rect) { return rectArg(rect)->drawRotation * 57.29578f; }
void spriteSetRectDrawRotation(HSQUIRRELVM, void* rect, float degrees) {
  SpriteRect* q = rectArg(rect);
  q->drawRotation = degrees * 0.017453292f;
  stalePos(q);
}
void spriteSetRectMapReverseX(HSQUIRRELVM, void* rect, bool on) {
  SpriteRect* q = rectArg(rect);
  setBit(q, SPRITE_RECT_MAP_MIRROR_X, on);
  staleMap(q);
}
void spriteSetRectMapReverseY(HSQUIRRELVM, void* rect, bool on) {
  SpriteRect* q = rectArg(rect);
  setBit(q, SPRITE_RECT_MAP_MIRROR_Y, on);
  staleMap(q);
}
int32_t spriteGetRectMapX(HSQUIRRELVM, void* rect) { return rectArg(rect)->mapX; }
void spriteSetRectMapX(HSQUIRRELVM, void* rect, int32_t x) {
  SpriteRect* q = rectArg(rect);
  q->mapX = x;
  staleMap(q);
}
int32_t spriteGetRectMapY(HSQUIRRELVM, void* rect) { return rectArg(rect)->mapY; }
void spriteSetRectMapY(HSQUIRRELVM, void* rect, int32_t y) {
  SpriteRect* q = rectArg(rect);
  q->mapY = y;
  staleMap(q);
}
ScriptObject spriteGetRectMapPos(HSQUIRRELVM v, void* rect) {
  SpriteRect* q = rectArg(rect);
  return posTable(v, q->mapX, q->mapY);
}
void spriteSetRectMapPos(HSQUIRRELVM, void* rect, int32_t x, int32_t y) {
  SpriteRect* q = rectArg(rect);
  q->mapX = x, q->mapY = y;
  staleMap(q);
}
int32_t spriteGetRectMapWidth(HSQUIRRELVM, void* rect) { return rectArg(rect)->mapWidth; }
void spriteSetRectMapWidth(HSQUIRRELVM, void* rect, int32_t w) {
  SpriteRect* q = rectArg(rect);
  q->mapWidth = w;
  staleMap(q);
}
int32_t spriteGetRectMapHeight(HSQUIRRELVM, void* rect) { return rectArg(rect)->mapHeight; }
void spriteSetRectMapHeight(HSQUIRRELVM, void* rect, int32_t h) {
  SpriteRect* q = rectArg(rect);
  q->mapHeight = h;
  staleMap(q);
}
ScriptObject spriteGetRectMapSize(HSQUIRRELVM v, void* rect) {
  SpriteRect* q = rectArg(rect);
  return sizeTable(v, q->mapWidth, q->mapHeight);
}
void spriteSetRectMapSize(HSQUIRRELVM, void* rect, int32_t w, int32_t h) {
  SpriteRect* q = rectArg(rect);
  q->mapWidth = w, q->mapHeight = h;
  staleMap(q);
}
ScriptObject spriteGetRectMapPosSize(HSQUIRRELVM v, void* rect) {
  SpriteRect* q = rectArg(rect);
  return rectTable(v, q->mapX, q->mapY, q->mapWidth, q->mapHeight);
}
void spriteSetRectMapPosSize(HSQUIRRELVM, void* rect, int32_t x, int32_t y, int32_t w, int32_t h) {
  SpriteRect* q = rectArg(rect);
  q->mapX = x, q->mapY = y, q->mapWidth = w, q->mapHeight = h;
  staleMap(q);
}
void spriteSetRectColor(HSQUIRRELVM, void* rect, float r, float g, float b) { rectArg(rect)->setColor(r, g, b); }
void spriteSetRectAlpha(HSQUIRRELVM, void* rect, float a) { rectArg(rect)->setAlpha(a); }
int32_t spriteGetRectBlend(HSQUIRRELVM, void* rect) { return static_cast<int32_t>(rectArg(rect)->blend); }
void spriteSetRectBlend(HSQUIRRELVM, void* rect, int32_t blend) { rectArg(rect)->blend = static_cast<uint32_t>(blend); }

}  // namespace

SpriteImage* spriteImageArg(const void* h, SQInteger index) { return argOf<SpriteImage>(h, SpriteKind::kImage, index); }
SpriteFont* spriteFontArg(const void* h, SQInteger index) { return argOf<SpriteFont>(h, SpriteKind::kFont, index); }
SpriteRenderer* spriteRendererArg(const void* h, SQInteger index) {
  return argOf<SpriteRenderer>(h, SpriteKind::kRenderer, index);
}
SpriteRect* spriteRectArg(const void* h, SQInteger index) {
  SpriteRect* q = argOf<SpriteRect>(h, SpriteKind::kRect, index);
  return q;
}

namespace spritenative {

void* createImage(SpriteManager* m, const char16_t* directory, const SQChar* file) {
  SpriteImage* i = m->createImage(directory ? directory : u"", file);
  return spriteHandleOf(SpriteKind::kImage, i, &i->handle);
}
void* createDynamicImage(SpriteManager* m, int32_t width, int32_t height) {
  SpriteImage* i = m->createDynamicImage(static_cast<uint32_t>(std::max(0, width)), static_cast<uint32_t>(std::max(0, height)));
  return spriteHandleOf(SpriteKind::kImage, i, &i->handle);
}
void* createFont(SpriteManager* m, int32_t size) {
  SpriteFont* f = m->createFont(size);
  return f ? spriteHandleOf(SpriteKind::kFont, f, &f->handle) : nullptr;
}
void* createRenderer(SpriteManager* m, int32_t width, int32_t height, int32_t levels) {
  SpriteRenderer* r = m->createRenderer(width, height, levels);
  return spriteHandleOf(SpriteKind::kRenderer, r, &r->handle);
}

}  // namespace spritenative

void registerSpriteNatives(const ScriptObject& t) {
  registerNative(t, u"spriteDestroyImage", &spriteDestroyImage);
  registerNative(t, u"spriteGetImageSize", &spriteGetImageSize);
  registerNative(t, u"spriteDrawImageText", &spriteDrawImageText);
  registerNative(t, u"spriteDestroyFont", &spriteDestroyFont);
  registerNative(t, u"spriteDestroyRenderer", &spriteDestroyRenderer);
  registerNative(t, u"spriteGetRendererSize", &spriteGetRendererSize);
  registerNative(t, u"spriteCreateRect", &spriteCreateRect);
  registerNative(t, u"spriteDestroyRect", &spriteDestroyRect);
  registerNative(t, u"spriteGetRectLevel", &spriteGetRectLevel);
  registerNative(t, u"spriteSetRectLevel", &spriteSetRectLevel);
  registerNative(t, u"spriteSetRectEnable", &spriteSetRectEnable);
  registerNative(t, u"spriteGetRectPivotX", &spriteGetRectPivotX);
  registerNative(t, u"spriteSetRectPivotX", &spriteSetRectPivotX);
  registerNative(t, u"spriteGetRectPivotY", &spriteGetRectPivotY);
  registerNative(t, u"spriteSetRectPivotY", &spriteSetRectPivotY);
  registerNative(t, u"spriteGetRectPivotPos", &spriteGetRectPivotPos);
  registerNative(t, u"spriteSetRectPivotPos", &spriteSetRectPivotPos);
  registerNative(t, u"spriteSetRectDrawReverseX", &spriteSetRectDrawReverseX);
  registerNative(t, u"spriteSetRectDrawReverseY", &spriteSetRectDrawReverseY);
  registerNative(t, u"spriteGetRectDrawX", &spriteGetRectDrawX);
  registerNative(t, u"spriteSetRectDrawX", &spriteSetRectDrawX);
  registerNative(t, u"spriteGetRectDrawY", &spriteGetRectDrawY);
  registerNative(t, u"spriteSetRectDrawY", &spriteSetRectDrawY);
  registerNative(t, u"spriteGetRectDrawPos", &spriteGetRectDrawPos);
  registerNative(t, u"spriteSetRectDrawPos", &spriteSetRectDrawPos);
  registerNative(t, u"spriteGetRectDrawWidth", &spriteGetRectDrawWidth);
  registerNative(t, u"spriteSetRectDrawWidth", &spriteSetRectDrawWidth);
  registerNative(t, u"spriteGetRectDrawHeight", &spriteGetRectDrawHeight);
  registerNative(t, u"spriteSetRectDrawHeight", &spriteSetRectDrawHeight);
  registerNative(t, u"spriteGetRectDrawSize", &spriteGetRectDrawSize);
  registerNative(t, u"spriteSetRectDrawSize", &spriteSetRectDrawSize);
  registerNative(t, u"spriteGetRectDrawPosSize", &spriteGetRectDrawPosSize);
  registerNative(t, u"spriteSetRectDrawPosSize", &spriteSetRectDrawPosSize);
  registerNative(t, u"spriteGetRectDrawRotation", &spriteGetRectDrawRotation);
  registerNative(t, u"spriteSetRectDrawRotation", &spriteSetRectDrawRotation);
  registerNative(t, u"spriteSetRectMapReverseX", &spriteSetRectMapReverseX);
  registerNative(t, u"spriteSetRectMapReverseY", &spriteSetRectMapReverseY);
  registerNative(t, u"spriteGetRectMapX", &spriteGetRectMapX);
  registerNative(t, u"spriteSetRectMapX", &spriteSetRectMapX);
  registerNative(t, u"spriteGetRectMapY", &spriteGetRectMapY);
  registerNative(t, u"spriteSetRectMapY", &spriteSetRectMapY);
  registerNative(t, u"spriteGetRectMapPos", &spriteGetRectMapPos);
  registerNative(t, u"spriteSetRectMapPos", &spriteSetRectMapPos);
  registerNative(t, u"spriteGetRectMapWidth", &spriteGetRectMapWidth);
  registerNative(t, u"spriteSetRectMapWidth", &spriteSetRectMapWidth);
  registerNative(t, u"spriteGetRectMapHeight", &spriteGetRectMapHeight);
  registerNative(t, u"spriteSetRectMapHeight", &spriteSetRectMapHeight);
  registerNative(t, u"spriteGetRectMapSize", &spriteGetRectMapSize);
  registerNative(t, u"spriteSetRectMapSize", &spriteSetRectMapSize);
  registerNative(t, u"spriteGetRectMapPosSize", &spriteGetRectMapPosSize);
  registerNative(t, u"spriteSetRectMapPosSize", &spriteSetRectMapPosSize);
  registerNative(t, u"spriteSetRectColor", &spriteSetRectColor);
  registerNative(t, u"spriteSetRectAlpha", &spriteSetRectAlpha);
  registerNative(t, u"spriteGetRectBlend", &spriteGetRectBlend);
  registerNative(t, u"spriteSetRectBlend", &spriteSetRectBlend);
}
