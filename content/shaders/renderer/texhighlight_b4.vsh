; texhighlight, 4 blend weights; written by scripts/gen_renderer_shaders.py
vs_1_1
dcl_position v0
dcl_blendweight v1
dcl_blendindices v2
dcl_normal v3
dcl_color v4
dcl_texcoord v5
mul r0.x, v2.z, c0.w
mov a0.x, r0.x
dp4 r1.x, v0, c[a0.x + 8]
dp4 r1.y, v0, c[a0.x + 9]
dp4 r1.z, v0, c[a0.x + 10]
dp3 r2.x, v3, c[a0.x + 8]
dp3 r2.y, v3, c[a0.x + 9]
dp3 r2.z, v3, c[a0.x + 10]
mul r4.xyz, r1, v1.x
mul r5.xyz, r2, v1.x
mul r0.x, v2.y, c0.w
mov a0.x, r0.x
dp4 r1.x, v0, c[a0.x + 8]
dp4 r1.y, v0, c[a0.x + 9]
dp4 r1.z, v0, c[a0.x + 10]
dp3 r2.x, v3, c[a0.x + 8]
dp3 r2.y, v3, c[a0.x + 9]
dp3 r2.z, v3, c[a0.x + 10]
mad r4.xyz, r1, v1.y, r4
mad r5.xyz, r2, v1.y, r5
mul r0.x, v2.x, c0.w
mov a0.x, r0.x
dp4 r1.x, v0, c[a0.x + 8]
dp4 r1.y, v0, c[a0.x + 9]
dp4 r1.z, v0, c[a0.x + 10]
dp3 r2.x, v3, c[a0.x + 8]
dp3 r2.y, v3, c[a0.x + 9]
dp3 r2.z, v3, c[a0.x + 10]
mad r4.xyz, r1, v1.z, r4
mad r5.xyz, r2, v1.z, r5
mul r0.x, v2.w, c0.w
mov a0.x, r0.x
dp4 r1.x, v0, c[a0.x + 8]
dp4 r1.y, v0, c[a0.x + 9]
dp4 r1.z, v0, c[a0.x + 10]
dp3 r2.x, v3, c[a0.x + 8]
dp3 r2.y, v3, c[a0.x + 9]
dp3 r2.z, v3, c[a0.x + 10]
mad r4.xyz, r1, v1.w, r4
mad r5.xyz, r2, v1.w, r5
mov r4.w, c0.x
dp3 r0.y, r5, r5
rsq r0.y, r0.y
mul r5.xyz, r5, r0.y
m4x4 r6, r4, c4
mov oPos, r6
mov oD0, v4
mov oT0.xy, v5
dp3 r9.x, r5, c2.xyzz
add oT1.x, r9.x, c2.w
mov oT1.y, c1.w
dp3 r7.x, r5, c3.xyzz
add r7.x, r7.x, r7.x
mad r8.xyz, r5, r7.x, -c3.xyzz
mul r8.xy, r8, c3.w
mad oT2.xy, r8, c2.w, c2.w
mad oFog.x, r6.w, c0.y, c0.z
