// How the OpenGL backend stores each Direct3D format: the GL internal format of a texture and the
// format and type that upload the texels as Direct3D lays them out in memory (no conversion on
// the processor), the colour and depth formats of the back buffer, and the decoder that turns
// DXT blocks into A8R8G8B8 texels where the GL has no S3TC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_device.h"

namespace d3d9 {

struct GlTexFormat {
  Format format;
  unsigned internalFormat;  // GL internal format
  unsigned glFormat, glType;  // upload of uncompressed texels; 0 for compressed ones
  uint32_t bytesPerTexel;     // uncompressed formats
  uint32_t blockBytes;        // DXT: bytes per 4x4 block; 0 otherwise
  bool alphaOne;              // X formats: the texture reads alpha 1 whatever the memory holds
};

// The storage of a texture format. DXT formats map to S3TC when s3tc is true; without it they map
// to A8R8G8B8 storage that DecodeDxt fills. Null for a format the backend cannot store.
const GlTexFormat* GlTextureFormat(Format format, bool s3tc);

// Bytes of one level of w x h texels (DXT: whole 4x4 blocks) and of one row (DXT: a row of blocks).
uint64_t LevelBytes(Format format, uint32_t w, uint32_t h);
uint64_t RowPitch(Format format, uint32_t w);

// Decodes the DXT1, DXT3 or DXT5 blocks of a w x h level into A8R8G8B8 texels (rows of w, top
// first). DXT1 blocks whose first colour is not above the second keep index 3 transparent black.
void DecodeDxt(Format format, const uint8_t* blocks, uint32_t w, uint32_t h, uint32_t* out);

// Back-buffer storage: a colour render buffer for A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5,
// A1R5G5B5 and A2R10G10B10; a depth (-stencil) one for D24S8, D24X8 and D16. 0 when unknown.
unsigned GlColorTargetFormat(Format format);
unsigned GlDepthTargetFormat(Format format);

}  // namespace d3d9
