"""The Python module against the program: the sphere's welded mesh is closed
and has the program's area, counts equal the program's mode 2, and refused
settings raise the program's texts."""
import gc
import json
import math
import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

import qorcufracls

ROOT = pathlib.Path(__file__).resolve().parents[2]
SPHERE = dict(fractaliter=0, threshold=1.0, Nx=40, Ny=36, Nz=44)
BULB = dict(Nx=48, Ny=48, Nz=48)


def program():
    """The built program; skipped when it is not there, unless QORCUFRACLS_PROGRAM names it."""
    given = os.environ.get("QORCUFRACLS_PROGRAM")
    exe = given or str(ROOT / "build" / "app" / "qorcufracls")
    if not os.access(exe, os.X_OK):
        if given:
            pytest.fail(f"QORCUFRACLS_PROGRAM={given} is not an executable program")
        pytest.skip(f"the program is not built at {exe} (set QORCUFRACLS_PROGRAM)")
    return exe


def program_count(tmp_path, keys):
    """Triangle count printed by the program's mode 2 on a parameter file."""
    inp = tmp_path / "run.inp"
    lines = ["operatingmode = 2", "verbosity = 1"]
    for k, v in keys.items():
        lines.append(f"{k} = {v}")
    inp.write_text("\n".join(lines) + "\n")
    out = subprocess.run([program(), str(inp)], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"triangle count = (\d+)", out).group(1))


def triangle_areas(v, f):
    a, b, c = (v[f[:, i]].astype(np.float64) for i in range(3))
    return 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)


def test_sphere_mesh_is_closed_welded_and_has_the_programs_area():
    v, f = qorcufracls.mesh(**SPHERE)
    assert v.dtype == np.float32 and v.ndim == 2 and v.shape[1] == 3
    assert f.dtype == np.int32 and f.ndim == 2 and f.shape[1] == 3
    assert f.min() == 0 and f.max() == len(v) - 1
    # Every edge in exactly two faces, once in each direction.
    directed = np.concatenate([f[:, [0, 1]], f[:, [1, 2]], f[:, [2, 0]]])
    assert len(np.unique(directed, axis=0)) == len(directed)
    undirected = np.sort(directed, axis=1)
    _, uses = np.unique(undirected, axis=0, return_counts=True)
    assert np.all(uses == 2)
    # Welded: no two vertices with the same coordinates; a sphere's Euler number.
    assert len(np.unique(v, axis=0)) == len(v)
    assert len(v) - len(uses) + len(f) == 2
    # On the unit sphere, and with its area within the discretisation.
    assert np.allclose(np.linalg.norm(v, axis=1), 1.0, atol=0.01)
    area = triangle_areas(v, f).sum()
    assert area == pytest.approx(qorcufracls.area(**SPHERE), rel=1e-5)
    assert area == pytest.approx(4 * math.pi, rel=0.01)


@pytest.mark.parametrize("keys", [SPHERE, BULB], ids=["sphere", "bulb"])
def test_count_is_the_programs_mode_2(tmp_path, keys):
    n = qorcufracls.count(**keys)
    assert n > 0
    assert n == program_count(tmp_path, keys)
    # The welded mesh drops only triangles that collapse onto a point or an edge.
    _, f = qorcufracls.mesh(**keys)
    assert 0 < len(f) <= n


def test_write_goes_through_the_file_formats(tmp_path):
    ply = tmp_path / "s.ply"
    qorcufracls.write(str(ply), **SPHERE)
    data = ply.read_bytes()
    v, f = qorcufracls.mesh(**SPHERE)
    assert f"element vertex {len(v)}\n".encode() in data and f"element face {len(f)}\n".encode() in data
    stl = tmp_path / "s.out"
    qorcufracls.write(str(stl), outputformat="stlbinary", **SPHERE)
    assert stl.stat().st_size == 84 + 50 * qorcufracls.count(**SPHERE)


def test_a_failed_write_has_the_programs_line(tmp_path):
    target = tmp_path / "missing" / "s.ply"
    with pytest.raises(RuntimeError) as raised:
        qorcufracls.write(str(target), **SPHERE)
    inp = tmp_path / "s.inp"
    inp.write_text("fractaliter = 0\nthreshold = 1.0\n")
    run = subprocess.run([program(), str(inp), str(target)], capture_output=True, text=True)
    assert run.returncode == 1
    assert str(raised.value) == run.stderr.strip()
    assert str(raised.value) == f"inputmain error: could not write {target}: No such file or directory"
    assert list(tmp_path.iterdir()) == [inp]


