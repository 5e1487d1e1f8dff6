; normal, rigid; written by scripts/gen_renderer_shaders.py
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
dp3 r0.x, r5, c0.xyzz
max r0.x, r0.x, c3.z
mul r1, c1, r0.x
add r1, r1, c2
mul oD0.xyz, v4, r1
mov oD0.w, v4.w
mov oT0.xy, v5
mad oFog.x, r6.w, c3.x, c3.y
