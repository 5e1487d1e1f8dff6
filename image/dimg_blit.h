// Blits between two images of any of the eight formats.
//
// Each operation draws the source rectangle of sw × sh pixels from (0, 0) onto the destination
// rectangle of dw × dh pixels from (0, 0), converting between the formats, scaling by nearest
// neighbour when the sizes differ, and clipping both rectangles to their images with their ratio
// kept. An unknown format on either image makes the call do nothing, without locking either.
// param is the alpha of DImageColorSetAlphaBlt and is read by no other operation; reserved is
// read by none.
#pragma once

#include <cstdint>

#include "image/dimage.h"

// Colour and alpha; a source without alpha gives alpha 255.
void DImageCopyBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                   uint32_t sh, uint8_t param = 0, uint8_t reserved = 0);
// The colour channels; the destination's alpha keeps its value.
void DImageColorBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                    uint32_t sh, uint8_t param = 0, uint8_t reserved = 0);
// The destination's alpha takes the source's green; every colour bit of the destination stays,
// and a destination without alpha is not written at all.
void DImageAlphaBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                    uint32_t sh, uint8_t param = 0, uint8_t reserved = 0);
// The colour channels, and param as the alpha of every written pixel.
void DImageColorSetAlphaBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh,
                            uint32_t sw, uint32_t sh, uint8_t param = 0, uint8_t reserved = 0);

// As copy at equal sizes; other sizes are resampled in two passes (rows, then columns).
void DImageStretchBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                      uint32_t sh, uint8_t param = 0, uint8_t reserved = 0);
// As copy at equal sizes; a destination of half the source is averaged by alpha-weighted 2 × 2
// blocks (pairs for a line one pixel high or wide), any other size is resampled.
void DImageMipBlt(zutl::DImage& dst, zutl::DImage& src, uint32_t dw, uint32_t dh, uint32_t sw,
                  uint32_t sh, uint8_t param = 0, uint8_t reserved = 0);

// In-place alpha inversion of a raw texture image, one operation per pixel layout (the caller
// picks it by format and passes the image as both dst and src): every stored alpha becomes its
// complement on the format's scale and every colour bit stays. The 24-bit and R5G6B5 forms,
// whose formats have no alpha, change nothing. value is not read.
void DImageInvertAlphaBlt32(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                            const uint8_t* srcBits, uint32_t width, uint32_t height,
                            uint8_t value = 0);
void DImageInvertAlphaBlt1555(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                              const uint8_t* srcBits, uint32_t width, uint32_t height,
                              uint8_t value = 0);
void DImageInvertAlphaBlt4444(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                              const uint8_t* srcBits, uint32_t width, uint32_t height,
                              uint8_t value = 0);
void DImageInvertAlphaBlt24(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                            const uint8_t* srcBits, uint32_t width, uint32_t height,
                            uint8_t value = 0);
void DImageInvertAlphaBlt565(zutl::DImage& dst, zutl::DImage& src, uint8_t* dstBits,
                             const uint8_t* srcBits, uint32_t width, uint32_t height,
                             uint8_t value = 0);