def base_owner(a):
    """What keeps an array's memory alive: the array itself when numpy owns
    it, else the first object down its base chain that is not an array."""
    while not a.flags.owndata:
        assert a.base is not None, "an array that neither owns its memory nor names an owner"
        if not isinstance(a.base, np.ndarray):
            return a.base
        a = a.base
    return a


def test_sweep_columns_are_arrays_of_their_own_with_a_value_per_row():
    # Arrays made from an item size that the numpy in use lays out elsewhere
    # get strides of 0: every row then shows the first row's value.
    r = qorcufracls.sweep("32,64,128", **SPHERE_FIELD)
    assert r["n"].tolist() == [32, 64, 128]
    for key in ["n", "cells", "triangles", "area", "area_per_face", "seconds", "local_slopes"]:
        a = r[key]
        assert a.flags.owndata and a.base is None, key
        assert a.strides == (a.itemsize,) and a.itemsize == 8 and a.flags.c_contiguous, key
    for key in ["n", "cells", "triangles", "area", "area_per_face"]:
        assert len(set(r[key].tolist())) == 3, (key, r[key])
    assert r["cells"].tolist() == [32**3, 64**3, 128**3]
    assert np.isnan(r["local_slopes"][0]) and np.all(np.isfinite(r["local_slopes"][1:]))
    assert r["local_slopes"][1] != r["local_slopes"][2]


def test_mesh_arrays_keep_their_memory_when_the_other_is_gone():
    v, f = qorcufracls.mesh(**SPHERE)
    assert v.strides == (12, 4) and f.strides == (12, 4)
    assert v.flags.c_contiguous and f.flags.c_contiguous
    v_copy, f_copy = v.copy(), f.copy()
    owner = base_owner(v)
    assert owner is base_owner(f) or owner is v
    # Each array alone keeps its data: the other dropped, memory reused.
    del f
    gc.collect()
    _ = [np.full(len(v_copy) * 3, 7.0, dtype=np.float32) for _ in range(8)]
    assert np.array_equal(v, v_copy)
    v2, f2 = qorcufracls.mesh(**SPHERE)
    del v2
    gc.collect()
    _ = [np.full(len(f_copy) * 3, -1, dtype=np.int32) for _ in range(8)]
    assert np.array_equal(f2, f_copy)


@pytest.mark.parametrize(
    "keys, error, text",
    [
        (dict(Nx="abc"), ValueError, "parse_input error: Nx = abc is not an integer"),
        (dict(threshold="2.0x"), ValueError, "parse_input error: threshold = 2.0x is not a number"),
        (dict(outputformat="gltf"), ValueError, "gltf"),
        (dict(Nx=-5), RuntimeError, "marchingtets_gpu error: Nx = -5 is outside the allowed range 0 to 2147483647"),
        (dict(nthreads=0), RuntimeError, "nthreads = 0 is outside the allowed range 1 to 1024"),
    ],
    ids=["not an integer", "not a number", "unknown format", "negative count", "no threads"],
)
def test_refusals_raise_the_programs_text(keys, error, text):
    with pytest.raises(error) as raised:
        qorcufracls.count(**keys)
    assert text in str(raised.value)


@pytest.mark.parametrize(
    "keys",
    [
        dict(fractaliter=np.int64(0), threshold=np.float64(1.0), Nx=np.int32(40), Ny=36, Nz=44),
        dict(SPHERE, threshold=np.float32(1.0), isjulia=np.False_),
        dict(SPHERE, isjulia=False, juliac=[0.0, 0.0, 0.0]),
        dict(SPHERE, threshold="1.0", Nx="40"),
    ],
    ids=["numpy numbers", "numpy float32 and bool", "python bool and list", "texts"],
)
def test_values_of_any_type_read_as_in_a_file(keys):
    assert qorcufracls.count(**keys) == qorcufracls.count(**SPHERE)


def test_unknown_key_warns_and_vectors_take_sequences():
    with pytest.warns(UserWarning, match="unknown key Nxx"):
        qorcufracls.count(Nxx=3, **SPHERE)
    # A box as a tuple or an array reads like "(a,b,c)" in a file.
    small = dict(SPHERE, xyz_min=np.array([-1.2, -1.2, 0.0]), xyz_max=(1.2, 1.2, 1.2))
    v, _ = qorcufracls.mesh(**small)
    assert v[:, 2].min() >= 0.0


