#!/usr/bin/env python3
"""Writes the renderer's 50 vertex shaders (content/shaders/renderer/NAME.vsh, vs_1_1 assembly).

Each option has a rigid variant (b0: object space, world-view-projection) and four skinned ones
(b1-b4: that many weights, palette from the option's first palette register, three registers a
bone, world-space lighting). Every shader reads only the constants of its option's layout, and
never a component the renderer leaves unwritten. Run it from the source root after changing a
layout; the .vsh files are what the build packs.
"""
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "content", "shaders", "renderer")
COMP = "zyxw"  # palette index j in the D3DCOLOR of the blend indices
WCOMP = "xyzw"


def skin(n, first):
    """World position in r4 (w = 1) and the normalised world normal in r5."""
    s = []
    for j in range(n):
        s.append(f"mul r0.x, v2.{COMP[j]}, c0.w")
        s.append("mov a0.x, r0.x")
        dst_p, dst_n = ("r4", "r5") if n == 1 else ("r1", "r2")
        for k, c in enumerate("xyz"):
            s.append(f"dp4 {dst_p}.{c}, v0, c[a0.x + {first + k}]")
        for k, c in enumerate("xyz"):
            s.append(f"dp3 {dst_n}.{c}, v3, c[a0.x + {first + k}]")
        if n > 1:
            if j == 0:
                s.append(f"mul r4.xyz, r1, v1.{WCOMP[j]}")
                s.append(f"mul r5.xyz, r2, v1.{WCOMP[j]}")
            else:
                s.append(f"mad r4.xyz, r1, v1.{WCOMP[j]}, r4")
                s.append(f"mad r5.xyz, r2, v1.{WCOMP[j]}, r5")
    s.append("mov r4.w, c0.x")
    s.append("dp3 r0.y, r5, r5")
    s.append("rsq r0.y, r0.y")
    s.append("mul r5.xyz, r5, r0.y")
    return s


def rigid_normal():
    return ["dp3 r0.y, v3, v3", "rsq r0.y, r0.y", "mul r5.xyz, v3, r0.y"]


def header(inputs):
    decl = {"pos": "dcl_position v0", "w": "dcl_blendweight v1", "i": "dcl_blendindices v2",
            "n": "dcl_normal v3", "c": "dcl_color v4", "t": "dcl_texcoord v5"}
    return ["vs_1_1"] + [decl[i] for i in inputs]


def sphere(e, value, half, out):
    """E reflected about N (r5) as a sphere-map coordinate spread by value."""
    return [f"dp3 r7.x, r5, {e}.xyzz",
            "add r7.x, r7.x, r7.x",
            f"mad r8.xyz, r5, r7.x, -{e}.xyzz",
            f"mul r8.xy, r8, {value}",
            f"mad {out}.xy, r8, {half}, {half}"]


def ramp(vec, half, value, out):
    return [f"dp3 r9.x, r5, {vec}.xyzz", f"add {out}.x, r9.x, {half}", f"mov {out}.y, {value}"]


def lit_colour(light, c1, c2, zero):
    return [f"dp3 r0.x, r5, {light}.xyzz",
            f"max r0.x, r0.x, {zero}",
            f"mul r1, {c1}, r0.x",
            f"add r1, r1, {c2}",
            "mul oD0.xyz, v4, r1",
            "mov oD0.w, v4.w"]


