#!/usr/bin/env python3
"""Writes the IGES fixtures of the simulation kit's model tests (run from this folder)."""


def iges(entities, eol="\n", delims=(",", ";")):
    """entities: list of dicts with type, params (list), level, matrix, form, sub."""
    pd, rd = delims
    s = ["%-72sS%7d" % ("kit fixture", 1)]
    g = "1H%s%s1H%s%s4Hkit%s%s" % (pd, pd, rd, pd, pd, rd) if delims != (",", ";") else "1H,,1H;,4Hkit;"
    gl = [g[i:i + 72] for i in range(0, len(g), 72)]
    glines = ["%-72sG%7d" % (x, i + 1) for i, x in enumerate(gl)]
    d, p = [], []
    for n, e in enumerate(entities):
        de = 2 * n + 1
        text = pd.join(str(x) for x in [e["type"]] + e["params"]) + rd
        chunks = [text[i:i + 64] for i in range(0, len(text), 64)] or [""]
        start = len(p) + 1
        for c in chunks:
            p.append("%-64s%8dP%7d" % (c, de, len(p) + 1))
        status = "00%02d0000" % e.get("sub", 0)
        d.append("%8d%8d%8d%8d%8d%8d%8d%8s%-8sD%7d" % (
            e["type"], start, 0, 0, e.get("level", 0), 0, e.get("matrix", 0), "", status[:8], de))
        d.append("%8d%8d%8d%8d%8d%8s%8s%8s%8dD%7d" % (
            e["type"], 0, 0, len(chunks), e.get("form", 0), "", "", "", 0, de + 1))
    t = "S%7dG%7dD%7dP%7d%40sT%7d" % (len(s), len(glines), len(d), len(p), "", 1)
    return eol.join(s + glines + d + p + [t]) + eol


def write(name, entities, **kw):
    with open(name, "w", newline="") as f:
        f.write(iges(entities, **kw))


def E(type, params, **kw):
    return dict(type=type, params=params, **kw)


def bilinear(p00, p10, p01, p11):
    """Degree-1 NSURF over [0,1]x[0,1] with its four corners."""
    pts = []
    for q in (p00, p10, p01, p11):
        pts += list(q)
    return E(128, [1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1] + pts + [0, 1, 0, 1])


# One of each entity kind the reader knows, with a transform, a composite and a few refused ones.
entities = [
    E(116, [1.0, 2.0, 3.0]),                                   # 1 point
    E(110, [0, 0, 0, 10, 0, 0], level=3),                      # 3 line
    E(100, [5.0, 0, 0, 10, 0, 10, 0]),                         # 5 full circle radius 10, z 5
    E(104, [1, 0, 4, 0, 0, -16, 0, 4, 0, 4, 0], form=1),  # 7 ellipse a 4 b 2, closed
    E(104, [1, 0, -1, 0, 0, -1, 0, 1, 0, 2, 1], form=2),       # 9 hyperbola: dropped
    E(106, [2, 3, 0, 0, 0, 1, 0, 0, 1, 1, 0]),                 # 11 three points
    E(126, [3, 3, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
            0, 0, 0, 1, 2, 0, 2, 2, 0, 3, 0, 0, 0, 1]),      # 13 cubic Bezier
    E(108, [0, 0, 1, 5, 0, 0, 0, 0]),                          # 15 plane z = 5
    E(110, [0, 0, 0, 1, 0, 0], sub=1),                         # 17 composite member
    E(110, [1, 0, 0, 1, 1, 0], sub=1),                         # 19 composite member
    E(102, [2, 17, 19], level=7),                              # 21 composite on level 7
    E(124, [1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30]),           # 23 translation (10, 20, 30)
    E(116, [1.0, 1.0, 1.0], matrix=23),                        # 25 moved point
    E(112, [1, 2, 3]),                                         # 27 type the reader does not know
]
write("entities.igs", entities)

# A bilinear patch trimmed by a square loop in parameter space, and the same patch trimmed by
# a model-space triangle only.
patch = bilinear((0, 0, 0), (10, 0, 0), (0, 10, 0), (10, 10, 0))
patch["sub"] = 1
trimmed = [
    patch,                                                     # 1 surface
    E(110, [0.25, 0.25, 0, 0.75, 0.25, 0], sub=1),             # 3
    E(110, [0.75, 0.25, 0, 0.75, 0.75, 0], sub=1),             # 5
    E(110, [0.75, 0.75, 0, 0.25, 0.75, 0], sub=1),             # 7
    E(110, [0.25, 0.75, 0, 0.25, 0.25, 0], sub=1),             # 9
    E(102, [4, 3, 5, 7, 9], sub=1),                            # 11 loop in (u, v)
    E(142, [1, 1, 11, 0, 1], sub=1),                           # 13 curve on surface
    E(144, [1, 1, 0, 13]),                                     # 15 trimmed surface
    E(110, [2, 2, 0, 8, 2, 0], sub=1),                         # 17 model-space triangle
    E(110, [8, 2, 0, 5, 8, 0], sub=1),                         # 19
    E(110, [5, 8, 0, 2, 2, 0], sub=1),                         # 21
    E(102, [3, 17, 19, 21], sub=1),                            # 23
    E(142, [1, 1, 0, 23, 2], sub=1),                           # 25
    E(144, [1, 1, 0, 25]),                                     # 27 trimmed by the triangle
]
write("trimmed.igs", trimmed)


def box(x0, y0, z0, x1, y1, z1):
    """Six bilinear faces of a box."""
    c = lambda i, j, k: (x1 if i else x0, y1 if j else y0, z1 if k else z0)
    return [
        bilinear(c(0, 0, 0), c(1, 0, 0), c(0, 1, 0), c(1, 1, 0)),
        bilinear(c(0, 0, 1), c(1, 0, 1), c(0, 1, 1), c(1, 1, 1)),
        bilinear(c(0, 0, 0), c(1, 0, 0), c(0, 0, 1), c(1, 0, 1)),
        bilinear(c(0, 1, 0), c(1, 1, 0), c(0, 1, 1), c(1, 1, 1)),
        bilinear(c(0, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0, 1, 1)),
        bilinear(c(1, 0, 0), c(1, 1, 0), c(1, 0, 1), c(1, 1, 1)),
    ]


def brep(faces):
    """A manifold solid of the given surfaces: surfaces, faces, shell, solid."""
    out = []
    for f in faces:
        f["sub"] = 1
        out.append(f)
    n = len(faces)
    face_des = []
    for i in range(n):
        out.append(E(510, [2 * i + 1, 1, 0, 0], sub=1))
        face_des.append(2 * len(out) - 1)
    shell_params = [n]
    for de in face_des:
        shell_params += [de, 1]
    out.append(E(514, shell_params, sub=1))
    out.append(E(186, [2 * len(out) - 1, 1, 0]))
    return out


write("brep.igs", brep(box(0, 0, 0, 1, 2, 3)))
write("bed.igs", brep(box(-100, -60, -20, 100, 60, 0)))
write("head.igs", brep(box(-15, -15, 0, 15, 15, 80)))
write("crlf.igs", [E(116, [4.0, 5.0, 6.0]), E(110, [0, 0, 0, 0, 0, 7])], eol="\r\n")
write("delimiters.igs", [E(116, [7.0, 8.0, 9.0])], delims=("/", "!"))
with open("not_iges.txt", "w") as f:
    f.write("just some text, not a model file\n")
