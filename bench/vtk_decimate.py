"""VTK's quadric decimation of a mesh file, timed: a comparison for the
program's own simplification (VTK is not a dependency of the project).

    /usr/bin/python3 bench/vtk_decimate.py FULL TRIANGLES [--output OUT.ply] [--check] [--cell-size H]

FULL is a PLY or a binary STL (VTK's STL reader joins corners by their
coordinates, as meshio does); TRIANGLES the count to decimate to. Prints,
one line each: the input, the result's triangle count, the time (reading,
decimating, and both), the process's peak resident size (before reading,
after reading, at the end: ru_maxrss, the interpreter and VTK's libraries
included) and, with --check, the measures of tests/readers/check_simplified.py
of the result against FULL (the check runs after the peak is taken). With
--output the result is written as a binary PLY (not timed).

Run it with the interpreter that has Debian's python3-vtk9, python3-numpy
and python3-meshio. Exit status 77 when VTK is missing, 2 for a file that
cannot be read.
"""
import argparse
import os
import resource
import sys
import time

MISSING = 77


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0  # kB on Linux


def polydata_arrays(poly):
    """Points (n x 3) and triangles (m x 3) of a vtkPolyData of triangles."""
    import numpy as np
    from vtkmodules.util.numpy_support import vtk_to_numpy
    points = vtk_to_numpy(poly.GetPoints().GetData()).astype(np.float64)
    polys = poly.GetPolys()
    offsets = vtk_to_numpy(polys.GetOffsetsArray())
    if len(offsets) > 1 and not (np.diff(offsets) == 3).all():
        raise ValueError("the mesh holds polygons other than triangles")
    return points, vtk_to_numpy(polys.GetConnectivityArray()).astype(np.int64).reshape(-1, 3)


def main():
    ap = argparse.ArgumentParser(description="VTK's vtkQuadricDecimation of a mesh file, timed.")
    ap.add_argument("full", help="the mesh file (PLY or binary STL)")
    ap.add_argument("triangles", type=int, help="the triangle count to decimate to")
    ap.add_argument("--output", metavar="OUT.ply", help="write the result here (binary PLY)")
    ap.add_argument("--check", action="store_true", help="measure the result against the full mesh")
    ap.add_argument("--cell-size", type=float, metavar="H", help="give the check's distances in cells too")
    args = ap.parse_args()
    if args.triangles < 1:
        ap.error("TRIANGLES must be 1 or more")
    try:
        from vtkmodules.vtkCommonCore import vtkVersion
        from vtkmodules.vtkFiltersCore import vtkQuadricDecimation
        from vtkmodules.vtkIOGeometry import vtkSTLReader
        from vtkmodules.vtkIOPLY import vtkPLYReader, vtkPLYWriter
    except ImportError as e:
        print("vtk_decimate: VTK is not installed for %s (Debian: python3-vtk9), so there is no VTK "
              "comparison: %s" % (sys.executable, e))
        return MISSING
    ext = os.path.splitext(args.full)[1].lower()
    if ext not in (".ply", ".stl"):
        print("vtk_decimate: %s is neither .ply nor .stl" % args.full)
        return 2
    if not os.path.isfile(args.full):
        print("vtk_decimate: cannot read %s: no such file" % args.full)
        return 2
    print("vtk_decimate: VTK %s, vtkQuadricDecimation" % vtkVersion.GetVTKVersion())
    before_read = peak_mb()

    t0 = time.perf_counter()
    reader = vtkPLYReader() if ext == ".ply" else vtkSTLReader()
    reader.SetFileName(args.full)
    reader.Update()
    full = reader.GetOutput()
    t1 = time.perf_counter()
    after_read = peak_mb()
    ntri = full.GetNumberOfPolys()
    if ntri == 0:
        print("vtk_decimate: VTK reads no triangles from %s" % args.full)
        return 2
    print("input: %s, %d points, %d triangles" % (args.full, full.GetNumberOfPoints(), ntri))
    reduction = max(0.0, 1.0 - args.triangles / ntri)
    decimate = vtkQuadricDecimation()
    decimate.SetInputData(full)
    decimate.SetTargetReduction(reduction)
    decimate.Update()
    result = decimate.GetOutput()
    t2 = time.perf_counter()
    at_end = peak_mb()

    print("target: %d triangles (reduction %.6f)" % (args.triangles, reduction))
    print("result: %d triangles, %d points" % (result.GetNumberOfPolys(), result.GetNumberOfPoints()))
    print("time: read %.3f s, decimate %.3f s, total %.3f s" % (t1 - t0, t2 - t1, t2 - t0))
    print("peak memory: %.0f MB (before reading %.0f MB, after reading %.0f MB)" % (at_end, before_read, after_read))
    sys.stdout.flush()

    if args.output:
        writer = vtkPLYWriter()
        writer.SetFileName(args.output)
        writer.SetFileTypeToBinary()
        writer.SetInputData(result)
        if not writer.Write():
            print("vtk_decimate: could not write %s" % args.output)
            return 2
    if args.check:
        sys.dont_write_bytecode = True  # nothing left in the source tree
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "readers"))
        import check_simplified as cs
        del reader, decimate
        full_m = cs.Measured(args.full, *polydata_arrays(full))
        del full
        simple_m = cs.Measured("VTK's result", *polydata_arrays(result))
        cs.compare(full_m, simple_m, args.cell_size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
