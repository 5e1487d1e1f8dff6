// Vertex shader bytecode: the vs_1_1 token table, the decoder with its structure checks, the
// usage checks CreateVertexShader adds, and the encoder back to tokens.
//
// A stream is 32-bit little-endian tokens: the version (0xFFFE0101 for vs_1_1), then
// instructions and comments, then the end token 0x0000FFFF. An instruction token holds the opcode
// in bits 0-15 and, from version 2.0 on, its parameter count in bits 24-27. Parameter tokens have
// bit 31 set: the register number in bits 0-10, its type split over bits 28-30 and 11-12, bit 13
// relative addressing through a0.x; a destination has its write mask in bits 16-19, a source its
// swizzle in bits 16-23 (two bits per component) and its modifier in bits 24-27. A comment token
// is 0xFFFE with its length in words in bits 16-30.
//
// One table of opcodes drives the decoder, the checks, the assembler, the disassembler and the
// translator. Besides vs_1_1 the decoder takes the small 2.0 subset the framework's embedded
// shaders use: vs_2_0 with vs_1_1's instructions but no a0, and ps_2_0 with mov, add, mul, mad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace d3d9::vs {

constexpr uint32_t kVersionVs11 = 0xFFFE0101u;
constexpr uint32_t kVersionVs20 = 0xFFFE0200u;
constexpr uint32_t kVersionPs20 = 0xFFFF0200u;
constexpr uint32_t kEndToken = 0x0000FFFFu;
constexpr uint16_t kCommentOpcode = 0xFFFE;
constexpr uint32_t kCtabFourCC = 0x42415443u;  // "CTAB"

// Register types.
enum RegType : uint8_t {
  kRegTemp = 0,
  kRegInput = 1,
  kRegConst = 2,
  kRegAddr = 3,  // a0 in a vertex shader, t# in a pixel shader
  kRegRastOut = 4,  // oPos (0), oFog (1), oPts (2)
  kRegAttrOut = 5,  // oD#
  kRegTexCrdOut = 6,  // oT#
  kRegColorOut = 8,   // oC# of a pixel shader
};
constexpr uint8_t kRastPos = 0, kRastFog = 1, kRastPts = 2;

enum Opcode : uint16_t {
  kOpNop = 0, kOpMov = 1, kOpAdd = 2, kOpSub = 3, kOpMad = 4, kOpMul = 5, kOpRcp = 6, kOpRsq = 7,
  kOpDp3 = 8, kOpDp4 = 9, kOpMin = 10, kOpMax = 11, kOpSlt = 12, kOpSge = 13, kOpExp = 14, kOpLog = 15,
  kOpLit = 16, kOpDst = 17, kOpFrc = 19, kOpM4x4 = 20, kOpM4x3 = 21, kOpM3x4 = 22, kOpM3x3 = 23,
  kOpM3x2 = 24, kOpDcl = 31, kOpExpp = 78, kOpLogp = 79, kOpDef = 81,
};

// Profiles an opcode belongs to.
constexpr uint8_t kProfVs11 = 1, kProfVs20 = 2, kProfPs20 = 4;

struct OpInfo {
  uint16_t opcode;
  const char* name;
  uint8_t sources;      // source parameters
  uint8_t matrixRows;   // m4x4 4, m4x3 3, ...: consecutive registers read from the second source
  uint8_t matrixCols;   // components of the first source the matrix rows are dotted with
  uint8_t requiredMask;  // the only write mask vs_1_1 allows, 0 for any
  bool scalarSource;    // the source must use a replicate swizzle
  uint8_t profiles;
};

// The whole table, and a look-up by opcode (null when the opcode is not in the table).
const std::vector<OpInfo>& OpTable();
const OpInfo* FindOp(uint16_t opcode);
const OpInfo* FindOpByName(std::string_view lowerName);

// Declaration usages 0-13, their names as the assembler spells them ("position" ... "sample").
constexpr uint8_t kUsagePosition = 0, kUsageBlendWeight = 1, kUsageBlendIndices = 2, kUsageNormal = 3,
                  kUsagePSize = 4, kUsageTexCoord = 5, kUsageTangent = 6, kUsageBinormal = 7,
                  kUsageTessFactor = 8, kUsagePositionT = 9, kUsageColor = 10, kUsageFog = 11, kUsageDepth = 12,
                  kUsageSample = 13;
const char* UsageName(uint8_t usage);

struct Dst {
  uint8_t type = 0;
  uint16_t num = 0;
  uint8_t mask = 0xF;  // bit 0 x ... bit 3 w
};

struct Src {
  uint8_t type = 0;
  uint16_t num = 0;  // with relative: the offset added to a0.x
  bool relative = false;
  bool negate = false;
  uint8_t swizzle = 0xE4;  // component i reads (swizzle >> 2i) & 3
};
constexpr uint8_t kIdentitySwizzle = 0xE4;

struct Instruction {
  uint16_t opcode = 0;     // kCommentOpcode for a comment
  const OpInfo* info = nullptr;  // null for a comment
  uint32_t offset = 0;     // token index of the instruction token
  Dst dst;
  Src src[3];
  uint8_t usage = 0, usageIndex = 0;  // dcl
  uint32_t defBits[4] = {};           // def, as stored
  std::vector<uint32_t> words;        // comment
};

struct Shader {
  uint32_t version = kVersionVs11;
  std::vector<Instruction> code;
  uint32_t endOffset = 0;  // token index of the end token
  bool IsPixel() const { return (version >> 16) == 0xFFFF; }
  uint8_t Profile() const { return version == kVersionVs11 ? kProfVs11 : version == kVersionVs20 ? kProfVs20 : kProfPs20; }
};

// Why a stream was refused: the token offset (in 32-bit words from the start), the instruction
// (index into Shader::code; code.size() for the stream's end) and what is wrong.
struct Refusal {
  uint32_t offset = 0;
  size_t instruction = 0;
  std::string message;
  std::string Text() const;  // "token N: message"
};

// Decodes bytes bytes at data (any alignment). False with the first structural fault.
bool Decode(const void* data, size_t bytes, Shader* out, Refusal* why);
// The usage rules of a decoded stream, every break in stream order (empty: none).
std::vector<Refusal> CheckUsage(const Shader& shader);
// Structure and usage: what CreateVertexShader accepts. False with the first fault.
bool Validate(const void* data, size_t bytes, Shader* out, Refusal* why);
// Tokens of a shader, the end token included. Decode(Encode(s)) gives s back for every shader
// Decode made.
std::vector<uint32_t> Encode(const Shader& shader);

// Register names as the assembler spells them: "r3", "oPos", "oD1", "a0", "t2", "oC0".
std::string RegName(uint8_t type, uint16_t num, bool pixel);

}  // namespace d3d9::vs
