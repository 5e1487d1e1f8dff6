// The framework's own image loader for its video path: PNG files with a companion information
// text (extension "zqi") that describes the image's cells, alpha use and blend mode, decoded into
// one of four 32- or 16-bit pixel layouts. tslImageInit puts the one PNG entry into the loader
// table; nothing in the game looks the table up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/tsl_file.h"
#include "framework/tsl_result.h"

// Flag bits of an image's information.
constexpr uint32_t TSL_IMAGE_ALPHA = 1;        // alpha is used
constexpr uint32_t TSL_IMAGE_POW2_WIDTH = 2;   // the cell width is a power of two
constexpr uint32_t TSL_IMAGE_POW2_HEIGHT = 4;  // the cell height is a power of two
constexpr uint32_t TSL_IMAGE_SQUARE = 8;       // the cells are square

// Blend modes.
constexpr uint32_t TSL_IMAGE_BLEND_NONE = 0, TSL_IMAGE_BLEND_TEST = 1, TSL_IMAGE_BLEND_ALPHA = 2,
                   TSL_IMAGE_BLEND_ADD = 3, TSL_IMAGE_BLEND_ADDALPHA = 4, TSL_IMAGE_BLEND_MUL = 5,
                   TSL_IMAGE_BLEND_RMUL = 6;

// Pixel kinds of the load function, each pixel a little-endian value.
constexpr uint32_t TSL_IMAGE_A8R8G8B8 = 0;  // bytes B, G, R, A
constexpr uint32_t TSL_IMAGE_A4R4G4B4 = 1;
constexpr uint32_t TSL_IMAGE_A1R5G5B5 = 5;
constexpr uint32_t TSL_IMAGE_R5G6B5 = 6;

struct TSL_IMAGE_INFO {
  uint32_t width, height;  // of the whole image, in pixels
  uint32_t flags;          // TSL_IMAGE_ALPHA ...
  uint32_t cellWidth, cellHeight;
  uint32_t cellsAcross, cellsDown;  // at least 1 each
  uint32_t reserved;                // 1
  uint32_t blend;                   // TSL_IMAGE_BLEND_...
};

struct TSL_IMAGE_LOADER {
  uint32_t enabled;
  TSL_RESULT (*readInfo)(TSL_IMAGE_INFO* info, TSL_FILE* stream);
  TSL_RESULT (*load)(void* dst, uint32_t kind, uint32_t pitch, uint32_t rows,
                     TSL_IMAGE_INFO* info, uint32_t flag, TSL_FILE* stream);
};

// Registers the PNG loader entry, once.
void tslImageInit();
// The loader table and its number of entries.
const TSL_IMAGE_LOADER* _tslImageLoaders(size_t* count);

// The image's size from its PNG header, then the information file. 1 or 0x80000006.
TSL_RESULT _tslImagePngReadInfo(TSL_IMAGE_INFO* info, TSL_FILE* stream);
// Decodes the pixels into rows pitch bytes apart. 1; 0x80000004 when the destination is too
// small; 0x80000006 for another kind, a non-zero flag, a bad file or any libpng error or warning.
TSL_RESULT _tslImagePngLoad(void* dst, uint32_t kind, uint32_t pitch, uint32_t rows,
                            TSL_IMAGE_INFO* info, uint32_t flag, TSL_FILE* stream);
// Sets the start values, reads the information file beside the stream's file, and finishes the
// cell sizes and the flags.
void _tslImageLoadCommonInfo(TSL_IMAGE_INFO* info, TSL_FILE* stream);
