#!/usr/bin/env python3
"""Writes the bundled test models content/models/figure.json and stage.json (the input of
`veltool model build`) and the texture recipes beside them.

figure: a dozen bones in one skinned part (meshes blended over one to four bones), a rigid sword
part linked to the right hand, one mesh for each shader option kind 0-5, a mesh no shader names
(it takes the renderer's default), an outlined body, a translucent skinned cape and one swinging
animation. stage: a rigid floor and back wall.

Every box is wound so that its outside is counter-clockwise on screen: the device culls clockwise
triangles, and outlines are drawn culling counter-clockwise ones.
"""
import json
import math
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "content", "models")


def box(lo, hi):
    """Corners, normals and (position, normal, uv) corners of the six faces of a box."""
    x0, y0, z0 = lo
    x1, y1, z1 = hi
    faces = [
        # outward normal, four corners counter-clockwise seen from outside in a left-handed world
        ((1, 0, 0), [(x1, y0, z0), (x1, y0, z1), (x1, y1, z1), (x1, y1, z0)]),
        ((-1, 0, 0), [(x0, y0, z1), (x0, y0, z0), (x0, y1, z0), (x0, y1, z1)]),
        ((0, 1, 0), [(x0, y1, z0), (x1, y1, z0), (x1, y1, z1), (x0, y1, z1)]),
        ((0, -1, 0), [(x0, y0, z1), (x1, y0, z1), (x1, y0, z0), (x0, y0, z0)]),
        ((0, 0, 1), [(x1, y0, z1), (x0, y0, z1), (x0, y1, z1), (x1, y1, z1)]),
        ((0, 0, -1), [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0)]),
    ]
    out = []
    for n, corners in faces:
        a, b, c = corners[0], corners[1], corners[2]
        e1 = [b[i] - a[i] for i in range(3)]
        e2 = [c[i] - a[i] for i in range(3)]
        cr = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
        # Left-handed: a triangle whose cross product points away from the viewer is counter-clockwise.
        if sum(cr[i] * n[i] for i in range(3)) > 0:
            corners = list(reversed(corners))
        out.append((n, corners))
    return out


class MeshBuilder:
    def __init__(self, part, name, texture, colour):
        self.part = part
        self.mesh = {"name": name, "flags": 0, "texture": texture, "primType": 4, "primCount": 0,
                     "indices": [], "vertices": [], "positions": [], "normals": []}
        self.index = len(part["meshes"])
        part["meshes"].append(self.mesh)
        self.colour = part_colour(part, colour)
        self.weights = []  # per vertex: [(bone name, weight)]

    def add_box(self, lo, hi, weigh):
        """weigh(position) gives the vertex's [(bone name, weight)]."""
        m = self.mesh
        for n, corners in box(lo, hi):
            ni = len(m["normals"])
            m["normals"].append(list(n))
            base = len(m["vertices"])
            for k, p in enumerate(corners):
                pi = len(m["positions"])
                m["positions"].append([round(c, 4) for c in p])
                m["vertices"].append([pi, ni, self.colour, k])
                self.weights.append(weigh(p))
            m["indices"] += [base, base + 1, base + 2, base, base + 2, base + 3]
            m["primCount"] += 2


def part_colour(part, argb):
    if argb not in part["colours"]:
        part["colours"].append(argb)
    return part["colours"].index(argb)


def new_part(name):
    return {"name": name, "colours": [], "uvs": [[0, 0], [1, 0], [1, 1], [0, 1]], "meshes": [],
            "wmaps": [], "bones": []}


def finish_weights(part, builders, bone_names):
    maps = {b: [] for b in bone_names}
    for mb in builders:
        for v, ws in enumerate(mb.weights):
            for bone, w in ws:
                maps[bone].append({"mesh": mb.index, "vertex": v, "data": [round(w, 4), 0, 0, 0, 0, 0]})
    for b in bone_names:
        if maps[b]:
            part["wmaps"].append({"name": "w_" + b, "entries": maps[b]})
    return {b for b in bone_names if maps[b]}


def smooth(y, lo_bone, hi_bone, y0, y1):
    """Blends linearly from lo_bone at y0 to hi_bone at y1."""
    t = min(1.0, max(0.0, (y - y0) / (y1 - y0)))
    if t <= 0.0:
        return [(lo_bone, 1.0)]
    if t >= 1.0:
        return [(hi_bone, 1.0)]
    return [(lo_bone, 1.0 - t), (hi_bone, t)]


