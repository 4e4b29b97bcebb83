"""Measures a simplified mesh against the full mesh it came from.

    check_simplified.py FULL SIMPLIFIED [--cell-size H] [--max-error E | --max-distance D]
                        [--closed] [--euler N] [--area-tolerance P]

Reads both files with meshio (PLY, OBJ, STL; an STL's corners are joined by
their exact coordinates, the indexed formats keep their own vertices) and
prints one line per measure:

- the largest distance from a vertex of the simplified mesh to the full
  mesh's surface, and from a vertex of the full mesh to the simplified
  surface (exact point-to-triangle distances, found through a grid of
  triangle buckets);
- whether each mesh is closed (every edge in exactly two faces, used in
  opposite directions), and its Euler characteristic V - E + F;
- both areas and their ratio.

Faces with a repeated corner (collapsed, no area) are left out of every
measure and counted. Distances are in the coordinates' units and, with
--cell-size H (the length of one cell in those units), also in cell sizes.

Bounds, each optional: --max-error E (cell sizes, needs --cell-size) or
--max-distance D (coordinate units) bounds both largest distances;
--closed asks the simplified mesh to be closed when the full one is;
--euler N its Euler characteristic; --area-tolerance P its area within P
percent of the full one's. A broken bound prints one line starting with
FAIL and the exit status is 1; a file that cannot be read, or a bad
argument, exits with status 2.

Its parts (Measured, compare, surface_distances, edge_report, ...) are also
used by bench/vtk_decimate.py.
"""
import argparse
import contextlib
import io
import math
import os
import sys

import numpy as np

# Point-triangle pairs evaluated at once: their temporaries stay in the caches.
PAIRS_PER_PASS = 1 << 16
# Bucket entries generated at once while the grid is filled.
ENTRIES_PER_PASS = 1 << 23
# The grid never has more buckets than this (it widens its buckets instead).
MAX_BUCKETS = 1 << 24
# How much the search radius grows for the points it has not settled yet.
RADIUS_GROWTH = 2.0
# The buckets' side, in search radii: larger buckets hold more triangles
# each, smaller ones take more entries per triangle.
BUCKET_PER_RADIUS = 3.0
# A triangle whose widened box touches more buckets is paired with every point.
BIG_TRIANGLE_BUCKETS = 4096


class MeshError(Exception):
    """A file that is not a triangle mesh we can measure."""


def read_mesh(path):
    """The points (float64, n x 3) and triangles (int64, m x 3) of a mesh
    file; polygons other than triangles are refused."""
    try:
        import meshio
    except ImportError as e:
        raise MeshError("meshio is not installed (Debian: python3-meshio): %s" % e)
    if not os.path.isfile(path):
        raise MeshError("cannot read %s: no such file" % path)
    if path.lower().endswith(".ply"):
        # meshio reads a PLY header without an end forever.
        with open(path, "rb") as f:
            if b"end_header" not in f.read(1 << 16):
                raise MeshError("cannot read %s: its PLY header has no end_header" % path)
    chatter = io.StringIO()
    try:
        # meshio prints some of its complaints and exits on others: its
        # words go into the one line below.
        with contextlib.redirect_stdout(chatter), contextlib.redirect_stderr(chatter):
            mesh = meshio.read(path)
    except (Exception, SystemExit) as e:  # meshio raises many kinds; each means "unreadable"
        why = " ".join((chatter.getvalue() + " " + str(e if not isinstance(e, SystemExit) else "")).split())
        raise MeshError("cannot read %s: %s" % (path, why or type(e).__name__))
    kinds = {block.type for block in mesh.cells}
    if kinds - {"triangle"}:
        raise MeshError("%s holds %s cells; only triangles are measured" % (path, ", ".join(sorted(kinds))))
    faces = [np.asarray(block.data, dtype=np.int64) for block in mesh.cells]
    faces = np.concatenate(faces) if faces else np.zeros((0, 3), dtype=np.int64)
    if len(faces) == 0:
        raise MeshError("%s holds no triangles" % path)
    return np.asarray(mesh.points, dtype=np.float64)[:, :3], faces


