"""The program's simplified meshes measured by check_simplified.py against
the full mesh of the same run: the sphere (closed, genus 0) kept closed with
Euler characteristic 2, its area within 0.5 % where the budget allows, and
every vertex of the full mesh within --max-error of the simplified surface
(and back), in each welded format and STL, in one round and in two. The
bulb (tests/readers/bulb64.inp) to a tenth stays closed, whole and with
--largest 1 (its body against the full body: the area a rough surface
loses to a tenth of its faces, about 11 %, within 15 %).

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

BULB = os.path.join(HERE, "bulb64.inp")
EULER_SPHERE = ["--euler", "2"]

# name, parameter file (None: the one given), cells a side, output
# extension, options of both runs, the simplifying options, the checker's
# bounds.
CASES = [
    ("tenth", None, 64, "ply", [], ["--simplify", "0.1"], EULER_SPHERE + ["--area-tolerance", "0.5", "--max-error", "0.25"]),
    ("bound quarter", None, 64, "stl", [], ["--max-error", "0.25"], EULER_SPHERE + ["--max-error", "0.25"]),
    ("bound one", None, 64, "obj", [], ["--max-error", "1"], EULER_SPHERE + ["--max-error", "1"]),
    ("budget, two rounds", None, 128, "ply", [], ["--triangles", "20000"],
     EULER_SPHERE + ["--area-tolerance", "0.5", "--max-error", "0.5"]),
    ("bulb tenth", BULB, 64, "ply", [], ["--simplify", "0.1"], []),
    ("bulb body tenth", BULB, 64, "ply", ["--largest", "1"], ["--simplify", "0.1"], ["--area-tolerance", "15"]),
]


def main(argv):
    program, inp = argv[1], argv[2]
    failed = 0
    with tempfile.TemporaryDirectory() as d:
        for name, case_inp, n, ext, both, options, bounds in CASES:
            run_inp = case_inp or inp
            grid = ["--set", "Nx=%d" % n, "--set", "Ny=%d" % n, "--set", "Nz=%d" % n]
            full = os.path.join(d, "full%d_%s%s.ply" % (n, os.path.basename(run_inp), "".join(both)))
            simplified = os.path.join(d, "simplified.%s" % ext)
            if not os.path.exists(full):
                subprocess.run([program, "-q", run_inp, full] + grid + both, check=True)
            subprocess.run([program, "-q", run_inp, simplified] + grid + both + options, check=True)
            cell = 2.4 / n
            r = subprocess.run([sys.executable, CHECKER, full, simplified, "--cell-size", repr(cell), "--closed"]
                               + bounds, capture_output=True, text=True)
            print("== %s (%s)\n%s%s" % (name, " ".join(options), r.stdout, r.stderr), end="")
            if r.returncode != 0:
                failed += 1
    if failed:
        print("FAIL: %d of %d cases" % (failed, len(CASES)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
