; line, rigid; written by scripts/gen_renderer_shaders.py
vs_1_1
dcl_position v0
dcl_color v4
dcl_texcoord v5
m4x4 r6, v0, c1
mov oPos, r6
mov oD0, v4
mov oT0.xy, v5
mad oFog.x, r6.w, c0.x, c0.y
