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

// One group of a rect's fields behind the natives: a position and a size (the pivot has no size).
// A read gives a field or a table of them; a write marks what it changes as stale (the corners
// for the pivot and the draw fields, the texture coordinates for the map fields).
using RectField = int32_t SpriteRect::*;

template <RectField X, RectField Y, RectField W, RectField H, void (*Stale)(SpriteRect*)>
struct RectFields {
  static int32_t getX(HSQUIRRELVM, void* rect) { return rectArg(rect)->*X; }
  static int32_t getY(HSQUIRRELVM, void* rect) { return rectArg(rect)->*Y; }
  static int32_t getWidth(HSQUIRRELVM, void* rect) { return rectArg(rect)->*W; }
  static int32_t getHeight(HSQUIRRELVM, void* rect) { return rectArg(rect)->*H; }
  static void setX(HSQUIRRELVM, void* rect, int32_t x) { set(rect, [=](SpriteRect* q) { q->*X = x; }); }
  static void setY(HSQUIRRELVM, void* rect, int32_t y) { set(rect, [=](SpriteRect* q) { q->*Y = y; }); }
  static void setWidth(HSQUIRRELVM, void* rect, int32_t w) { set(rect, [=](SpriteRect* q) { q->*W = w; }); }
  static void setHeight(HSQUIRRELVM, void* rect, int32_t h) { set(rect, [=](SpriteRect* q) { q->*H = h; }); }
  static ScriptObject getPos(HSQUIRRELVM v, void* rect) {
    SpriteRect* q = rectArg(rect);
    return posTable(v, q->*X, q->*Y);
  }
  static void setPos(HSQUIRRELVM, void* rect, int32_t x, int32_t y) {
    set(rect, [=](SpriteRect* q) { q->*X = x, q->*Y = y; });
  }
  static ScriptObject getSize(HSQUIRRELVM v, void* rect) {
    SpriteRect* q = rectArg(rect);
    return sizeTable(v, q->*W, q->*H);
  }
  static void setSize(HSQUIRRELVM, void* rect, int32_t w, int32_t h) {
    set(rect, [=](SpriteRect* q) { q->*W = w, q->*H = h; });
  }
  static ScriptObject getPosSize(HSQUIRRELVM v, void* rect) {
    SpriteRect* q = rectArg(rect);
    return rectTable(v, q->*X, q->*Y, q->*W, q->*H);
  }
  static void setPosSize(HSQUIRRELVM, void* rect, int32_t x, int32_t y, int32_t w, int32_t h) {
    set(rect, [=](SpriteRect* q) { q->*X = x, q->*Y = y, q->*W = w, q->*H = h; });
  }
  template <uint32_t Bit>
  static void setReverse(HSQUIRRELVM, void* rect, bool on) {
    set(rect, [=](SpriteRect* q) { setBit(q, Bit, on); });
  }

 private:
  template <class Write>
  static void set(void* rect, Write write) {
    SpriteRect* q = rectArg(rect);
    write(q);
    Stale(q);
  }
};

using Pivot = RectFields<&SpriteRect::pivotX, &SpriteRect::pivotY, nullptr, nullptr, stalePos>;
using Draw =
    RectFields<&SpriteRect::drawX, &SpriteRect::drawY, &SpriteRect::drawWidth, &SpriteRect::drawHeight, stalePos>;
using Map = RectFields<&SpriteRect::mapX, &SpriteRect::mapY, &SpriteRect::mapWidth, &SpriteRect::mapHeight, staleMap>;

