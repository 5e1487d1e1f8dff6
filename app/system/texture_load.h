// The game's texture functions: a UTF-16 name turned into the code page 932 name of a file of the
// unnamed pack, and a file name resolved against a directory first. The battle's stage and the
// sprites load their textures through them.
#pragma once

#include <cstdint>
#include <functional>

#include "base/rcptr.h"
#include "gfx3d/device/l3d_device.h"

// The renderer's LoadTexture in the unnamed pack: out, name (code page 932), mip flag.
using TextureLoader = std::function<void(zutl::rcptr<L3DTexture>& out, const char* name, uint8_t flag)>;

// The name in at most 127 bytes of code page 932 (a double-byte character that does not fit
// whole is left out), loaded through the renderer.
void loadTexture(const TextureLoader& renderer, zutl::rcptr<L3DTexture>& out, const char16_t* name, uint8_t flag);
// The file name resolved against the directory in at most 127 characters, then loadTexture.
void loadTextureAt(const char16_t* directory, const TextureLoader& renderer, zutl::rcptr<L3DTexture>& out,
                   const char16_t* file, uint8_t flag);

// The name loadTexture passes on: code page 932, cut to fit 128 bytes with the terminator.
void textureNameOf(const char16_t* name, char out[128]);
