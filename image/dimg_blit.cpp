// The copy, colour-only, alpha-only and constant-alpha blits: one dispatch table each, built from
// the generic frame.
#include "image/dimg_blit.h"

#include "image/dimg_blit_template.h"

void DImageCopyBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                   uint32_t sh, uint8_t param, uint8_t reserved) {
  DimgDispatch<DimgOpCopy>(dst, src, dw, dh, sw, sh, param, reserved);
}

void DImageColorBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                    uint32_t sh, uint8_t param, uint8_t reserved) {
  DimgDispatch<DimgOpColor>(dst, src, dw, dh, sw, sh, param, reserved);
}

void DImageAlphaBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                    uint32_t sh, uint8_t param, uint8_t reserved) {
  DimgDispatch<DimgOpAlpha>(dst, src, dw, dh, sw, sh, param, reserved);
}

void DImageColorSetAlphaBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh,
                            uint32_t sw, uint32_t sh, uint8_t param, uint8_t reserved) {
  DimgDispatch<DimgOpColorSetAlpha>(dst, src, dw, dh, sw, sh, param, reserved);
}
