"""Cases for check_simplified.py: the exact point-to-triangle distance, the
bucket search against a search of every triangle, the distances of a cube
with one vertex moved by a known amount (both ways), closedness and the
Euler characteristic of closed, open, torus-shaped and inconsistent meshes,
and the command line's bounds and exit statuses.

Run with the interpreter that has numpy and meshio; exit status 77
(skipped) when either is missing.
"""
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
try:
    import meshio
    import numpy as np
except ImportError as e:
    print("SKIP: numpy or meshio is not installed (Debian: python3-numpy, python3-meshio): %s" % e)
    sys.exit(SKIP)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_simplified as cs  # noqa: E402

SCRIPT = os.path.join(HERE, "check_simplified.py")


# --- fixtures ------------------------------------------------------------------

def cube(top_centre_shift=0.0):
    """The unit cube, each face split into four triangles around its centre
    (14 vertices, 24 triangles, normals outward); the top face's centre
    (vertex 13) raised by top_centre_shift."""
    corners = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
    # Each face's corners counter-clockwise seen from outside, then its centre.
    faces = [(0, 2, 3, 1), (0, 1, 5, 4), (1, 3, 7, 5), (3, 2, 6, 7), (2, 0, 4, 6), (4, 5, 7, 6)]
    points = [list(c) for c in corners]
    tris = []
    for quad in faces:
        centre = np.mean([corners[i] for i in quad], axis=0)
        points.append(list(centre))
        c = len(points) - 1
        tris += [(c, quad[i], quad[(i + 1) % 4]) for i in range(4)]
    points = np.array(points, dtype=np.float64)
    points[13, 2] += top_centre_shift
    return points, np.array(tris, dtype=np.int32)


def torus(n=12, m=8, big=2.0, small=0.5):
    u, v = np.meshgrid(np.arange(n) * 2 * math.pi / n, np.arange(m) * 2 * math.pi / m, indexing="ij")
    ring = big + small * np.cos(v)
    points = np.stack([ring * np.cos(u), ring * np.sin(u), small * np.sin(v)], axis=-1).reshape(-1, 3)
    tris = []
    for i in range(n):
        for j in range(m):
            a, b = i * m + j, ((i + 1) % n) * m + j
            c, d = ((i + 1) % n) * m + (j + 1) % m, i * m + (j + 1) % m
            tris += [(a, b, c), (a, c, d)]
    return points, np.array(tris, dtype=np.int32)