def test_a_numpy_field_meshes_like_the_same_fractal_field():
    box = dict(xyz_min=(-1.2, -1.2, -1.2), xyz_max=(1.2, 1.2, 1.2))
    v, f = qorcufracls.mesh_field(lambda x, y, z: np.sqrt(x * x + y * y + z * z) - 1, **box, n=(40, 36, 44))
    v2, f2 = qorcufracls.mesh(**SPHERE, **box)
    assert np.array_equal(v, v2) and np.array_equal(f, f2)
    # A field of one value per row is a constant: no surface.
    v, f = qorcufracls.mesh_field(lambda x, y, z: 1.0, **box, n=8)
    assert v.shape == (0, 3) and f.shape == (0, 3)


def boom(x, y, z):
    raise KeyError("boom")


NAN = float("nan")
INF = float("inf")


@pytest.mark.parametrize(
    "field, n, error, text",
    [
        (boom, 8, KeyError, "boom"),
        # Rows are of 8 or 9 points: cells or their corners along x.
        (lambda x, y, z: np.zeros(3), 8, ValueError, r"the field gave 3 values for a row of [89] points"),
        (lambda x, y, z: x, -2, RuntimeError, "mesh_field error: Nx = -2 is outside the allowed range 0 to 2147483647"),
        (lambda x, y, z: x, (4, 4), ValueError, "n needs 1 or 3 counts"),
        # numpy would read "1.5" as a number: text is refused as text.
        (lambda x, y, z: "1.5", 8, TypeError, "^mesh_field error: the field returned str, not numbers$"),
        (lambda x, y, z: b"0", 8, TypeError, "returned bytes, not numbers"),
        (lambda x, y, z: None, 8, TypeError, "returned NoneType of object, not numbers"),
        (lambda x, y, z: np.full(len(x), "a"), 8, TypeError, "returned ndarray of <U1, not numbers"),
        (lambda x, y, z: x + 1j, 8, TypeError, "returned ndarray of complex"),
    ],
    ids=["field raises", "wrong row length", "negative count", "two counts", "a string", "bytes", "None",
         "array of text", "complex"],
)
def test_mesh_field_failures_raise(field, n, error, text):
    with pytest.raises(error) as raised:
        qorcufracls.mesh_field(field, (-1, -1, -1), (1, 1, 1), n)
    assert re.search(text, str(raised.value))


@pytest.mark.parametrize(
    "lo, hi, text",
    [
        ((NAN, -1, -1), (1, 1, 1), r"xyz_min = \(nan, -1, -1\) is not finite"),
        ((-1, -1, -1), (1, NAN, 1), r"xyz_max = \(1, nan, 1\) is not finite"),
        ((-1, -1, -INF), (1, 1, 1), r"xyz_min = \(-1, -1, -inf\) is not finite"),
        (np.array([-1.0, -1.0, -1.0]), np.array([1.0, 1.0, INF]), r"xyz_max = \(1, 1, inf\) is not finite"),
    ],
    ids=["nan lower", "nan upper", "infinite lower", "infinite upper array"],
)
def test_mesh_field_refuses_a_box_that_is_not_finite(lo, hi, text):
    # A NaN corner compares false with everything: the box would mesh as empty.
    with pytest.raises(ValueError, match="^mesh_field error: " + text):
        qorcufracls.mesh_field(lambda x, y, z: np.sqrt(x * x + y * y + z * z) - 0.5, lo, hi, 8)


SPHERE_FIELD = dict(fractaliter=0, threshold=1.0)
# A box longer along x than along z: n counts the cells along x, the other
# sides keep the box's aspect.
FLAT_BOX = dict(SPHERE_FIELD, xyz_min=(-1.2, -1.0, -1.2), xyz_max=(1.2, 1.0, 0.4))


def program_sweep_json(tmp_path, ns, keys):
    inp = tmp_path / "sweep.inp"
    inp.write_text("".join(f"{k} = {value_text(v)}\n" for k, v in keys.items()))
    run = subprocess.run([program(), "--sweep", ns, "--sweep-format", "json", str(inp)],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout[run.stdout.index("{"):])


def value_text(v):
    return "(" + ",".join(str(x) for x in v) + ")" if isinstance(v, tuple) else str(v)


