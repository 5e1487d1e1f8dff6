; linecolor, 2 blend weights; written by scripts/gen_renderer_shaders.py
vs_1_1
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
dcl_color v4
dcl_texcoord v5
mul r0.x, v2.z, c0.w
mov a0.x, r0.x
dp4 r1.x, v0, c[a0.x + 6]
dp4 r1.y, v0, c[a0.x + 7]
dp4 r1.z, v0, c[a0.x + 8]
dp3 r2.x, v3, c[a0.x + 6]
dp3 r2.y, v3, c[a0.x + 7]
dp3 r2.z, v3, c[a0.x + 8]
mul r4.xyz, r1, v1.x
mul r5.xyz, r2, v1.x
mul r0.x, v2.y, c0.w
mov a0.x, r0.x
dp4 r1.x, v0, c[a0.x + 6]
dp4 r1.y, v0, c[a0.x + 7]
dp4 r1.z, v0, c[a0.x + 8]
dp3 r2.x, v3, c[a0.x + 6]
dp3 r2.y, v3, c[a0.x + 7]
dp3 r2.z, v3, c[a0.x + 8]
mad r4.xyz, r1, v1.y, r4
mad r5.xyz, r2, v1.y, r5
mov r4.w, c0.x
dp3 r0.y, r5, r5
rsq r0.y, r0.y
mul r5.xyz, r5, r0.y
m4x4 r6, r4, c2
mov oPos, r6
mov oD0, c1
mov oT0.xy, v5
mad oFog.x, r6.w, c0.y, c0.z
