// Back-buffer, depth and texture formats for a colour mode on an adapter, the compression and
// shader checks, and the log names of formats, over the framework's 3D object. Every check is
// made for the hardware device type; with no 3D object every function gives unknown (0) or false.
#pragma once

#include <cstdint>

bool _tslMswVideoIs16Bit(uint32_t format);
const char16_t* _tslMswVideoFormatName(uint32_t format);
uint32_t _tslMswVideoGetRenderFormat(int32_t colour, uint32_t adapter);
uint32_t _tslMswVideoGetDepthFormat(uint32_t renderFormat, uint32_t adapter);
uint32_t _tslMswVideoGetColorTextureFormat(uint32_t adapter, uint32_t displayFormat);
uint32_t _tslMswVideoGetAlphaTextureFormat(uint32_t displayFormat, uint32_t adapter);
bool _tslMswVideoCanCompress(uint32_t adapter, uint32_t displayFormat);
bool _tslMswVideoHasVertexShader(uint32_t adapter);
bool _tslMswVideoHasPixelShader(uint32_t adapter);