def test_sweep_of_the_sphere_gives_dimension_two():
    r = qorcufracls.sweep([64, 16, 128, 32], **SPHERE_FIELD)
    assert list(r["n"]) == [16, 32, 64, 128]
    for key, dtype in [("n", np.int64), ("cells", np.int64), ("triangles", np.int64), ("area", np.float64),
                       ("area_per_face", np.float64), ("seconds", np.float64), ("local_slopes", np.float64)]:
        assert r[key].dtype == dtype and r[key].shape == (4,), key
    assert np.all(r["seconds"] >= 0)
    assert np.isnan(r["local_slopes"][0])
    assert np.allclose(r["local_slopes"][1:], 2.0, atol=0.02)
    fit = r["fit"]
    assert fit["dimension"] == pytest.approx(2.0, abs=0.02)
    assert 0 <= fit["error"] < 0.01 and fit["range"] == (16, 128)
    assert fit["line"].startswith("dimension = 2.00") and fit["line"].endswith(" (n = 16..128)")
    # The area is the area mode's at each grid, and area per face is area / h^2.
    assert np.array_equal(r["cells"], r["n"] ** 3)
    assert r["area"][1] == pytest.approx(qorcufracls.area(Nx=32, Ny=32, Nz=32, **SPHERE_FIELD), rel=1e-6)
    assert np.allclose(r["area_per_face"], r["area"] * (r["n"] / 2.4) ** 2, rtol=1e-6)
    # A fit over part of the sweep.
    part = qorcufracls.sweep("16,32,64,128", fit_range=(32, 128), **SPHERE_FIELD)["fit"]
    assert part["range"] == (32, 128) and part["dimension"] == pytest.approx(2.0, abs=0.01)


def test_sweep_is_the_programs_sweep(tmp_path):
    r = qorcufracls.sweep(np.array([12, 24, 18]), fit_range="12..24", **FLAT_BOX)
    expected = program_sweep_json(tmp_path, "12,24,18", FLAT_BOX)
    rows = expected["rows"]
    assert list(r["n"]) == [row["n"] for row in rows] == [12, 18, 24]
    assert list(r["cells"]) == [row["cells"] for row in rows] == [12 * 10 * 8, 18 * 15 * 12, 24 * 20 * 16]
    assert list(r["triangles"]) == [row["triangles"] for row in rows]
    assert np.allclose(r["area"], [row["area"] for row in rows], rtol=1e-8)
    assert np.allclose(r["local_slopes"][1:], [row["slope"] for row in rows[1:]], atol=1e-6)
    assert r["fit"]["dimension"] == pytest.approx(expected["fit"]["dimension"], abs=1e-6)
    assert r["fit"]["range"] == (expected["fit"]["n_first"], expected["fit"]["n_last"])


@pytest.mark.parametrize(
    "ns, fit_range, text",
    [
        ([], None, "sweep error: the sweep list is empty"),
        ("8,,16", None, "sweep error: the sweep list has an empty entry"),
        ([8, "abc", 16], None, "sweep error: abc in the sweep list is not a whole number"),
        ([8, 16.5, 32], None, "sweep error: 16.5 in the sweep list is not a whole number"),
        ([0, 8, 16], None, "sweep error: 0 in the sweep list is outside the allowed range 1 to 1048576"),
        ([8, 16, 8], None, "sweep error: 8 appears twice in the sweep list"),
        ([8, 16], None, "sweep error: the sweep list needs at least three resolutions for the fit and its error, "
                        "not 2"),
        ([8, 12, 16], (16, 8), "sweep error: the sweep range 16..8 must run from a smaller to a larger n"),
        ([8, 12, 16], (8, 12), "sweep error: the sweep range 8..12 holds 2 of the resolutions; the fit needs "
                               "at least three"),
    ],
    ids=["empty", "empty entry", "not a number", "not whole", "zero", "repeated", "too few", "backward range",
         "narrow range"],
)
def test_bad_sweeps_raise_the_programs_line(tmp_path, ns, fit_range, text):
    with pytest.raises(ValueError) as raised:
        qorcufracls.sweep(ns, fit_range=fit_range, **SPHERE_FIELD)
    assert str(raised.value) == text
    # The program refuses the same list with the same line.
    inp = tmp_path / "s.inp"
    inp.write_text("fractaliter = 0\nthreshold = 1.0\n")
    args = [program(), "--sweep", ns if isinstance(ns, str) else ",".join(str(n) for n in ns)]
    if fit_range:
        args += ["--sweep-range", f"{fit_range[0]}..{fit_range[1]}"]
    run = subprocess.run(args + [str(inp)], capture_output=True, text=True)
    assert run.returncode == 1 and run.stderr.splitlines()[0] == text


def test_a_sweep_without_surface_warns_and_keeps_its_table():
    with pytest.warns(UserWarning, match="sweep error: no dimension"):
        r = qorcufracls.sweep([4, 8, 16], fractaliter=0, threshold=5.0)
    assert r["fit"] is None and np.all(r["area"] == 0) and r["n"].shape == (3,)
