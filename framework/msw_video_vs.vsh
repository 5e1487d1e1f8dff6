; The framework video's vertex shader: the position through g_mWorldViewProjection (c0 to c3,
; column-major), the colour passed on. The comment is its constant table.
vs_2_0
comment 0x42415443 0x0000001c 0x00000057 0xfffe0200 0x00000001 0x0000001c 0x00000000 0x00000067 0x00000040 0x00000002 0x00000004 0x00000030 0x00000000 0x00030003 0x00040004 0x00000001 0x00000000 0x576d5f67 0x646c726f 0x77656956 0x6a6f7250 0x69746365 0x66006e6f 0x656d6172 0x6b726f77 0x64697620 0x76006f65 0x5f325f73 0x00000030
dcl_position v0
dcl_color v1
dp4 oPos.x, v0, c0
dp4 oPos.y, v0, c1
dp4 oPos.z, v0, c2
dp4 oPos.w, v0, c3
mov oD0, v1
