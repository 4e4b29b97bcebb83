"""The program's simplified meshes measured by check_simplified.py against
the full mesh of the same run: the sphere (closed, genus 0) kept closed with
Euler characteristic 2, its area within 0.5 % where the budget allows, and
every vertex of the full mesh within --max-error of the simplified surface
(and back), in each welded format and STL, in one round and in two.

    check_simplified_runs.py PROGRAM SPHERE_INP

Exit status 77 (skipped) when numpy or meshio is missing.
"""
import os
import subprocess
import sys
import tempfile

SKIP = 77
try:
    import meshio  # noqa: F401
    import numpy  # noqa: F401
except ImportError as e:
    print("SKIP: numpy or meshio is not installed (Debian: python3-numpy, python3-meshio): %s" % e)
    sys.exit(SKIP)

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_simplified.py")

# name, cells a side, output extension, the program's simplifying options,
# the checker's bounds.
CASES = [
    ("tenth", 64, "ply", ["--simplify", "0.1"], ["--area-tolerance", "0.5", "--max-error", "0.25"]),
    ("bound quarter", 64, "stl", ["--max-error", "0.25"], ["--max-error", "0.25"]),
    ("bound one", 64, "obj", ["--max-error", "1"], ["--max-error", "1"]),
    ("budget, two rounds", 128, "ply", ["--triangles", "20000"], ["--area-tolerance", "0.5", "--max-error", "0.5"]),
]


def main(argv):
    program, inp = argv[1], argv[2]
    failed = 0
    with tempfile.TemporaryDirectory() as d:
        for name, n, ext, options, bounds in CASES:
            grid = ["--set", "Nx=%d" % n, "--set", "Ny=%d" % n, "--set", "Nz=%d" % n]
            full = os.path.join(d, "full%d.ply" % n)
            simplified = os.path.join(d, "simplified.%s" % ext)
            if not os.path.exists(full):
                subprocess.run([program, "-q", inp, full] + grid, check=True)
            subprocess.run([program, "-q", inp, simplified] + grid + options, check=True)
            cell = 2.4 / n
            r = subprocess.run([sys.executable, CHECKER, full, simplified, "--cell-size", repr(cell), "--closed",
                                "--euler", "2"] + bounds, capture_output=True, text=True)
            print("== %s (%s)\n%s%s" % (name, " ".join(options), r.stdout, r.stderr), end="")
            if r.returncode != 0:
                failed += 1
    if failed:
        print("FAIL: %d of %d cases" % (failed, len(CASES)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
