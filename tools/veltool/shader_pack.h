// The shader tools' library (veltool links it, and so do tests that need shaders or a shader
// pack): assembling a .vsh file with its messages, and writing the pack the renderer reads.
//
// A pack is a "DMF " container with one entry NAME per NAME.vsh of a folder, in byte order of the
// names (code page 932), each the assembled bytecode stored position-scrambled: byte i of the entry
// XOR (i & 0xFF). The writer reads the finished container back the way the game does (DMFile::Open,
// OpenMember, lfmReadData) before it puts it in place, so a pack that is there is one the game reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtshader {

// Messages are "FILE:LINE: message" for errors and "FILE:LINE: warning: message" for usage
// breaks, which still give tokens. False on an error (or a file that cannot be read).
bool AssembleFile(const std::string& path, std::vector<uint32_t>* tokens, std::vector<std::string>* messages);

// Bytes of the tokens, scrambled by their position from the first.
std::vector<unsigned char> ScrambledBytes(const std::vector<uint32_t>& tokens);

// Assembles every NAME.vsh directly in dir and writes the pack at out through a temporary file
// beside it, renamed into place once the pack reads back. False with messages (one line each)
// when any file fails or the pack cannot be written; out is then neither made nor changed.
bool WriteShaderPack(const std::string& out, const std::string& dir, std::vector<std::string>* messages);

}  // namespace vtshader
