// The "dgt" container's reader.
#include "base/dmf.h"
#include "base/lerr.h"
#include "gfx3d/texture/l3d_texture.h"
#include "gfx3d/texture/l3d_texture_texts.h"

using namespace l3dtext;

namespace {

uint32_t Le32(const unsigned char* b) {
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

}  // namespace

bool l3dGetTextureData(zutl::DFile& source, zutl::DFile& entry, uint32_t* side, bool* alpha, bool compressed) {
  // 1. A file whose table does not read is no container.
  entry.Close();
  source.Seek(0, zutl::DFile::kSeekBegin);
  zutl::DMFile dmf;
  if (!dmf.Open(source)) return false;
  // 2.
  if (!dmf.OpenMember(entry, "spec")) lerrFatal(kTextDataFormat, source.GetName());
  // 3. and 4. Plain reads; a short one names the container.
  unsigned char b[4];
  if (entry.Read(4, b) != 4) lerrFatal(kTextFileRead, source.GetName());
  const uint32_t tag = Le32(b);
  if (tag == L3D_DGT_TAG_DTCC)
    *alpha = false;
  else if (tag == L3D_DGT_TAG_DTCA)
    *alpha = true;
  else
    lerrFatal(kTextDataFormat, source.GetName());
  if (entry.Read(4, b) != 4) lerrFatal(kTextFileRead, source.GetName());
  *side = Le32(b);
  // 5. No fallback between the two data entries.
  entry.Close();
  if (!dmf.OpenMember(entry, compressed ? "compress" : "raw")) lerrFatal(kTextDataFormat, source.GetName());
  return true;
}
