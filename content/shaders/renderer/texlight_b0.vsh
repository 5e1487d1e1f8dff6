; texlight, rigid; written by scripts/gen_renderer_shaders.py
vs_1_1
dcl_position v0
dcl_normal v3
dcl_color v4
dcl_texcoord v5
dp3 r0.y, v3, v3
rsq r0.y, r0.y
mul r5.xyz, v3, r0.y
m4x4 r6, v0, c2
mov oPos, r6
mov oD0, v4
mov oT0.xy, v5
dp3 r9.x, r5, c0.xyzz
add oT1.x, r9.x, c0.w
mov oT1.y, c1.x
mad oFog.x, r6.w, c1.y, c1.z
