; edge, rigid; written by scripts/gen_renderer_shaders.py
vs_1_1
dcl_position v0
dcl_normal v3
dp3 r0.y, v3, v3
rsq r0.y, r0.y
mul r5.xyz, v3, r0.y
m4x4 r6, v0, c3
dp3 r7.x, r5, c3.xyzz
dp3 r7.y, r5, c4.xyzz
mul r7.xy, r7, c0.xyyy
mad oPos.xy, r7, r6.w, r6
mov oPos.zw, r6
mov oD0, c1
mad oFog.x, r6.w, c2.x, c2.y