def shader(option, n):
    skinned = n > 0
    if option in ("nolight", "line", "linecolor"):
        colour = option == "linecolor"
        vp = 2 if colour else 1  # the view-projection; the skinned palette follows it
        if skinned:
            s = header(["pos", "w", "i", "n", "c", "t"]) + skin(n, vp + 4)
            s.append(f"m4x4 r6, r4, c{vp}")
            fog = "c0.y, c0.z"
        else:
            s = header(["pos", "c", "t"])
            s.append(f"m4x4 r6, v0, c{vp}")
            fog = "c0.x, c0.y"
        return s + ["mov oPos, r6", "mov oD0, c1" if colour else "mov oD0, v4", "mov oT0.xy, v5",
                    f"mad oFog.x, r6.w, {fog}"]

    # Register names of the layout: rigid, then skinned.
    R = {
        "normal": dict(L="c0", c1="c1", c2="c2", fog=("c3.x", "c3.y"), zero="c3.z", m=4),
        "highlight": dict(L="c0", value="c0.w", c1="c1", c2="c2", E="c3", half="c3.w", fog=("c4.x", "c4.y"), zero="c4.z", m=5),
        "furlight": dict(L="c0", value="c0.w", c1="c1", c2="c2", F="c3", half="c3.w", fog=("c4.x", "c4.y"), zero="c4.z", m=5),
        "texlight": dict(L2="c0", half="c0.w", value="c1.x", fog=("c1.y", "c1.z"), m=2),
        "texhighlight": dict(L2="c1", half="c1.w", value1="c0.w", E="c2", value2="c2.w", fog=("c3.x", "c3.y"), m=4),
        "texfurlight": dict(L2="c0", half="c0.w", F="c1", fhalf="c1.w", value1="c2.x", value2="c2.y", fog=("c2.z", "c2.w"), m=3),
        "edge": dict(width="c0", zero="c0.w", colour="c1", fog=("c2.x", "c2.y"), m=3),
    }
    S = {
        "normal": dict(L="c1", c1="c2", c2="c3", m=4, first=8),
        "highlight": dict(L="c1", value="c1.w", c1="c2", c2="c3", E="c4", half="c4.w", m=5, first=9),
        "furlight": dict(L="c1", value="c1.w", c1="c2", c2="c3", F="c4", half="c4.w", m=5, first=9),
        "texlight": dict(L2="c1", half="c1.w", value="c2.x", m=3, first=7),
        "texhighlight": dict(L2="c2", half="c2.w", value1="c1.w", E="c3", value2="c3.w", m=4, first=8),
        "texfurlight": dict(L2="c1", half="c1.w", F="c2", fhalf="c2.w", value1="c3.x", value2="c3.y", m=4, first=8),
        "edge": dict(width="c1", zero="c1.w", colour="c2", m=3, first=7),
    }
    r = S[option] if skinned else R[option]
    if skinned:
        r["fog"] = ("c0.y", "c0.z")
    inputs = ["pos"] + (["w", "i"] if skinned else []) + ["n"]
    if option in ("normal", "highlight", "furlight", "texlight", "texhighlight", "texfurlight"):
        inputs += ["c", "t"]
    s = header(inputs)
    if skinned:
        s += skin(n, r["first"])
        s.append(f"m4x4 r6, r4, c{r['m']}")
    else:
        s += rigid_normal()
        s.append(f"m4x4 r6, v0, c{r['m']}")
    if option != "edge":
        s.append("mov oPos, r6")
    if skinned and option in ("normal", "highlight", "furlight"):
        s.append("slt r3.x, c0.x, c0.x")  # 0: the skinned layouts hold no zero
        r["zero"] = "r3.x"
    if option in ("normal", "highlight", "furlight"):
        s += lit_colour(r["L"], r["c1"], r["c2"], r["zero"])
        s.append("mov oT0.xy, v5")
    if option == "highlight":
        s += sphere(r["E"], r["value"], r["half"], "oT1")
    if option == "furlight":
        s += ramp(r["F"], r["half"], r["value"], "oT1")
    if option in ("texlight", "texhighlight", "texfurlight"):
        s.append("mov oD0, v4")
        s.append("mov oT0.xy, v5")
    if option == "texlight":
        s += ramp(r["L2"], r["half"], r["value"], "oT1")
    if option == "texhighlight":
        s += ramp(r["L2"], r["half"], r["value1"], "oT1")
        s += sphere(r["E"], r["value2"], r["half"], "oT2")
    if option == "texfurlight":
        s += ramp(r["L2"], r["half"], r["value1"], "oT1")
        s += ramp(r["F"], r["fhalf"], r["value2"], "oT2")
    if option == "edge":
        m = r["m"]
        # Pushed along the xy of the clip-space normal by (width, width k) x w; not normalised, so
        # a normal facing the eye (xy 0) stays in place instead of turning into NaN.
        for k, c in enumerate("xy"):
            s.append(f"dp3 r7.{c}, r5, c{m + k}.xyzz")
        s.append(f"mul r7.xy, r7, {r['width']}.xyyy")
        s.append("mad oPos.xy, r7, r6.w, r6")
        s.append("mov oPos.zw, r6")
        s.append(f"mov oD0, {r['colour']}")
    fs, fo = r["fog"]
    s.append(f"mad oFog.x, r6.w, {fs}, {fo}")
    return s


OPTIONS = ["normal", "highlight", "furlight", "texlight", "texhighlight", "texfurlight", "edge", "line",
           "linecolor", "nolight"]

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for o in OPTIONS:
        for n in range(5):
            lines = shader(o, n)
            with open(os.path.join(OUT, f"{o}_b{n}.vsh"), "w") as f:
                f.write(f"; {o}, {'rigid' if n == 0 else f'{n} blend weights'}; written by scripts/gen_renderer_shaders.py\n")
                f.write("\n".join(lines) + "\n")
