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
