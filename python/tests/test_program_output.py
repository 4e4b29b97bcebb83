"""The program's standard output read by a script: with -q it holds the
results alone, and a sweep in csv or json is that document and nothing
else, so the parsers take the whole of it."""
import csv
import io
import json
import os
import pathlib
import re
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The shipped bulb prints its settings (verbosity 1): -q must silence them.
BULB = str(ROOT / "examples" / "bulb.inp")
SMALL = ["-s", "Nx=24", "-s", "Ny=24", "-s", "Nz=24"]
COLUMNS = ["n", "cells", "triangles", "area", "area_per_face", "slope", "seconds"]


def program():
    given = os.environ.get("QORCUFRACLS_PROGRAM")
    exe = given or str(ROOT / "build" / "app" / "qorcufracls")
    if not os.access(exe, os.X_OK):
        if given:
            pytest.fail(f"QORCUFRACLS_PROGRAM={given} is not an executable program")
        pytest.skip(f"the program is not built at {exe} (set QORCUFRACLS_PROGRAM)")
    return exe


def stdout_of(*args):
    run = subprocess.run([program(), *args], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return run.stdout


def check_rows(rows):
    assert [int(r["n"]) for r in rows] == [16, 24, 32]
    assert all(float(r["area"]) > 0 for r in rows)
    assert len({r["triangles"] for r in rows}) == 3


@pytest.mark.parametrize("quiet", [["-q"], []], ids=["quiet", "plain"])
def test_a_csv_sweep_is_a_csv_document(quiet):
    out = stdout_of(*quiet, "--sweep", "32,16,24", "--sweep-format", "csv", BULB)
    rows = list(csv.DictReader(io.StringIO(out, newline="")))
    assert list(rows[0].keys()) == COLUMNS
    check_rows(rows)


@pytest.mark.parametrize("quiet", [["-q"], []], ids=["quiet", "plain"])
def test_a_json_sweep_is_a_json_document(quiet):
    doc = json.loads(stdout_of(*quiet, "--sweep", "32,16,24", "--sweep-format", "json", BULB))
    check_rows(doc["rows"])
    assert doc["fit"]["n_first"] == 16 and doc["fit"]["n_last"] == 32


@pytest.mark.parametrize(
    "args, line",
    [
        (["-s", "operatingmode=2"], r"triangle count = [0-9]+"),
        (["-s", "operatingmode=3", "-s", "verbosity=2"], r"area = [0-9.e+-]+"),
    ],
    ids=["count", "area"],
)
def test_a_quiet_mode_prints_its_result_line_alone(args, line):
    out = stdout_of("-q", BULB, *SMALL, *args)
    assert re.fullmatch(line + "\n", out), out


def test_a_quiet_mesh_run_prints_nothing(tmp_path):
    assert stdout_of("-q", BULB, *SMALL, str(tmp_path / "b.stl")) == ""


def test_a_plain_run_still_starts_with_the_banner_and_the_settings(tmp_path):
    out = stdout_of(BULB, *SMALL, str(tmp_path / "b.stl"))
    assert out.startswith("QOR Cuda Fractal Levelset Tests.\ninputpars:\n\t operatingmode = 1 \n")
