; texhighlight, rigid; written by scripts/gen_renderer_shaders.py
vs_1_1
dcl_position v0
dcl_normal v3
dcl_color v4
dcl_texcoord v5
dp3 r0.y, v3, v3
rsq r0.y, r0.y
mul r5.xyz, v3, r0.y
m4x4 r6, v0, c4
mov oPos, r6
mov oD0, v4
mov oT0.xy, v5
dp3 r9.x, r5, c1.xyzz
add oT1.x, r9.x, c1.w
mov oT1.y, c0.w
dp3 r7.x, r5, c2.xyzz
add r7.x, r7.x, r7.x
mad r8.xyz, r5, r7.x, -c2.xyzz
mul r8.xy, r8, c2.w
mad oT2.xy, r8, c1.w, c1.w
mad oFog.x, r6.w, c3.x, c3.y