float spriteGetRectDrawRotation(HSQUIRRELVM, void* rect) { return rectArg(rect)->drawRotation * 57.29578f; }
void spriteSetRectDrawRotation(HSQUIRRELVM, void* rect, float degrees) {
  SpriteRect* q = rectArg(rect);
  q->drawRotation = degrees * 0.017453292f;
  stalePos(q);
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
  registerNative(t, u"spriteGetRectPivotX", &Pivot::getX);
  registerNative(t, u"spriteSetRectPivotX", &Pivot::setX);
  registerNative(t, u"spriteGetRectPivotY", &Pivot::getY);
  registerNative(t, u"spriteSetRectPivotY", &Pivot::setY);
  registerNative(t, u"spriteGetRectPivotPos", &Pivot::getPos);
  registerNative(t, u"spriteSetRectPivotPos", &Pivot::setPos);
  registerNative(t, u"spriteSetRectDrawReverseX", &Draw::setReverse<SPRITE_RECT_DRAW_MIRROR_X>);
  registerNative(t, u"spriteSetRectDrawReverseY", &Draw::setReverse<SPRITE_RECT_DRAW_MIRROR_Y>);
  registerNative(t, u"spriteGetRectDrawX", &Draw::getX);
  registerNative(t, u"spriteSetRectDrawX", &Draw::setX);
  registerNative(t, u"spriteGetRectDrawY", &Draw::getY);
  registerNative(t, u"spriteSetRectDrawY", &Draw::setY);
  registerNative(t, u"spriteGetRectDrawPos", &Draw::getPos);
  registerNative(t, u"spriteSetRectDrawPos", &Draw::setPos);
  registerNative(t, u"spriteGetRectDrawWidth", &Draw::getWidth);
  registerNative(t, u"spriteSetRectDrawWidth", &Draw::setWidth);
  registerNative(t, u"spriteGetRectDrawHeight", &Draw::getHeight);
  registerNative(t, u"spriteSetRectDrawHeight", &Draw::setHeight);
  registerNative(t, u"spriteGetRectDrawSize", &Draw::getSize);
  registerNative(t, u"spriteSetRectDrawSize", &Draw::setSize);
  registerNative(t, u"spriteGetRectDrawPosSize", &Draw::getPosSize);
  registerNative(t, u"spriteSetRectDrawPosSize", &Draw::setPosSize);
  registerNative(t, u"spriteGetRectDrawRotation", &spriteGetRectDrawRotation);
  registerNative(t, u"spriteSetRectDrawRotation", &spriteSetRectDrawRotation);
  registerNative(t, u"spriteSetRectMapReverseX", &Map::setReverse<SPRITE_RECT_MAP_MIRROR_X>);
  registerNative(t, u"spriteSetRectMapReverseY", &Map::setReverse<SPRITE_RECT_MAP_MIRROR_Y>);
  registerNative(t, u"spriteGetRectMapX", &Map::getX);
  registerNative(t, u"spriteSetRectMapX", &Map::setX);
  registerNative(t, u"spriteGetRectMapY", &Map::getY);
  registerNative(t, u"spriteSetRectMapY", &Map::setY);
  registerNative(t, u"spriteGetRectMapPos", &Map::getPos);
  registerNative(t, u"spriteSetRectMapPos", &Map::setPos);
  registerNative(t, u"spriteGetRectMapWidth", &Map::getWidth);
  registerNative(t, u"spriteSetRectMapWidth", &Map::setWidth);
  registerNative(t, u"spriteGetRectMapHeight", &Map::getHeight);
  registerNative(t, u"spriteSetRectMapHeight", &Map::setHeight);
  registerNative(t, u"spriteGetRectMapSize", &Map::getSize);
  registerNative(t, u"spriteSetRectMapSize", &Map::setSize);
  registerNative(t, u"spriteGetRectMapPosSize", &Map::getPosSize);
  registerNative(t, u"spriteSetRectMapPosSize", &Map::setPosSize);
  registerNative(t, u"spriteSetRectColor", &spriteSetRectColor);
  registerNative(t, u"spriteSetRectAlpha", &spriteSetRectAlpha);
  registerNative(t, u"spriteGetRectBlend", &spriteGetRectBlend);
  registerNative(t, u"spriteSetRectBlend", &spriteSetRectBlend);
}
