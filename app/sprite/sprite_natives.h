// The sprite natives: images, fonts, renderers and rects as scripts see them. Objects cross as
// handles (see sprite.h); a handle that is stale, of another kind or not issued by the sprite
// table is a script error naming the argument's stack index.
#pragma once

#include "app/script/native_binding.h"
#include "app/script/script_object.h"
#include "app/sprite/sprite.h"

// The 55 natives that do not create images, fonts or renderers, in their order.
void registerSpriteNatives(const ScriptObject& table);

// The object behind the handle at a stack index, or the script error.
SpriteImage* spriteImageArg(const void* handle, SQInteger index);
SpriteFont* spriteFontArg(const void* handle, SQInteger index);
SpriteRenderer* spriteRendererArg(const void* handle, SQInteger index);
SpriteRect* spriteRectArg(const void* handle, SQInteger index);

// ---- Creators -------------------------------------------------------------------------------------
//
// Written once over the manager and the image directory that a registrar supplies: Source has
// static `SpriteManager* manager(HSQUIRRELVM)` and `const char16_t* directory(HSQUIRRELVM)`.

namespace spritenative {

void* createImage(SpriteManager* m, const char16_t* directory, const SQChar* file);
void* createDynamicImage(SpriteManager* m, int32_t width, int32_t height);
void* createFont(SpriteManager* m, int32_t size);
void* createRenderer(SpriteManager* m, int32_t width, int32_t height, int32_t levels);

template <class Source>
void* spriteCreateImage(HSQUIRRELVM v, const SQChar* file) {
  return createImage(Source::manager(v), Source::directory(v), file);
}
template <class Source>
void* spriteCreateDynamicImage(HSQUIRRELVM v, int32_t width, int32_t height) {
  return createDynamicImage(Source::manager(v), width, height);
}
template <class Source>
void* spriteCreateFont(HSQUIRRELVM v, int32_t size) {
  return createFont(Source::manager(v), size);
}
template <class Source>
void* spriteCreateRenderer(HSQUIRRELVM v, int32_t width, int32_t height, int32_t levels) {
  return createRenderer(Source::manager(v), width, height, levels);
}

}  // namespace spritenative

// spriteCreateImage from the source's directory.
template <class Source>
void registerSpriteImageCreator(const ScriptObject& table) {
  registerNative(table, u"spriteCreateImage", &spritenative::spriteCreateImage<Source>);
}
// spriteCreateDynamicImage, spriteCreateFont and spriteCreateRenderer.
template <class Source>
void registerSpriteCreators(const ScriptObject& table) {
  registerNative(table, u"spriteCreateDynamicImage", &spritenative::spriteCreateDynamicImage<Source>);
  registerNative(table, u"spriteCreateFont", &spritenative::spriteCreateFont<Source>);
  registerNative(table, u"spriteCreateRenderer", &spritenative::spriteCreateRenderer<Source>);
}