def icosphere(levels=2):
    t = (1 + 5 ** 0.5) / 2
    pts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t), (0, -1, -t), (0, 1, -t),
           (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    tris = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
            (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5),
            (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    pts = [np.array(p, dtype=np.float64) / np.linalg.norm(p) for p in pts]
    for _ in range(levels):
        mid = {}

        def middle(a, b):
            key = (min(a, b), max(a, b))
            if key not in mid:
                p = pts[a] + pts[b]
                pts.append(p / np.linalg.norm(p))
                mid[key] = len(pts) - 1
            return mid[key]
        new = []
        for a, b, c in tris:
            ab, bc, ca = middle(a, b), middle(b, c), middle(c, a)
            new += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        tris = new
    return np.array(pts), np.array(tris, dtype=np.int32)


def brute_distances(q, points, faces):
    """Every point against every triangle."""
    table = cs.triangle_table(points, faces)
    out = np.empty(len(q))
    for i, p in enumerate(q):
        out[i] = cs.point_triangle_sq(np.repeat(p[:, None], len(faces), 1), table).min()
    return np.sqrt(out)


# --- distances -------------------------------------------------------------------

class PointTriangleDistance(unittest.TestCase):
    # The triangle (0,0,0), (2,0,0), (0,2,0) and points in each of its
    # regions: above the inside, beyond each corner, beyond each edge.
    CASES = [
        ((0.5, 0.5, 3.0), 3.0),                      # above the inside
        ((0.5, 0.5, 0.0), 0.0),                      # in the triangle
        ((-1.0, -1.0, 0.0), math.sqrt(2)),           # beyond corner a
        ((3.0, -1.0, 1.0), math.sqrt(3)),            # beyond corner b
        ((0.0, 3.0, -2.0), math.sqrt(5)),            # beyond corner c
        ((1.0, -2.0, 0.0), 2.0),                     # beyond edge ab
        ((-0.5, 1.0, 0.5), math.sqrt(0.5)),          # beyond edge ac
        ((2.0, 2.0, 0.0), math.sqrt(2)),             # beyond edge bc
        ((1.5, 1.5, 1.0), math.sqrt(0.5 + 1.0)),     # beyond edge bc, off the plane
        ((1.1, 1.1, 1.0), math.sqrt(0.02 + 1.0)),    # just beyond edge bc, off the plane
        ((1.0, 0.9, -1.0), 1.0),                     # just inside edge bc, under the plane
    ]

    def test_regions_of_a_triangle(self):
        tri = np.array([[0, 0, 0], [2, 0, 0], [0, 2, 0]], dtype=np.float64)
        for p, want in self.CASES:
            with self.subTest(point=p):
                table = cs.triangle_table(tri, np.array([[0, 1, 2]]))
                got = math.sqrt(cs.point_triangle_sq(np.array(p, dtype=np.float64)[:, None], table)[0])
                self.assertAlmostEqual(got, want, places=12)

    def test_degenerate_triangles_measure_as_segments_and_points(self):
        pts = np.array([[0, 0, 0], [1, 0, 0], [3, 0, 0], [5, 5, 5]], dtype=np.float64)
        cases = [
            ((0, 1, 2), (2.0, 1.0, 0.0), 1.0),        # collinear, third corner beyond the second
            ((0, 2, 1), (4.0, 0.0, 0.0), 1.0),        # the same segment, corners in another order
            ((0, 1, 2), (-3.0, 4.0, 0.0), 5.0),       # collinear, beyond an end
            ((3, 3, 3), (5.0, 5.0, 8.0), 3.0),        # all three corners one point
        ]
        for corners, p, want in cases:
            with self.subTest(corners=corners, point=p):
                table = cs.triangle_table(pts, np.array([corners]))
                got = math.sqrt(cs.point_triangle_sq(np.array(p, dtype=np.float64)[:, None], table)[0])
                self.assertAlmostEqual(got, want, places=12)

    def test_random_triangles_against_dense_samples(self):
        # The exact distance is never more than the nearest of many samples
        # of the triangle, and within the samples' spacing of it.
        rng = np.random.default_rng(7)
        steps = 120
        i, j = np.meshgrid(np.arange(steps + 1), np.arange(steps + 1), indexing="ij")
        keep = i + j <= steps
        bary = np.stack([i[keep], j[keep]], 1) / steps
        for trial in range(40):
            with self.subTest(trial=trial):
                tri = rng.normal(size=(3, 3))
                if trial % 4 == 0:
                    tri[2] = tri[0] + 1e-3 * rng.normal(size=3)  # a sliver
                p = rng.normal(scale=2.0, size=3)
                samples = tri[0] + bary[:, :1] * (tri[1] - tri[0]) + bary[:, 1:] * (tri[2] - tri[0])
                sampled = np.linalg.norm(samples - p, axis=1).min()
                table = cs.triangle_table(tri, np.array([[0, 1, 2]]))
                exact = math.sqrt(cs.point_triangle_sq(p[:, None], table)[0])
                spacing = max(np.linalg.norm(tri[a] - tri[b]) for a, b in ((0, 1), (1, 2), (2, 0))) / steps
                self.assertLessEqual(exact, sampled + 1e-12)
                self.assertGreaterEqual(exact, sampled - spacing)


class BucketSearch(unittest.TestCase):
    """The bucket grid finds what a search of every triangle finds."""

    def meshes(self):
        rng = np.random.default_rng(3)
        sphere = icosphere(3)
        # A soup of triangles of very different sizes, degenerate ones among them.
        centres = rng.uniform(-1, 1, size=(300, 1, 3))
        sizes = rng.choice([0.01, 0.1, 1.5], size=(300, 1, 1))
        soup = (centres + sizes * rng.normal(size=(300, 3, 3))).reshape(-1, 3)
        soup_faces = np.arange(900).reshape(-1, 3)
        soup[3] = soup[4]                               # two corners at one point
        soup[8] = 0.5 * (soup[6] + soup[7])             # three corners on a line
        return [("icosphere", sphere), ("soup", (soup, soup_faces)), ("torus", torus(24, 12))]

    def queries(self, points):
        rng = np.random.default_rng(11)
        size = np.linalg.norm(points.max(0) - points.min(0))
        near = points[rng.integers(0, len(points), 200)] + rng.normal(scale=0.02 * size, size=(200, 3))
        mid = rng.uniform(-1.5, 1.5, size=(100, 3)) * size
        far = rng.normal(size=(20, 3)) * 30 * size
        return np.vstack([points[:20], near, mid, far])

    def test_matches_every_triangle_searched(self):
        for name, (points, faces) in self.meshes():
            q = self.queries(points)
            want = brute_distances(q, points, faces)
            # The default first radius, and one so small that nearly every
            # point goes through many widenings of the search.
            for radius in (None, 1e-4):
                with self.subTest(mesh=name, radius=radius):
                    got = cs.surface_distances(q, points, faces, radius=radius)
                    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12)

    def test_small_passes_and_a_capped_grid_change_nothing(self):
        points, faces = torus(24, 12)
        q = self.queries(points)
        want = cs.surface_distances(q, points, faces)
        names = ("PAIRS_PER_PASS", "ENTRIES_PER_PASS", "MAX_BUCKETS", "BIG_TRIANGLE_BUCKETS")
        saved = [getattr(cs, n) for n in names]
        # Passes of a few pairs and entries; a grid of 64 buckets; every
        # triangle that touches more than one bucket taken as a big one.
        for small in ((7, 50, 64, saved[3]), (saved[0], saved[1], saved[2], 1)):
            with self.subTest(settings=dict(zip(names, small))):
                try:
                    for n, v in zip(names, small):
                        setattr(cs, n, v)
                    got = cs.surface_distances(q, points, faces)
                finally:
                    for n, v in zip(names, saved):
                        setattr(cs, n, v)
                np.testing.assert_array_equal(got, want)


class MovedVertex(unittest.TestCase):
    """A cube against a copy with its top face's centre moved by d (up or
    down): that vertex lies d from the cube; the centre of the cube's top
    face lies d / 2 / sqrt(1/4 + d^2) from the copy's pyramid of four
    triangles. Swapping the files swaps the two directions."""

    def test_both_directions(self):
        for shift in (0.1, -0.1, 0.3):
            d = abs(shift)
            to_pyramid = 0.5 * d / math.sqrt(0.25 + d * d)
            flat, moved = cube(), cube(shift)
            for full, simple, simple_to_full, full_to_simple in (
                    (flat, moved, d, to_pyramid), (moved, flat, to_pyramid, d)):
                with self.subTest(shift=shift, full_is_flat=full is flat):
                    a = cs.surface_distances(simple[0], *full)
                    b = cs.surface_distances(full[0], *simple)
                    self.assertAlmostEqual(a.max(), simple_to_full, places=12)
                    self.assertAlmostEqual(b.max(), full_to_simple, places=12)
                    self.assertEqual(int(np.argmax(a if full is flat else b)), 13)

    def test_area_of_the_raised_cube(self):
        for shift in (0.0, 0.1, -0.3):
            with self.subTest(shift=shift):
                self.assertAlmostEqual(cs.surface_area(*cube(shift)), 5 + 2 * math.sqrt(0.25 + shift * shift),
                                       places=12)


# --- closedness and Euler characteristic ------------------------------------------

class Topology(unittest.TestCase):
    def cases(self):
        cube_pts, cube_faces = cube()
        top = np.flatnonzero((cube_faces == 13).any(1))
        flipped = cube_faces.copy()
        flipped[0] = flipped[0, ::-1]
        tor = torus()
        ico = icosphere(1)
        return [
            # name, faces, closed, euler, which kind breaks it
            ("cube", cube_faces, True, 2, None),
            ("icosphere", ico[1], True, 2, None),
            ("torus", tor[1], True, 0, None),
            ("cube with its top face open", np.delete(cube_faces, top, 0), False, 1, "border"),
            ("cube with one face flipped", flipped, False, 2, "same_direction"),
            ("cube with a face twice", np.vstack([cube_faces, cube_faces[:1, ::-1]]), False, 3, "shared"),
        ]

    def test_closed_and_euler(self):
        for name, faces, closed, euler, broken in self.cases():
            with self.subTest(mesh=name):
                report = cs.edge_report(faces)
                self.assertEqual(report["closed"], closed)
                self.assertEqual(cs.euler_characteristic(faces), euler)
                for kind in ("border", "shared", "same_direction"):
                    self.assertEqual(report[kind] > 0, kind == broken, kind)

    def test_collapsed_faces_are_left_out(self):
        _, faces = cube()
        extra = np.array([[0, 0, 1], [2, 3, 3], [5, 4, 5]])
        kept, dropped = cs.drop_collapsed(np.vstack([faces, extra]))
        self.assertEqual(dropped, 3)
        np.testing.assert_array_equal(kept, faces)


# --- the command line ------------------------------------------------------------

class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cube_pts, cube_faces = cube()
        top = np.flatnonzero((cube_faces == 13).any(1))
        meshes = {
            "cube.ply": cube(),
            "raised.ply": cube(0.1),
            "open.ply": (cube_pts, np.delete(cube_faces, top, 0)),
            "torus.obj": torus(),
            "cube.stl": cube(),
        }
        for name, (pts, faces) in meshes.items():
            kw = {"binary": True} if name.endswith((".ply", ".stl")) else {}
            meshio.write(os.path.join(d, name), meshio.Mesh(pts, [("triangle", faces)]), **kw)
        with open(os.path.join(d, "broken.ply"), "w") as f:
            f.write("ply\nformat ascii 1.0\nelement vertex 3\n")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_check(self, *args):
        files = [os.path.join(self.dir.name, a) if re.search(r"\.(ply|obj|stl)$", a) else a for a in args]
        run = subprocess.run([sys.executable, SCRIPT] + files, capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def test_bounds(self):
        # raised.ply: the cube's top centre 0.1 higher, 0.098 from the cube's
        # top centre; its area 0.33 % more.
        cases = [
            # arguments, exit status, text the output must hold
            (("cube.ply", "raised.ply", "--max-distance", "0.11"), 0, None),
            (("cube.ply", "raised.ply", "--max-distance", "0.099"), 1,
             r"FAIL: simplified vertex to the full surface: 1 vertices lie farther than 0\.099, the farthest 0\.1 "
             r"\(vertex 13 at \(0\.5, 0\.5, 1\.1\)\)"),
            (("raised.ply", "cube.ply", "--max-distance", "0.099"), 1,
             r"FAIL: full vertex to the simplified surface: 1 vertices lie farther"),
            (("cube.ply", "raised.ply", "--cell-size", "0.2", "--max-error", "0.55"), 0, r"0\.1 \(0\.5 cells\)"),
            (("cube.ply", "raised.ply", "--cell-size", "0.2", "--max-error", "0.45"), 1,
             r"farther than 0\.09 \(0\.45 cells\)"),
            (("cube.ply", "raised.ply", "--area-tolerance", "0.5"), 0, None),
            (("cube.ply", "raised.ply", "--area-tolerance", "0.2"), 1,
             r"FAIL: the simplified area is 0\.33\d* % off the full one's, more than 0\.2 %"),
            (("cube.ply", "open.ply", "--closed"), 1,
             r"FAIL: the full mesh is closed, the simplified one is not: 4 edges in one face only"),
            (("open.ply", "cube.ply", "--closed"), 0, r"the full mesh is open, so the simplified one need not"),
            (("cube.ply", "cube.stl", "--closed", "--euler", "2", "--max-distance", "0"), 0,
             r"closed: full yes; simplified yes"),
            (("torus.obj", "torus.obj", "--euler", "0"), 0, r"euler characteristic: full 0, simplified 0"),
            (("torus.obj", "torus.obj", "--euler", "2"), 1,
             r"FAIL: the simplified mesh's Euler characteristic is 0, not 2"),
            (("cube.ply", "raised.ply", "--max-error", "0.5"), 2, r"--max-error is in cell sizes"),
            (("cube.ply", "raised.ply", "--max-error", "1", "--max-distance", "1"), 2, r"not allowed with"),
            (("cube.ply", "broken.ply"), 2, r"^check_simplified: cannot read .*broken\.ply"),
            (("cube.ply", "missing.ply"), 2, r"^check_simplified: cannot read .*missing\.ply"),
        ]
        for args, status, text in cases:
            with self.subTest(args=" ".join(args)):
                code, out = self.run_check(*args)
                self.assertEqual(code, status, out)
                if text:
                    self.assertRegex(out, re.compile(text, re.M))
                if status == 2 and "cannot read" in (text or ""):
                    self.assertEqual(len(out.strip().splitlines()), 1, out)

    def test_measures_printed(self):
        code, out = self.run_check("cube.ply", "raised.ply", "--cell-size", "0.5")
        self.assertEqual(code, 0, out)
        lines = dict(line.split(": ", 1) for line in out.splitlines())
        self.assertEqual(lines["full mesh"].split(", ", 1)[1], "14 vertices, 24 triangles")
        dist = {k: float(v.split()[0].rstrip(",")) for k, v in lines.items() if k.startswith("largest distance")}
        self.assertAlmostEqual(dist["largest distance, simplified vertex to the full surface"], 0.1, places=5)
        self.assertAlmostEqual(dist["largest distance, full vertex to the simplified surface"],
                               0.05 / math.sqrt(0.26), places=5)
        self.assertEqual(lines["closed"], "full yes; simplified yes")
        self.assertEqual(lines["euler characteristic"], "full 2, simplified 2")
        self.assertRegex(lines["area"], r"^full 6, simplified 6\.0198\d*, ratio 1\.0033\d*$")


if __name__ == "__main__":
    unittest.main()