def shader(kind, part, mesh, **kw):
    s = {"kind": kind, "name1": part, "name2": mesh, "colour1": [0.8, 0.8, 0.8, 1.0],
         "colour2": [0.3, 0.3, 0.3, 1.0]}
    s.update(kw)
    return s


def figure():
    p = new_part("figure")
    # The skeleton, pre-order: positions are the model-space pivots.
    tree = ("hips", (0, 1.0, 0), [
        ("spine", (0, 1.25, 0), [
            ("chest", (0, 1.5, 0), [
                ("neck", (0, 1.7, 0), [("head", (0, 1.8, 0), [])]),
                ("arm_l", (0.3, 1.6, 0), [("fore_l", (0.6, 1.6, 0), [("hand_l", (0.85, 1.6, 0), [])])]),
                ("arm_r", (-0.3, 1.6, 0), [("fore_r", (-0.6, 1.6, 0), [("hand_r", (-0.85, 1.6, 0), [])])]),
            ])]),
        ("leg", (0, 0.9, 0), []),
    ])
    order = []

    def bone(node):
        name, pos, kids = node
        order.append(name)
        return {"name": name, "wmap": "", "position": list(pos), "second": [0, 0, 0],
                "children": [bone(k) for k in kids]}

    p["bones"] = [bone(tree)]
    assert len(order) == 12

    white = 0xFFFFFFFF
    b = []
    # Body (kind 0, outlined): hips to chest, up to three bones a vertex.
    body = MeshBuilder(p, "body", "fig_base", 0xFFE0B080)
    body.add_box((-0.22, 1.0, -0.12), (0.22, 1.6, 0.12),
                 lambda q: ([("hips", 0.5), ("spine", 0.5)] if q[1] < 1.3 else [("spine", 0.4), ("chest", 0.6)])
                 if q[1] < 1.55 else [("spine", 0.2), ("chest", 0.6), ("neck", 0.2)])
    b.append(body)
    # Head (kind 1, highlight): one bone.
    head = MeshBuilder(p, "head", "fig_base", 0xFFF0C8A0)
    head.add_box((-0.12, 1.72, -0.12), (0.12, 1.98, 0.12), lambda q: [("head", 1.0)])
    b.append(head)
    # Left arm (kind 2, fur): two bones a vertex.
    arm_l = MeshBuilder(p, "arm_l", "fig_base", 0xFF6080E0)
    arm_l.add_box((0.22, 1.52, -0.07), (0.9, 1.68, 0.07), lambda q: smooth(q[0], "arm_l", "fore_l", 0.3, 0.9))
    b.append(arm_l)
    # Right arm (kind 3, ramp): four bones a vertex at the hand end.
    arm_r = MeshBuilder(p, "arm_r", "fig_base", 0xFFE06060)
    arm_r.add_box((-0.9, 1.52, -0.07), (-0.22, 1.68, 0.07),
                  lambda q: [("chest", 0.1), ("arm_r", 0.3), ("fore_r", 0.3), ("hand_r", 0.3)] if q[0] < -0.5
                  else [("chest", 0.3), ("arm_r", 0.7)])
    b.append(arm_r)
    # Legs (kind 4, ramp and highlight).
    legs = MeshBuilder(p, "legs", "fig_base", 0xFF70C070)
    legs.add_box((-0.2, 0.0, -0.1), (0.2, 1.0, 0.1), lambda q: smooth(q[1], "leg", "hips", 0.8, 1.0))
    b.append(legs)
    # Belt (kind 5, ramp and fur).
    belt = MeshBuilder(p, "belt", "fig_base", 0xFFC0A040)
    belt.add_box((-0.24, 0.95, -0.14), (0.24, 1.05, 0.14), lambda q: [("hips", 1.0)])
    b.append(belt)
    # Shoulders: no shader names this mesh, so it takes the renderer's default option.
    sh = MeshBuilder(p, "shoulders", "fig_base", white)
    sh.add_box((-0.3, 1.58, -0.1), (0.3, 1.66, 0.1), lambda q: [("chest", 1.0)])
    b.append(sh)
    # Cape (kind 0, translucent): skinned on chest and spine, behind the back and wider than the body.
    cape = MeshBuilder(p, "cape", "fig_base", 0xA02040C0)
    cape.add_box((-0.34, 0.6, 0.13), (0.34, 1.58, 0.16), lambda q: smooth(q[1], "spine", "chest", 1.1, 1.5))
    b.append(cape)

    used = finish_weights(p, b, order)

    def set_wmap(node):
        if node["name"] in used:
            node["wmap"] = "w_" + node["name"]
        for k in node["children"]:
            set_wmap(k)

    set_wmap(p["bones"][0])

    # The sword: a rigid part with one bone and no weights.
    s = new_part("sword")
    sword = MeshBuilder(s, "blade", "fig_base", 0xFFD0D0E0)
    sword.add_box((-0.95, 1.0, -0.03), (-0.89, 1.62, 0.03), lambda q: [])
    s["bones"] = [{"name": "grip", "wmap": "", "position": [-0.92, 1.6, 0], "second": [0, 0, 0], "children": []}]

    shaders = [
        shader(0, "figure", "body", edgeWidth=0.03, edgeColour=[0.05, 0.05, 0.1, 1.0]),
        shader(1, "figure", "head", texture1="fig_highlight", value1=1.0),
        shader(2, "figure", "arm_l", texture1="fig_fur", value1=1.0, vector=[0.0, 1.0, 0.0]),
        shader(3, "figure", "arm_r", texture1="fig_ramp", value1=1.0),
        shader(4, "figure", "legs", texture1="fig_ramp", value1=1.0, texture2="fig_highlight", value2=1.0),
        shader(5, "figure", "belt", texture1="fig_ramp", value1=1.0, texture2="fig_fur", value2=1.0,
               vector=[0.0, 1.0, 0.0]),
        shader(0, "figure", "cape", blend=1),
        shader(0, "sword", "blade", colour1=[0.9, 0.9, 1.0, 1.0], edgeWidth=0.02,
               edgeColour=[0.05, 0.05, 0.1, 1.0]),
    ]

    # One swing: the right arm and the chest turn and come back.
    def rot(axis, deg):
        h = math.radians(deg) / 2
        return [round(axis[0] * math.sin(h), 6), round(axis[1] * math.sin(h), 6),
                round(axis[2] * math.sin(h), 6), round(math.cos(h), 6)]

    def num(name):
        return order.index(name) + 1

    # The animation holds a motion for every node of its group: the parts' own nodes (bone 0) and
    # every bone; the ones that do not move keep their rest pose.
    swing = {"arm_r": ((0, 0, 1), -40), "fore_r": ((0, 1, 0), 30), "chest": ((0, 1, 0), 20),
             "arm_l": ((0, 0, 1), 30)}
    motions = []
    for part, names in ((1, [None] + order), (2, [None, "grip"])):
        for bone_name in names:
            axis, deg = swing.get(bone_name, ((0, 1, 0), 0))
            keys = [{"frame": f, "flags": 0, "position": [0, 0, 0], "rotation": rot(axis, d), "scale": [1, 1, 1]}
                    for f, d in ((0, 0), (15, deg), (30, 0))]
            bone = 0 if bone_name is None else (num(bone_name) if part == 1 else 1)
            motions.append({"part": part, "bone": bone, "keys": keys})

    return {
        "name": "figure",
        "shaders": shaders,
        "parts": [p, s],
        "groups": [{"name": "all", "entries": [
            {"part": 1, "linkPart": 0, "linkBone": 0, "vector": [0, 0, 0]},
            {"part": 2, "linkPart": 1, "linkBone": num("hand_r"), "vector": [0, 0, 0]}]}],
        "anims": [{"name": "swing", "flags": 0, "last": 30, "loop": 0, "group": 1, "motions": motions}],
    }


def stage():
    p = new_part("stage")
    floor = MeshBuilder(p, "floor", "stage_floor", 0xFFFFFFFF)
    floor.add_box((-4, -0.1, -4), (4, 0.0, 4), lambda q: [])
    wall = MeshBuilder(p, "wall", "stage_floor", 0xFFB0B0C0)
    wall.add_box((-4, 0.0, 3.0), (4, 3.0, 3.2), lambda q: [])
    p["bones"] = [{"name": "root", "wmap": "", "position": [0, 0, 0], "second": [0, 0, 0], "children": []}]
    return {
        "name": "stage",
        "shaders": [shader(3, "stage", None, texture1="fig_ramp", value1=1.0)],
        "parts": [p],
        "groups": [{"name": "all", "entries": [{"part": 1, "linkPart": 0, "linkBone": 0, "vector": [0, 0, 0]}]}],
    }


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, doc in (("figure", figure()), ("stage", stage())):
        with open(os.path.join(HERE, name + ".json"), "w") as f:
            json.dump(doc, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
