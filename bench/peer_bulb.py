#!/usr/bin/env python3
"""Whole runs of the standard bulb against a peer pipeline at equal samples.

The peer: the same field (power 8, 64 iterations, threshold 2, freeze at 10,
the box [-1.2, 1.2]^3) sampled at N^3 grid corners by a numba kernel on every
core, meshed by VTK's Flying Edges and written by VTK's binary STL writer.
This program at C cells a side samples about (2C)^3 points (corners, cell
and face centres), so C = 150 meets the peer's N = 256 (17 M samples).

Runs alternate (peer, this program, peer, ...) so both see the same load;
the numba kernel is compiled before the first timed run. Files go to a
folder given with --dir (default /dev/shm, a RAM file system) and are
removed. A comparison only: nothing in the build needs numba or VTK.

    apt-get install -y python3-numba python3-vtk9    (Debian's python3 sees them)
    /usr/bin/python3 bench/peer_bulb.py --exe build/app/qorcufracls [--runs 3] [--field-math auto]
"""
import argparse
import math
import os
import subprocess
import time

import numpy as np
from numba import njit, prange
import vtk
from vtk.util import numpy_support


@njit(parallel=True, cache=False)
def sample_bulb(n, lo, hi, step, out):
    d = (hi - lo) / (n - 1)
    rows = n * n
    # numba hands each thread a contiguous chunk of the range; rows taken in
    # a scattered order (step coprime to the row count) give every thread
    # its share of the costly rows inside the solid.
    for t in prange(rows):
        q = (t * step) % rows
        z0 = lo + d * (q // n)
        y0 = lo + d * (q % n)
        for i in range(n):
            x0 = lo + d * i
            x, y, z = x0, y0, z0
            for _ in range(64):
                r = math.sqrt(x * x + y * y + z * z)
                if r > 10.0:
                    break
                if r == 0.0:
                    x, y, z = x0, y0, z0
                    continue
                th = math.acos(y / r) * 8.0
                ph = math.atan2(x, z) * 8.0
                rn = r ** 8
                s = rn * math.sin(th)
                x = s * math.sin(ph) + x0
                y = rn * math.cos(th) + y0
                z = s * math.cos(ph) + z0
            out[q // n, q % n, i] = math.sqrt(x * x + y * y + z * z) - 2.0


def scatter_step(rows):
    step = int(rows * 0.618) | 1
    while math.gcd(step, rows) != 1:
        step += 2
    return step


def peer_run(n, path):
    t0 = time.perf_counter()
    values = np.empty((n, n, n), dtype=np.float32)
    sample_bulb(n, -1.2, 1.2, scatter_step(n * n), values)
    t1 = time.perf_counter()
    image = vtk.vtkImageData()
    image.SetDimensions(n, n, n)
    d = 2.4 / (n - 1)
    image.SetSpacing(d, d, d)
    image.SetOrigin(-1.2, -1.2, -1.2)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(values.ravel(), deep=False))
    fe = vtk.vtkFlyingEdges3D()
    fe.SetInputData(image)
    fe.SetValue(0, 0.0)
    fe.ComputeNormalsOff()
    fe.ComputeGradientsOff()
    fe.ComputeScalarsOff()
    fe.Update()
    t2 = time.perf_counter()
    writer = vtk.vtkSTLWriter()
    writer.SetInputData(fe.GetOutput())
    writer.SetFileTypeToBinary()
    writer.SetFileName(path)
    writer.Write()
    t3 = time.perf_counter()
    ntri = fe.GetOutput().GetNumberOfCells()
    os.remove(path)
    return t3 - t0, (t1 - t0, t2 - t1, t3 - t2), ntri


def own_run(exe, cells, path, field_math):
    args = [exe, "-q", "--format", "stlbinary", "--field-math", field_math, "-s", "operatingmode=1",
            "-s", f"Nx={cells}", "-s", f"Ny={cells}", "-s", f"Nz={cells}", "-o", path]
    t0 = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    t1 = time.perf_counter()
    size = os.path.getsize(path)
    os.remove(path)
    return t1 - t0, (size - 84) // 50


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", required=True, help="the qorcufracls executable")
    ap.add_argument("--samples", type=int, default=256, help="peer grid corners a side (default 256)")
    ap.add_argument("--cells", type=int, default=150, help="this program's cells a side (default 150)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--dir", default="/dev/shm")
    ap.add_argument("--field-math", default="auto", choices=["auto", "angles"])
    a = ap.parse_args()
    warm = np.empty((8, 8, 8), dtype=np.float32)
    sample_bulb(8, -1.2, 1.2, scatter_step(64), warm)  # compiles the kernel
    peer_path = os.path.join(a.dir, f"peer_bulb_{os.getpid()}.stl")
    own_path = os.path.join(a.dir, f"own_bulb_{os.getpid()}.stl")
    print(f"load {os.getloadavg()[0]:.1f}; peer {a.samples}^3 corners, this program {a.cells}^3 cells "
          f"(fieldmath {a.field_math})")
    peers, owns = [], []
    for _ in range(a.runs):
        tp, parts, ntp = peer_run(a.samples, peer_path)
        to, nto = own_run(a.exe, a.cells, own_path, a.field_math)
        peers.append(tp)
        owns.append(to)
        print(f"peer {tp:.3f} s (sample {parts[0]:.3f}, flying edges {parts[1]:.3f}, write {parts[2]:.3f}; "
              f"{ntp} triangles)   this program {to:.3f} s ({nto} triangles)   ratio {to / tp:.3f}")
    print(f"median: peer {sorted(peers)[len(peers) // 2]:.3f} s, this program {sorted(owns)[len(owns) // 2]:.3f} s, "
          f"ratio {sorted(owns)[len(owns) // 2] / sorted(peers)[len(peers) // 2]:.3f}; "
          f"load {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
