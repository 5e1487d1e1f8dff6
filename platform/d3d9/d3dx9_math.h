// The D3DX math the system calls: matrix inverse, coordinate transforms of vertex arrays, and the
// right-handed projection and view matrices, with float results and no device behind them, so the
// base and 3D libraries can use it without pulling in OpenGL.
//
// Matrices are 4x4 floats, row-major, used with row vectors (a point p becomes p x M, translation
// in the fourth row), the same memory layout as the 3D library's own matrices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d3d9 {

struct D3DXVECTOR3 {
  float x, y, z;
};

struct D3DXVECTOR4 {
  float x, y, z, w;
};

struct D3DXMATRIX {
  float m[4][4];
  float& operator()(int row, int col) { return m[row][col]; }
  float operator()(int row, int col) const { return m[row][col]; }
};
static_assert(sizeof(D3DXMATRIX) == 64, "a matrix is sixteen packed floats");
static_assert(sizeof(D3DXVECTOR3) == 12, "a vector is three packed floats");

// out = the identity; returns out.
D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);

// out = the inverse of m, by cofactors; determinant (may be null) receives det(m). Returns null
// and leaves out untouched when the determinant is exactly 0. out may be m.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);

// For i below n: the point at in + i * inStride (x, y, z, 1) times m, divided by its w, written as
// three floats at out + i * outStride. Strides are in bytes; only the first twelve bytes of each
// output element are written, so the rest of a larger vertex is kept. Returns out.
D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* out, size_t outStride, const D3DXVECTOR3* in, size_t inStride,
                                          const D3DXMATRIX* m, size_t n);

// Right-handed perspective: vertical field of view fovY (radians), aspect width / height, near
// and far plane distances; depth maps [-zn, -zf] to [0, 1]. Returns out.
D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf);

// Right-handed orthographic projection of the box [l, r] x [b, t] x [-zn, -zf] to x, y in [-1, 1]
// and depth in [0, 1]. Returns out.
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf);

// Right-handed view from eye towards at with the up direction: z = normalise(eye - at),
// x = normalise(up x z), y = z x x; the axes are the columns of the upper 3x3 part and the fourth
// row is -(x . eye), -(y . eye), -(z . eye), 1. A zero-length axis stays zero. Returns out.
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up);

}  // namespace d3d9