def drop_collapsed(faces):
    """The faces whose three corners are distinct vertices, and how many
    were left out."""
    keep = (faces[:, 0] != faces[:, 1]) & (faces[:, 1] != faces[:, 2]) & (faces[:, 0] != faces[:, 2])
    return faces[keep], int(len(faces) - keep.sum())


def used_vertices(faces):
    """The vertex ids the faces use, each once, sorted."""
    return np.unique(faces)


def edge_report(faces):
    """The mesh's edges by vertex id: how many there are and how many break
    closedness (in one face only, in more than two, or in two faces that run
    them the same way), with one example of each kind as a vertex pair."""
    src = faces.ravel()
    dst = faces[:, [1, 2, 0]].ravel()
    lo = np.minimum(src, dst)
    hi = np.maximum(src, dst)
    key = lo * (int(faces.max()) + 1) + hi
    order = np.argsort(key, kind="stable")
    key = key[order]
    starts = np.flatnonzero(np.r_[True, key[1:] != key[:-1]])
    uses = np.diff(np.r_[starts, len(key)])
    forward = np.add.reduceat((src < dst)[order].astype(np.int64), starts)
    pair = np.stack([lo[order][starts], hi[order][starts]], axis=1)
    report = {"edges": len(starts)}
    for name, bad in (("border", uses == 1), ("shared", uses > 2),
                      ("same_direction", (uses == 2) & (forward != 1))):
        idx = np.flatnonzero(bad)
        report[name] = len(idx)
        report[name + "_example"] = tuple(int(v) for v in pair[idx[0]]) if len(idx) else None
    report["closed"] = report["border"] == 0 and report["shared"] == 0 and report["same_direction"] == 0
    return report


def euler_characteristic(faces, edges=None):
    """V - E + F over the vertices the faces use."""
    if edges is None:
        edges = edge_report(faces)["edges"]
    return len(used_vertices(faces)) - edges + len(faces)


def surface_area(points, faces):
    a, b, c = points[faces[:, 0]], points[faces[:, 1]], points[faces[:, 2]]
    return 0.5 * float(np.linalg.norm(np.cross(b - a, c - a), axis=1).sum())


# --- distances from points to a triangle mesh --------------------------------
#
# Each triangle goes into every bucket of a uniform grid that its bounding
# box, widened by a radius r, touches. A bucket then holds every triangle
# that comes within r of any point inside it, so the nearest triangle found
# in a point's own bucket is the nearest of all whenever it lies within r.
# Points whose nearest lies farther (or whose bucket is empty) are searched
# again on a grid of RADIUS_GROWTH times the radius, until the radius spans
# the points and the mesh together: then every triangle is in every bucket.
# The few triangles far larger than the buckets skip the grid and are
# measured against every point.

# Rows of the per-triangle table that point_triangle_sq reads.
_A, _AB, _AC = slice(0, 3), slice(3, 6), slice(6, 9)
_D00, _D01, _D11, _INV_DEN, _INV_D00, _INV_D11, _INV_EE = range(9, 16)


def triangle_table(points, faces):
    """Per triangle (as columns): corner a, edges ab and ac, their dot
    products and the reciprocals point_triangle_sq needs. A degenerate
    triangle (no area) gets NaN for the reciprocal of its Gram determinant,
    so that no point is ever inside it; it is then measured by its edges
    alone, which is exact for a segment or a point."""
    a = points[faces[:, 0]]
    ab = points[faces[:, 1]] - a
    ac = points[faces[:, 2]] - a
    bc = ac - ab
    d00 = np.einsum("ij,ij->i", ab, ab)
    d01 = np.einsum("ij,ij->i", ab, ac)
    d11 = np.einsum("ij,ij->i", ac, ac)
    den = d00 * d11 - d01 * d01
    ee = np.einsum("ij,ij->i", bc, bc)
    with np.errstate(divide="ignore", invalid="ignore"):
        # Relative to the edges' lengths, so that sliver triangles of any
        # size count as degenerate alike.
        inv_den = np.where(den > 1e-12 * d00 * d11, 1.0 / den, np.nan)
        inv = [np.where(x > 0, 1.0 / x, 0.0) for x in (d00, d11, ee)]
    return np.vstack([a.T, ab.T, ac.T, d00, d01, d11, inv_den] + inv)


