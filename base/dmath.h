// Small numeric routines shared by the battle engine, the 3D library and the sprite layer.
//
// Results of the fixed-point, quaternion and normalisation routines feed the battle and must be
// alike on every peer: each is a fixed sequence of single-precision operations (the build never
// contracts them into fused ones), and conversions truncate toward zero through DFloatToInt.
#pragma once

#include <cstdint>

namespace zutl {

// Float to int truncating toward zero; NaN and values outside the 32-bit range give 0x80000000,
// as the processor's conversion does.
int32_t DFloatToInt(float x);

// The project's own single-precision trigonometry, in radians. Each is a fixed sequence of
// double-precision operations rounded once to float, so every machine gives the same bits
// whatever its C library would pick. NaN gives NaN; sin, cos and tan of an infinity give NaN;
// asin and acos give NaN outside [-1, 1]. Arguments of any size are reduced exactly.
float DSin(float x);
float DCos(float x);
float DTan(float x);
float DAsin(float x);
float DAcos(float x);
float DAtan(float x);
// The angle of the point (x, y) in [-pi, pi], with the signs of zeros and infinities as in C.
float DAtan2(float y, float x);

// The degree constants of the scripts: pi / 180 and 180 / pi as floats.
constexpr float kDegToRad = 0.017453292f;  // bits 0x3C8EFA35
constexpr float kRadToDeg = 57.29578f;     // bits 0x42652EE1

}  // namespace zutl

// The battle engine's fixed point: the value times 1024.
using VX_FIXED = int32_t;

struct LVec3 {
  float x, y, z;
};
struct LQuat {
  float x, y, z, w;  // w is the scalar part
};
// Row-major; points are row vectors multiplied from the left (translation in row 3).
struct LMat {
  float m[4][4];
};

// x x 1024 rounded half away from zero, in single precision.
VX_FIXED floatToFixed(float x);
void vec2ToFixed(VX_FIXED* out, float x, float y);
void vec3ToFixed(VX_FIXED* out, float x, float y, float z);
// A colour component in 0..1 as a byte.
int floatToByte(float x);

void l3dVec3Normalize(const LVec3* source, LVec3* destination);
// (x, y, z, 1) times the matrix, all four results.
void l3dVec3Transform(const LMat* m, const LVec3* v, float* out4);
// (x, y, z, 1) times the matrix divided by the resulting w.
void l3dVec3TransformCoord(LVec3* destination, const LVec3* v, const LMat* m);
// The rotation a followed by the rotation b; out may be a or b.
void l3dQuatMultiply(LQuat* out, const LQuat* a, const LQuat* b);
void l3dQuatRotationAxis(LQuat* out, const LVec3* axis, float angle);
void l3dMatFromQuat(LMat* m, const LQuat* q);

// The product a x b (a applied first); every operand is read before the result is written, so
// out may be a or b.
void l3dMatMultiply(LMat* out, const LMat* a, const LMat* b);
void l3dMatTranspose(LMat* out, const LMat* m);
// The inverse through D3DX; the identity (and false) when m is singular. out may be m.
bool l3dMatInverse(LMat* out, const LMat* m);

namespace zutl {
// The game's floating-point mode: round to nearest, flush-to-zero and denormals-are-zero, all
// exceptions masked. Start-up and the top of every frame set it; so do the tests of poses.
void DSetFloatMode();
// The mode bits as the processor holds them (MXCSR).
uint32_t DGetFloatMode();
constexpr uint32_t kDFloatMode = 0x9FC0;  // FTZ | exceptions masked | DAZ, round to nearest
}  // namespace zutl
