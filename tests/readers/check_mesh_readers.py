"""Reads the mesh files of mesh_formats_driver back with independent readers.

meshio reads the PLY, the OBJ and the binary STL, admesh the ASCII and the
binary STL, PrusaSlicer (--info) the 3MF and the OBJ. The OBJ holds the PLY's
vertices and faces exactly; PrusaSlicer counts the PLY's faces in the 3MF
and the OBJ, finds them manifold, and the largest piece in one part. The
largest piece (largest.ply, largest.3mf, scaled to 80 mm) is one connected
piece, a 2-manifold as the whole mesh is, within 0..80 mm.
Checked: the counts agree (facets in both STLs, faces of the PLY = triangles
minus the dropped ones), the coordinates of every reader equal the ASCII
STL's within its 6 significant digits, and the PLY is a 2-manifold
(check_manifold: every edge in two faces that use it in opposite
directions, one face only where the box cuts the surface, every vertex's
faces one fan); with --sphere it is closed, Euler characteristic 2.
--welded checks the welded files alone (the driver writes no STL).

Exit status 77 (skipped) when meshio or admesh is missing, and when
prusa-slicer is missing after every other check passed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import Counter

SKIP = 77


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def admesh_stats(path):
    out = subprocess.run(["admesh", path], capture_output=True, check=True).stdout.decode("utf-8", "replace")
    stats = {}
    for key in ("Number of facets", "Total disconnected facets", "Degenerate facets", "Backwards edges",
                "Edges fixed", "Number of parts"):
        m = re.search(re.escape(key) + r"\s*:\s*(\d+)(?:\s+(\d+))?", out)
        if not m:
            fail("admesh printed no '%s' for %s:\n%s" % (key, path, out))
        stats[key] = [int(g) for g in m.groups() if g is not None]
    if "File type          : Binary STL file" not in out and "File type          : ASCII STL file" not in out:
        fail("admesh did not recognise %s:\n%s" % (path, out))
    return stats, out


def ascii_triangles(path, np):
    """The vertices of the ASCII STL as its text gives them, facet by facet."""
    with open(path) as f:
        text = f.read()
    vals = [float(v) for v in re.findall(r"^\t\tvertex (\S+) (\S+) (\S+)$", text, re.M) for v in v]
    return np.array(vals, dtype=np.float64).reshape(-1, 3, 3)


def close_to_ascii(tris, ref, what):
    """Every coordinate within the rounding of a 6-significant-digit print."""
    if tris.shape != ref.shape:
        fail("%s: %s triangles against %s in the ASCII STL" % (what, tris.shape, ref.shape))
    import numpy as np
    tol = 5.01e-6 * np.abs(ref) + 1e-37
    bad = np.abs(tris - ref) > tol
    if bad.any():
        i = np.argwhere(bad)[0]
        fail("%s: coordinate %s is %r, the ASCII STL says %r" % (what, tuple(i), tris[tuple(i)], ref[tuple(i)]))


def prusa_info(path):
    """PrusaSlicer's --info of one file, as a dict of its key = value lines."""
    run = subprocess.run(["prusa-slicer", "--info", path], capture_output=True, text=True)
    if run.returncode != 0:
        fail("prusa-slicer --info %s failed:\n%s%s" % (path, run.stdout, run.stderr))
    info = dict(re.findall(r"^(\w+) = +(\S+)$", run.stdout, re.M))
    if "number_of_facets" not in info:
        fail("prusa-slicer printed no number_of_facets for %s:\n%s" % (path, run.stdout))
    return info