def point_triangle_sq(p, t):
    """Squared distances from points p (3 x n) to triangles t (table
    columns, 16 x n), pair by pair: the foot of the perpendicular when it
    falls inside the triangle, otherwise the nearest of the three edges."""
    ap = p - t[_A]
    ab, ac = t[_AB], t[_AC]
    d20 = (ap * ab).sum(0)
    d21 = (ap * ac).sum(0)

    def segment_sq(start, edge, along, inv_len_sq):
        s = np.clip(along * inv_len_sq, 0.0, 1.0)
        r = start - s * edge
        return (r * r).sum(0)

    best = segment_sq(ap, ab, d20, t[_INV_D00])
    np.minimum(best, segment_sq(ap, ac, d21, t[_INV_D11]), out=best)
    bp = ap - ab
    bc = ac - ab
    np.minimum(best, segment_sq(bp, bc, (bp * bc).sum(0), t[_INV_EE]), out=best)
    v = (t[_D11] * d20 - t[_D01] * d21) * t[_INV_DEN]
    w = (t[_D00] * d21 - t[_D01] * d20) * t[_INV_DEN]
    inside = (v >= 0) & (w >= 0) & (v + w <= 1)  # False for NaN: degenerate
    if inside.any():
        r = ap[:, inside] - v[inside] * ab[:, inside] - w[inside] * ac[:, inside]
        best[inside] = np.minimum(best[inside], (r * r).sum(0))
    return best


class _BucketGrid:
    """Triangles in the buckets their widened bounding boxes touch (a CSR
    table: the triangles of bucket k are ids[start[k]:start[k + 1]])."""

    def __init__(self, tmin, tmax, radius, bucket):
        self.radius = radius
        lo = tmin.min(0) - radius
        extent = tmax.max(0) + radius - lo
        # More buckets than a few per triangle would stay empty.
        most = min(MAX_BUCKETS, max(1 << 12, 16 * len(tmin)))
        while np.prod(np.floor(extent / bucket) + 1) > most:
            bucket *= 1.25
        self.origin, self.bucket = lo, bucket
        self.dims = np.floor(extent / bucket).astype(np.int64) + 1
        nbuckets = int(np.prod(self.dims))
        first = self._cell(tmin - radius)
        last = self._cell(tmax + radius)
        span = last - first + 1
        per_tri = span.prod(1)
        # A triangle far larger than the buckets would fill a block of them
        # (a volume) for a surface: it goes with every point instead.
        self.big = np.flatnonzero(per_tri > BIG_TRIANGLE_BUCKETS)
        per_tri[self.big] = 0
        counts = np.zeros(nbuckets, dtype=np.int64)
        passes = self._passes(per_tri)
        # One pass keeps its entries for the filling; more are made again.
        kept = None
        for tris in passes:
            entries = self._entries(tris, first, span, per_tri)
            counts += np.bincount(entries[0], minlength=nbuckets)
            kept = entries if len(passes) == 1 else None
        self.start = np.r_[0, np.cumsum(counts)]
        self.ids = np.empty(int(self.start[-1]), dtype=np.int32 if len(per_tri) < 2**31 else np.int64)
        filled = np.zeros(nbuckets, dtype=np.int64)
        for tris in passes:
            cells, owner = kept if kept is not None else self._entries(tris, first, span, per_tri)
            if len(cells) == 0:
                continue
            order = np.argsort(cells, kind="stable")
            cells, owner = cells[order], owner[order]
            heads = np.flatnonzero(np.r_[True, cells[1:] != cells[:-1]])
            sizes = np.diff(np.r_[heads, len(cells)])
            rank = np.arange(len(cells)) - np.repeat(heads, sizes)
            self.ids[self.start[cells] + filled[cells] + rank] = owner
            filled[cells[heads]] += sizes

    def _cell(self, xyz):
        c = np.floor((xyz - self.origin) / self.bucket).astype(np.int64)
        return np.clip(c, 0, self.dims - 1)

    @staticmethod
    def _passes(per_tri):
        """Ranges of triangles of at most ENTRIES_PER_PASS entries each (a
        triangle with more makes a range of its own)."""
        ends = np.cumsum(per_tri)
        cuts = np.searchsorted(ends, np.arange(ENTRIES_PER_PASS, int(ends[-1]), ENTRIES_PER_PASS), "right")
        bounds = np.unique(np.r_[0, cuts, len(per_tri)])
        return [np.arange(b0, b1) for b0, b1 in zip(bounds[:-1], bounds[1:]) if b1 > b0]

    def _entries(self, tris, first, span, per_tri):
        """(bucket, triangle) for every bucket each triangle of `tris` touches:
        offset by offset within the triangles' blocks of buckets, most of
        which are one to three buckets a side."""
        tris = tris[per_tri[tris] > 0]
        base = (first[tris, 2] * self.dims[1] + first[tris, 1]) * self.dims[0] + first[tris, 0]
        sx, sy, sz = span[tris, 0], span[tris, 1], span[tris, 2]
        cells, owners = [np.zeros(0, dtype=np.int64)], [np.zeros(0, dtype=np.int64)]
        for oz in range(int(sz.max()) if len(tris) else 0):
            iz = np.flatnonzero(sz > oz)
            for oy in range(int(sy[iz].max())):
                iy = iz[sy[iz] > oy]
                for ox in range(int(sx[iy].max())):
                    ix = iy[sx[iy] > ox]
                    cells.append(base[ix] + ((oz * self.dims[1] + oy) * self.dims[0] + ox))
                    owners.append(tris[ix])
        return np.concatenate(cells), np.concatenate(owners)

    def buckets_of(self, q):
        """The bucket of every point, -1 for points outside the grid (no
        triangle comes within the radius of them)."""
        c = np.floor((q - self.origin) / self.bucket).astype(np.int64)
        outside = ((c < 0) | (c >= self.dims)).any(1)
        c = np.clip(c, 0, self.dims - 1)
        cells = (c[:, 2] * self.dims[1] + c[:, 1]) * self.dims[0] + c[:, 0]
        cells[outside] = -1
        return cells


