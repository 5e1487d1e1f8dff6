// The game's texture functions over the renderer's loading.
#include "app/system/texture_load.h"

#include <cstring>
#include <string>

#include "framework/tsl_path.h"
#include "platform/sys/codepage.h"

void textureNameOf(const char16_t* name, char out[128]) {
  out[0] = 0;
  if (!name) return;
  size_t used = 0;
  for (const char16_t* p = name; *p && used < 127; ++p) {
    char bytes[4];
    const int n = sys::WideCharToMultiByte932(p, 1, bytes, sizeof bytes);
    if (n <= 0 || used + static_cast<size_t>(n) > 127) break;
    std::memcpy(out + used, bytes, static_cast<size_t>(n));
    used += static_cast<size_t>(n);
  }
  out[used] = 0;
}

void loadTexture(const TextureLoader& renderer, zutl::rcptr<L3DTexture>& out, const char16_t* name, uint8_t flag) {
  char bytes[128];
  textureNameOf(name, bytes);
  out = zutl::rcptr<L3DTexture>();
  if (renderer) renderer(out, bytes, flag);
}

void loadTextureAt(const char16_t* directory, const TextureLoader& renderer, zutl::rcptr<L3DTexture>& out,
                   const char16_t* file, uint8_t flag) {
  char16_t path[128];
  tslPathResolve(directory, path, 128, file ? file : u"");
  loadTexture(renderer, out, path, flag);
}