def check_manifold(faces, pts, box, what):
    """The faces are an oriented 2-manifold: every undirected edge is in
    exactly two faces, or one where both its ends lie on the box (the box
    cuts the surface there); no directed edge is used twice, so the two
    faces of an edge use it in opposite directions; and the faces around
    each vertex form a single fan (a cycle, or a path at the box). Returns
    the number of edges. numpy throughout: fast enough for CI."""
    import numpy as np
    nv = len(pts)
    f = np.asarray(faces, dtype=np.int64)
    a, b, c = f[:, 0], f[:, 1], f[:, 2]
    src = np.concatenate([a, b, c])
    dst = np.concatenate([b, c, a])
    directed = src * nv + dst
    uniq, counts = np.unique(directed, return_counts=True)
    if (counts > 1).any():
        e = uniq[np.argmax(counts > 1)]
        fail("%s: directed edge %d-%d is in %d faces (orientation or a repeated face)"
             % (what, e // nv, e % nv, counts.max()))
    und, ucounts = np.unique(np.minimum(src, dst) * nv + np.maximum(src, dst), return_counts=True)
    on_box = np.zeros(nv, dtype=bool)
    for k in range(3):
        on_box |= (pts[:, k] <= box[0][k]) | (pts[:, k] >= box[1][k])
    u0, u1 = und // nv, und % nv
    single = ucounts == 1
    bad = (ucounts > 2) | (single & ~(on_box[u0] & on_box[u1]))
    if bad.any():
        i = np.argmax(bad)
        fail("%s: %d edges are not in exactly two faces, e.g. %d-%d in %d"
             % (what, int(bad.sum()), u0[i], u1[i], ucounts[i]))
    # The link of each vertex: for face (a, b, c), a sees b -> c, b sees
    # c -> a, c sees a -> b. Each vertex's link entries, followed from
    # 'from' to 'to', must make one cycle (or one path for a vertex on the box).
    v = src
    frm = dst
    to = np.concatenate([c, a, b])
    order = np.argsort(v * nv + frm, kind="stable")
    keys = (v * nv + frm)[order]
    nxt_key = (v * nv + to)[order]
    pos = np.searchsorted(keys, nxt_key)
    pos_ok = (pos < len(keys)) & (keys[np.minimum(pos, len(keys) - 1)] == nxt_key)
    idx = np.arange(len(keys))
    nxt = np.where(pos_ok, pos, idx)
    vs = v[order]
    # Path starts: entries whose 'from' is nobody's 'to' at that vertex.
    starts = np.bincount(vs[~np.isin(keys, nxt_key)], minlength=nv)
    label = idx.copy()
    hop = nxt.copy()
    for _ in range(int(np.ceil(np.log2(max(2, np.bincount(vs).max())))) + 1):
        label = np.minimum(label, label[hop])
        hop = hop[hop]
    cycles = np.bincount(vs[(label == idx) & pos_ok], minlength=nv)
    used = np.bincount(vs, minlength=nv) > 0
    closed = used & (starts == 0)
    if (closed & (cycles != 1)).any():
        w = int(np.argmax(closed & (cycles != 1)))
        fail("%s: the faces around vertex %d make %d fans, not one" % (what, w, cycles[w]))
    if (starts > 1).any() or ((starts == 1) & ~on_box).any():
        w = int(np.argmax((starts > 1) | ((starts == 1) & ~on_box)))
        fail("%s: the faces around vertex %d make %d open fans" % (what, w, starts[w]))
    return len(und)


def pieces(nvertices, faces):
    """Connected pieces of the faces (through shared vertices)."""
    parent = list(range(nvertices))

    def find(v):
        while parent[v] != v:
            parent[v] = parent[parent[v]]
            v = parent[v]
        return v
    for a, b, c in faces.tolist():
        ra = find(a)
        for x in (b, c):
            rx = find(x)
            if rx != ra:
                parent[rx] = ra
    return len({find(int(v)) for v in set(faces.ravel().tolist())})


def box_of(inp):
    """The box of a parameter file, as float32 (the mesh's own precision)."""
    import numpy as np
    text = open(inp).read()
    box = []
    for key in ("xyz_min", "xyz_max"):
        m = re.search(r"^%s\s*=\s*\(([^)]*)\)" % key, text, re.M)
        box.append(np.array([float(x) for x in m.group(1).split(",")], dtype=np.float32))
    return box


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--inp", required=True)
    ap.add_argument("--layers", type=int, default=1)
    ap.add_argument("--block-triangles", type=int, default=0)
    ap.add_argument("--sphere", action="store_true")
    ap.add_argument("--welded", action="store_true")
    args = ap.parse_args()

    try:
        import meshio
        import numpy as np
    except ImportError as e:
        print("SKIP: meshio is not installed (Debian: python3-meshio): %s" % e)
        return SKIP
    if shutil.which("admesh") is None:
        print("SKIP: admesh is not installed (Debian: admesh)")
        return SKIP
    box = box_of(args.inp)

    with tempfile.TemporaryDirectory() as d:
        cmd = [args.driver, args.inp, d, str(args.layers), str(args.block_triangles)]
        if args.welded:
            cmd.append("welded")
        run = subprocess.run(cmd, capture_output=True, text=True)
        if run.returncode != 0:
            fail("driver failed: %s%s" % (run.stdout, run.stderr))
        counts = {k: int(v) for k, v in re.findall(r"^(\w+) (\d+)$", run.stdout, re.M)}
        ntri, nfaces, ndropped = counts["triangles"], counts["faces"], counts["dropped"]
        if ntri == 0:
            fail("the grid gives no triangles")
        if nfaces != ntri - ndropped:
            fail("PLY faces %d != triangles %d - dropped %d" % (nfaces, ntri, ndropped))

        ply_path = os.path.join(d, "mesh.ply")
        ply = meshio.read(ply_path, file_format="ply")
        faces = np.asarray(ply.cells_dict["triangle"], dtype=np.int64)
        pts = np.asarray(ply.points)
        if pts.dtype != np.float32:
            fail("PLY points are %s, not float32" % pts.dtype)
        if faces.shape != (nfaces, 3) or pts.shape != (counts["vertices"], 3):
            fail("meshio reads %s faces and %s points, expected %d and %d"
                 % (faces.shape, pts.shape, nfaces, counts["vertices"]))
        if np.setdiff1d(np.arange(len(pts)), faces.ravel()).size:
            fail("the PLY has vertices that no face uses")

        if not args.welded:
            ascii_path = os.path.join(d, "mesh.stl")
            binary_path = os.path.join(d, "mesh_binary.stl")
            with open(binary_path, "rb") as f:
                if f.read(5) == b"solid":
                    fail("the binary STL header starts with 'solid'")

            # admesh: the facet counts of both STLs. Welded by id, the PLY
            # drops only triangles two of whose corners are one vertex: they
            # have no area, so they are among admesh's degenerate facets
            # (which also counts triangles of no area on three vertices).
            a_stats, a_out = admesh_stats(ascii_path)
            b_stats, b_out = admesh_stats(binary_path)
            for name, st in (("ASCII", a_stats), ("binary", b_stats)):
                if st["Number of facets"][0] != ntri:
                    fail("admesh counts %d facets in the %s STL, expected %d" % (st["Number of facets"][0], name, ntri))
            if "Binary STL file" not in b_out:
                fail("admesh did not take the binary STL for binary")
            if b_stats["Degenerate facets"][0] < ndropped:
                fail("admesh finds %d degenerate facets in the binary STL, yet the PLY dropped %d"
                     % (b_stats["Degenerate facets"][0], ndropped))
            if args.sphere:
                for name, st in (("ASCII", a_stats), ("binary", b_stats)):
                    if st["Total disconnected facets"] != [0, 0] or st["Backwards edges"][0] != 0 \
                            or st["Edges fixed"][0] != 0 or st["Number of parts"][0] != 1:
                        fail("admesh finds the %s STL of the sphere open or inconsistent:\n%s" % (name, a_out))

            ref = ascii_triangles(ascii_path, np)
            if ref.shape[0] != ntri:
                fail("the ASCII STL has %d facets, expected %d" % (ref.shape[0], ntri))

            # meshio: the binary STL, triangle by triangle against the ASCII text.
            stl = meshio.read(binary_path, file_format="stl")
            stl_tris = np.asarray(stl.points, dtype=np.float64)[stl.cells_dict["triangle"]]
            close_to_ascii(stl_tris, ref, "binary STL")

            # The PLY's faces are the triangles, in order, less the dropped
            # ones; every dropped one has two corners of identical bits.
            exact = np.asarray(stl.points, dtype=np.float32)[stl.cells_dict["triangle"]]
            bits = exact.view(np.uint32)
            collapsed = (bits[:, 0] == bits[:, 1]).all(1) | (bits[:, 1] == bits[:, 2]).all(1) | \
                        (bits[:, 0] == bits[:, 2]).all(1)
            ply_bits = pts[faces].view(np.uint32).reshape(-1, 9)
            stl_bits = bits.reshape(-1, 9)
            if ndropped == 0:
                keep = np.ones(ntri, dtype=bool)
            else:
                # Match the faces to the triangles in order, skipping the dropped.
                keep = np.zeros(ntri, dtype=bool)
                t = 0
                for i in range(nfaces):
                    while t < ntri and not np.array_equal(stl_bits[t], ply_bits[i]):
                        if not collapsed[t]:
                            fail("the PLY left out triangle %d, which has three distinct corners" % t)
                        t += 1
                    keep[t] = True
                    t += 1
            if int((~keep).sum()) != ndropped:
                fail("%d triangles missing from the PLY, it says it dropped %d" % ((~keep).sum(), ndropped))
            close_to_ascii(pts.astype(np.float64)[faces], ref[keep], "PLY")

        nedges = check_manifold(faces, pts, box, "PLY")
        if args.sphere:
            euler = len(pts) - nedges + len(faces)
            if euler != 2:
                fail("PLY Euler characteristic %d, expected 2" % euler)

        # meshio: the OBJ holds the PLY's vertices (to the bit, as float32)
        # and faces.
        obj = meshio.read(os.path.join(d, "mesh.obj"), file_format="obj")
        obj_faces = np.asarray(obj.cells_dict["triangle"], dtype=np.int64)
        obj_pts = np.asarray(obj.points, dtype=np.float64).astype(np.float32)
        if obj_pts.shape != pts.shape or not np.array_equal(obj_pts.view(np.uint32), pts.view(np.uint32)):
            fail("the OBJ's %s vertices are not the PLY's %s" % (obj_pts.shape, pts.shape))
        if not np.array_equal(obj_faces, faces):
            fail("the OBJ's %s faces are not the PLY's %s" % (obj_faces.shape, faces.shape))

        # The largest piece: one piece, a 2-manifold, scaled into 0..80 mm.
        largest = meshio.read(os.path.join(d, "largest.ply"), file_format="ply")
        lfaces = np.asarray(largest.cells_dict["triangle"], dtype=np.int64)
        lpts = np.asarray(largest.points, dtype=np.float64)
        if pieces(len(lpts), lfaces) != 1:
            fail("largest.ply holds %d pieces" % pieces(len(lpts), lfaces))
        span = float((box[1] - box[0]).max())
        lbox = [(box[0] - box[0]) * np.float32(80 / span), (box[1] - box[0]) * np.float32(80 / span)]
        check_manifold(lfaces, np.asarray(largest.points), [lbox[0] + 1e-4, lbox[1] - 1e-4], "largest.ply")
        if len(lfaces) != nfaces - counts["largest_dropped_faces"]:
            fail("largest.ply has %d faces; %d less %d dropped expected"
                 % (len(lfaces), nfaces, counts["largest_dropped_faces"]))
        if args.sphere and counts["largest_dropped_pieces"] != 0:
            fail("the sphere is one piece, yet %d were dropped" % counts["largest_dropped_pieces"])
        if lpts.min() < 0 or lpts.max() > 80 * (1 + 1e-6):
            fail("largest.ply reaches %g..%g, outside 0..80 mm" % (lpts.min(), lpts.max()))

        # PrusaSlicer reads the 3MF and the OBJ: manifold, the largest piece
        # in one part.
        if shutil.which("prusa-slicer") is None:
            print("SKIP: every other check passed; prusa-slicer is not installed (Debian: prusa-slicer, "
                  "--no-install-recommends), its 3MF and OBJ checks did not run")
            return SKIP
        for name, want in (("mesh.3mf", nfaces), ("mesh.obj", nfaces), ("largest.3mf", len(lfaces))):
            info = prusa_info(os.path.join(d, name))
            if int(info["number_of_facets"]) != want:
                fail("prusa-slicer counts %s facets in %s, expected %d" % (info["number_of_facets"], name, want))
            one_part = args.sphere or name == "largest.3mf"
            if info.get("manifold") != "yes" or int(info.get("open_edges", 0)) != 0 \
                    or (one_part and int(info.get("number_of_parts", -1)) != 1):
                fail("prusa-slicer finds %s not a closed manifold%s: %s"
                     % (name, " in one part" if one_part else "", info))
        info = prusa_info(os.path.join(d, "largest.3mf"))
        extent = lpts.max(0) - lpts.min(0)
        for k, axis in enumerate("xyz"):
            if abs(float(info["size_" + axis]) - extent[k]) > 1e-3 * 80:
                fail("prusa-slicer sizes largest.3mf %s mm along %s, the mesh spans %g mm"
                     % (info["size_" + axis], axis, extent[k]))

    print("OK: %d triangles, %d PLY faces, %d dropped, %d vertices, %d edges; a 2-manifold; OBJ and 3MF read back"
          % (ntri, nfaces, ndropped, counts["vertices"], nedges))
    return 0


if __name__ == "__main__":
    sys.exit(main())