def bounding_spheres(points, faces):
    """Per triangle (as columns): the centroid and the largest distance from
    it to a corner."""
    corners = points[faces]
    centre = corners.mean(1)
    rho = np.sqrt(((corners - centre[:, None, :]) ** 2).sum(2).max(1))
    return np.vstack([centre.T, rho])


def _nearest_in_buckets(grid, table, spheres, q, best):
    """Lowers best[i] (squared) to the nearest triangle in point i's bucket
    or among the grid's big triangles.

    The pairs are taken a pass at a time. Within a pass, a triangle's
    bounding sphere bounds its distance from both sides; a triangle whose
    lower bound exceeds the smallest upper bound of the point's other
    triangles (or the distance found before) cannot be the nearest, and
    only the others are measured exactly."""
    cells = grid.buckets_of(q)
    inside = cells >= 0
    n = np.zeros(len(q), dtype=np.int64)
    n[inside] = grid.start[cells[inside] + 1] - grid.start[cells[inside]]
    first = np.where(inside, grid.start[np.maximum(cells, 0)], 0)
    ends = np.cumsum(n)
    total = int(ends[-1]) if len(ends) else 0
    for s in range(0, total, PAIRS_PER_PASS):
        e = min(total, s + PAIRS_PER_PASS)
        # Pairs s..e-1 of the flat list: point i owns pairs ends[i]-n[i] .. ends[i]-1.
        i0 = int(np.searchsorted(ends, s, "right"))
        i1 = int(np.searchsorted(ends, e - 1, "right")) + 1
        own = np.minimum(ends[i0:i1], e) - np.maximum(ends[i0:i1] - n[i0:i1], s)
        owner = np.repeat(np.arange(i0, i1), own)
        k = np.arange(s, e)
        tri = grid.ids[first[owner] + k - (ends[owner] - n[owner])]
        _lower(best, q, owner, tri, table, spheres)
    if len(grid.big):
        step = max(1, PAIRS_PER_PASS // len(grid.big))
        for s in range(0, len(q), step):
            e = min(len(q), s + step)
            _lower(best, q, np.repeat(np.arange(s, e), len(grid.big)), np.tile(grid.big, e - s), table, spheres)


def _lower(best, q, owner, tri, table, spheres):
    """Lowers best[i] (squared) to the nearest of the triangles `tri` paired
    with point i = `owner` (pairs grouped by point)."""
    p = q[owner].T
    sph = spheres[:, tri]
    centre_dist = np.sqrt(((p - sph[:3]) ** 2).sum(0))
    heads = np.flatnonzero(np.r_[True, owner[1:] != owner[:-1]])
    sizes = np.diff(np.r_[heads, len(owner)])
    who = owner[heads]
    upper = np.minimum(np.minimum.reduceat(centre_dist + sph[3], heads), np.sqrt(best[who]))
    # The slack keeps a triangle whose bounds meet the nearest distance
    # within rounding.
    keep = np.flatnonzero(centre_dist - sph[3] <= np.repeat(upper, sizes) * (1 + 1e-9) + 1e-300)
    if len(keep) == 0:  # every one farther than a distance found before
        return
    owner, tri = owner[keep], tri[keep]
    d = point_triangle_sq(p[:, keep], table[:, tri])
    heads = np.flatnonzero(np.r_[True, owner[1:] != owner[:-1]])
    who = owner[heads]
    best[who] = np.minimum(best[who], np.minimum.reduceat(d, heads))


def surface_distances(q, points, faces, radius=None):
    """The exact distance from each point of q (n x 3) to the surface of the
    triangles `faces` over `points`. The first search radius defaults to
    a quarter of the mesh's median edge length."""
    q = np.asarray(q, dtype=np.float64)
    table = triangle_table(points, faces)
    spheres = bounding_spheres(points, faces)
    corners = points[faces]
    tmin, tmax = corners.min(1), corners.max(1)
    del corners
    if radius is None:
        edges = np.sqrt(table[_D00])
        radius = 0.25 * float(np.median(edges))
    span = np.vstack([tmin.min(0), tmax.max(0), q.min(0), q.max(0)]) if len(q) else np.vstack([tmin, tmax])
    reach = float(np.linalg.norm(span.max(0) - span.min(0)))
    radius = radius if radius > 0 else max(reach, 1.0) * 1e-3
    best = np.full(len(q), np.inf)
    todo = np.arange(len(q))
    while len(todo):
        grid = _BucketGrid(tmin, tmax, radius, BUCKET_PER_RADIUS * radius)
        part = best[todo]
        _nearest_in_buckets(grid, table, spheres, q[todo], part)
        best[todo] = part
        # Settled: the nearest triangle lies within the radius. Once the
        # radius spans everything, every triangle was in every bucket.
        if radius > reach:
            break
        todo = todo[part > radius * radius]
        radius *= RADIUS_GROWTH
    return np.sqrt(best)


# --- the measures, as lines ----------------------------------------------------

class Measured:
    """One mesh: its vertices, faces without the collapsed ones, their edges,
    Euler characteristic and area."""

    def __init__(self, name, points, faces):
        self.name = name
        self.points = np.asarray(points, dtype=np.float64)
        self.faces, self.collapsed = drop_collapsed(np.asarray(faces, dtype=np.int64))
        if len(self.faces) == 0:
            raise MeshError("%s holds only collapsed triangles" % name)
        self.vertices = used_vertices(self.faces)
        self.edges = edge_report(self.faces)
        self.euler = euler_characteristic(self.faces, self.edges["edges"])
        self.area = surface_area(self.points, self.faces)

    @classmethod
    def read(cls, path):
        return cls(path, *read_mesh(path))


def describe_open(edges):
    parts = []
    for name, what in (("border", "in one face only"), ("shared", "in more than two faces"),
                       ("same_direction", "run the same way by both faces")):
        if edges[name]:
            parts.append("%d edges %s (e.g. vertices %d-%d)" % ((edges[name], what) + edges[name + "_example"]))
    return "; ".join(parts)


def compare(full, simple, cell_size=None, limit=None, closed=False, euler=None, area_tolerance=None, out=print):
    """Prints one line per measure of `simple` (Measured) against `full` and
    returns the broken bounds, one line each: `limit` for both largest
    distances (coordinate units), `closed`, `euler`, `area_tolerance` (percent).
    Also returns the two largest distances (simplified to full, full to
    simplified)."""
    def length(d):
        if cell_size is None:
            return "%.6g" % d
        return "%.6g (%.4g cells)" % (d, d / cell_size)

    for m, which in ((full, "full"), (simple, "simplified")):
        extra = ", %d collapsed faces left out" % m.collapsed if m.collapsed else ""
        out("%s mesh: %s, %d vertices, %d triangles%s" % (which, m.name, len(m.vertices), len(m.faces), extra))
    out("triangles kept: %.6g of the full count" % (len(simple.faces) / len(full.faces)))

    failures, largest = [], []
    for src, dst, what in ((simple, full, "simplified vertex to the full surface"),
                           (full, simple, "full vertex to the simplified surface")):
        q = src.points[src.vertices]
        d = surface_distances(q, dst.points, dst.faces)
        worst = int(np.argmax(d))
        largest.append(float(d[worst]))
        where = "vertex %d at (%.6g, %.6g, %.6g)" % ((int(src.vertices[worst]),) + tuple(q[worst]))
        out("largest distance, %s: %s, %s; mean %s" % (what, length(d[worst]), where, length(float(d.mean()))))
        if limit is not None and d[worst] > limit:
            failures.append("%s: %d vertices lie farther than %s, the farthest %s (%s)"
                            % (what, int((d > limit).sum()), length(limit), length(d[worst]), where))

    def closed_word(m):
        return "yes" if m.edges["closed"] else "no (%s)" % describe_open(m.edges)
    out("closed: full %s; simplified %s" % (closed_word(full), closed_word(simple)))
    out("euler characteristic: full %d, simplified %d" % (full.euler, simple.euler))
    ratio = simple.area / full.area if full.area > 0 else math.nan
    out("area: full %.8g, simplified %.8g, ratio %.6f" % (full.area, simple.area, ratio))

    if closed:
        if not full.edges["closed"]:
            out("closed: the full mesh is open, so the simplified one need not be closed")
        elif not simple.edges["closed"]:
            failures.append("the full mesh is closed, the simplified one is not: %s" % describe_open(simple.edges))
    if euler is not None and simple.euler != euler:
        failures.append("the simplified mesh's Euler characteristic is %d, not %d" % (simple.euler, euler))
    if area_tolerance is not None and not abs(ratio - 1) * 100 <= area_tolerance:
        failures.append("the simplified area is %.4g %% off the full one's, more than %g %%"
                        % ((ratio - 1) * 100, area_tolerance))
    return failures, largest


# --- the command line ----------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(description="Measure a simplified mesh against the full mesh.")
    ap.add_argument("full", help="the full-resolution mesh file (PLY, OBJ or STL)")
    ap.add_argument("simplified", help="the simplified mesh file")
    ap.add_argument("--cell-size", type=float, metavar="H",
                    help="the length of one cell in the coordinates' units; distances are also given in cells")
    bound = ap.add_mutually_exclusive_group()
    bound.add_argument("--max-error", type=float, metavar="E",
                       help="both largest distances at most E cell sizes (needs --cell-size)")
    bound.add_argument("--max-distance", type=float, metavar="D",
                       help="both largest distances at most D, in the coordinates' units")
    ap.add_argument("--closed", action="store_true", help="the simplified mesh closed when the full one is")
    ap.add_argument("--euler", type=int, metavar="N", help="the simplified mesh's Euler characteristic is N")
    ap.add_argument("--area-tolerance", type=float, metavar="P",
                    help="the simplified area within P percent of the full one's")
    args = ap.parse_args(argv)
    if args.cell_size is not None and not args.cell_size > 0:
        ap.error("--cell-size must be greater than 0")
    if args.max_error is not None and args.cell_size is None:
        ap.error("--max-error is in cell sizes: give --cell-size too (or --max-distance in the coordinates' units)")
    for name in ("max_error", "max_distance", "area_tolerance"):
        if getattr(args, name) is not None and not getattr(args, name) >= 0:
            ap.error("--%s must be 0 or more" % name.replace("_", "-"))

    try:
        full = Measured.read(args.full)
        simple = Measured.read(args.simplified)
    except MeshError as e:
        print("check_simplified: " + str(e))
        return 2
    limit = args.max_distance
    if args.max_error is not None:
        limit = args.max_error * args.cell_size
    failures, _ = compare(full, simple, args.cell_size, limit, args.closed, args.euler, args.area_tolerance)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
