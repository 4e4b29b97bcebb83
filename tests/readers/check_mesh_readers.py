"""Reads the mesh files of mesh_formats_driver back with independent readers.

meshio reads the PLY, the OBJ and the binary STL, admesh the ASCII and the
binary STL, PrusaSlicer (--info) the 3MF and the OBJ. The OBJ holds the PLY's
vertices and faces exactly; PrusaSlicer counts the PLY's faces in the 3MF
and the OBJ, and with --sphere finds them manifold and in one part. The
largest piece (largest.ply, largest.3mf, scaled to 80 mm) is one connected
piece, closed as the whole mesh is, within 0..80 mm.
Checked: the counts agree (facets in both STLs, faces of the PLY = triangles
minus the dropped collapsed ones), the coordinates of every reader equal the
ASCII STL's within its 6 significant digits, the PLY is closed (every
directed edge has its reverse as often as itself), and with --sphere it is a
closed 2-manifold: every edge in exactly two faces, Euler characteristic 2.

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


def check_edges(faces, what, manifold):
    """Every directed edge has its reverse as often as itself; with
    `manifold`, every edge is in exactly two faces. Returns the edge count."""
    directed = Counter()
    for a, b, c in faces.tolist():
        directed[(a, b)] += 1
        directed[(b, c)] += 1
        directed[(c, a)] += 1
    for (a, b), n in directed.items():
        if directed.get((b, a), 0) != n:
            fail("%s edge %d-%d: %d times one way, %d the other" % (what, a, b, n, directed.get((b, a), 0)))
    undirected = Counter()
    for (a, b), n in directed.items():
        undirected[(min(a, b), max(a, b))] += n
    if manifold:
        odd = [e for e, n in undirected.items() if n != 2]
        if odd:
            fail("%d %s edges are not in exactly two faces, e.g. %s" % (len(odd), what, odd[0]))
    return len(undirected)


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--inp", required=True)
    ap.add_argument("--layers", type=int, default=1)
    ap.add_argument("--sphere", action="store_true")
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

    with tempfile.TemporaryDirectory() as d:
        run = subprocess.run([args.driver, args.inp, d, str(args.layers)], capture_output=True, text=True)
        if run.returncode != 0:
            fail("driver failed: %s%s" % (run.stdout, run.stderr))
        counts = {k: int(v) for k, v in re.findall(r"^(\w+) (\d+)$", run.stdout, re.M)}
        ntri, nfaces, ndropped = counts["triangles"], counts["faces"], counts["dropped"]
        if ntri == 0:
            fail("the grid gives no triangles")
        if nfaces != ntri - ndropped:
            fail("PLY faces %d != triangles %d - dropped %d" % (nfaces, ntri, ndropped))

        ascii_path = os.path.join(d, "mesh.stl")
        binary_path = os.path.join(d, "mesh_binary.stl")
        ply_path = os.path.join(d, "mesh.ply")
        with open(binary_path, "rb") as f:
            if f.read(5) == b"solid":
                fail("the binary STL header starts with 'solid'")

        # admesh: the facet counts of both STLs; the binary one's exact
        # coordinates make admesh's degenerate facets our dropped triangles.
        a_stats, a_out = admesh_stats(ascii_path)
        b_stats, b_out = admesh_stats(binary_path)
        for name, st in (("ASCII", a_stats), ("binary", b_stats)):
            if st["Number of facets"][0] != ntri:
                fail("admesh counts %d facets in the %s STL, expected %d" % (st["Number of facets"][0], name, ntri))
        if "Binary STL file" not in b_out:
            fail("admesh did not take the binary STL for binary")
        if b_stats["Degenerate facets"][0] != ndropped:
            fail("admesh finds %d degenerate facets in the binary STL, the PLY dropped %d"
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

        # meshio: the PLY. Its faces are the triangles less the collapsed ones,
        # in order: collapsed means two corners with identical binary coordinates.
        ply = meshio.read(ply_path, file_format="ply")
        faces = np.asarray(ply.cells_dict["triangle"], dtype=np.int64)
        pts = np.asarray(ply.points)
        if pts.dtype != np.float32:
            fail("PLY points are %s, not float32" % pts.dtype)
        if faces.shape != (nfaces, 3) or pts.shape != (counts["vertices"], 3):
            fail("meshio reads %s faces and %s points, expected %d and %d"
                 % (faces.shape, pts.shape, nfaces, counts["vertices"]))
        exact = np.asarray(stl.points, dtype=np.float32)[stl.cells_dict["triangle"]]
        bits = exact.view(np.uint32)
        collapsed = (bits[:, 0] == bits[:, 1]).all(1) | (bits[:, 1] == bits[:, 2]).all(1) | \
                    (bits[:, 0] == bits[:, 2]).all(1)
        if int(collapsed.sum()) != ndropped:
            fail("%d collapsed triangles in the binary STL, the PLY dropped %d" % (collapsed.sum(), ndropped))
        close_to_ascii(pts.astype(np.float64)[faces], ref[~collapsed], "PLY")
        if len(np.unique(pts.view(np.uint32).reshape(-1, 3), axis=0)) != len(pts):
            fail("the PLY repeats a vertex: welding missed one")
        if np.setdiff1d(np.arange(len(pts)), faces.ravel()).size:
            fail("the PLY has vertices that no face uses")

        nedges = check_edges(faces, "PLY", args.sphere)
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

        # The largest piece: one piece, closed, scaled into 0..80 mm.
        largest = meshio.read(os.path.join(d, "largest.ply"), file_format="ply")
        lfaces = np.asarray(largest.cells_dict["triangle"], dtype=np.int64)
        lpts = np.asarray(largest.points, dtype=np.float64)
        if pieces(len(lpts), lfaces) != 1:
            fail("largest.ply holds %d pieces" % pieces(len(lpts), lfaces))
        check_edges(lfaces, "largest.ply", args.sphere)
        if len(lfaces) != nfaces - counts["largest_dropped_faces"]:
            fail("largest.ply has %d faces; %d less %d dropped expected"
                 % (len(lfaces), nfaces, counts["largest_dropped_faces"]))
        if args.sphere and counts["largest_dropped_pieces"] != 0:
            fail("the sphere is one piece, yet %d were dropped" % counts["largest_dropped_pieces"])
        if lpts.min() < 0 or lpts.max() > 80 * (1 + 1e-6):
            fail("largest.ply reaches %g..%g, outside 0..80 mm" % (lpts.min(), lpts.max()))

        # PrusaSlicer reads the 3MF and the OBJ.
        if shutil.which("prusa-slicer") is None:
            print("SKIP: every other check passed; prusa-slicer is not installed (Debian: prusa-slicer, "
                  "--no-install-recommends), its 3MF and OBJ checks did not run")
            return SKIP
        for name, want in (("mesh.3mf", nfaces), ("mesh.obj", nfaces), ("largest.3mf", len(lfaces))):
            info = prusa_info(os.path.join(d, name))
            if int(info["number_of_facets"]) != want:
                fail("prusa-slicer counts %s facets in %s, expected %d" % (info["number_of_facets"], name, want))
            if args.sphere and (info.get("manifold") != "yes" or int(info.get("number_of_parts", -1)) != 1
                                or int(info.get("open_edges", 0)) != 0):
                fail("prusa-slicer finds %s not one closed manifold part: %s" % (name, info))
        info = prusa_info(os.path.join(d, "largest.3mf"))
        extent = lpts.max(0) - lpts.min(0)
        for k, axis in enumerate("xyz"):
            if abs(float(info["size_" + axis]) - extent[k]) > 1e-3 * 80:
                fail("prusa-slicer sizes largest.3mf %s mm along %s, the mesh spans %g mm"
                     % (info["size_" + axis], axis, extent[k]))

    print("OK: %d triangles, %d PLY faces, %d dropped, %d vertices; OBJ and 3MF read back"
          % (ntri, nfaces, ndropped, counts["vertices"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
