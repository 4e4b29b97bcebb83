"""Ctrl-C during a long run of the module: every call stops at the next step
of the run with KeyboardInterrupt, and a stopped write leaves no file.

Each case runs in a child Python: it says when the call starts, gets SIGINT
a moment later, and must end with KeyboardInterrupt long before the run
itself could finish (each would take minutes)."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# A sphere far smaller than its box: billions of cells, few triangles, so a
# write that went on would not fill the disk.
LONG = "fractaliter=0, threshold=0.05, Nx=2000, Ny=2000, Nz=2000"
CALLS = {
    "mesh": f"qorcufracls.mesh({LONG})",
    "count": f"qorcufracls.count({LONG})",
    "area": f"qorcufracls.area({LONG})",
    "write stl": f"qorcufracls.write(os.path.join(OUT, 'm.stl'), {LONG})",
    "write ply": f"qorcufracls.write(os.path.join(OUT, 'm.ply'), {LONG})",
    "write over a file": f"qorcufracls.write(os.path.join(OUT, 'old.stl'), {LONG})",
    "sweep": "qorcufracls.sweep([500, 1000, 2000], fractaliter=0, threshold=0.05)",
}
# Long enough for any run to be well inside the meshing.
SIGNAL_AFTER = 1.0
# Far less than any of the runs takes, far more than one step of it.
STOP_WITHIN = 30.0

CHILD = textwrap.dedent(
    """
    import os, sys
    import qorcufracls
    OUT = sys.argv[1]
    print("started", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted", sorted(os.listdir(OUT)), flush=True)
        sys.exit(3)
    print("finished", flush=True)
    """
)


@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS.keys()))
def test_ctrl_c_stops_the_call(tmp_path, call):
    out = tmp_path / "out"
    out.mkdir()
    # A file the write would replace stays as it was.
    kept = {"old.stl": "old\n"} if "old.stl" in call else {}
    for name, text in kept.items():
        (out / name).write_text(text)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(call=call), str(out)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(SIGNAL_AFTER)
        assert child.poll() is None, "the run ended before the signal"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=STOP_WITHIN)
        waited = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 3, (stdout, stderr)
    # Nothing left behind: neither the mesh file nor its temporary.
    assert stdout == f"interrupted {sorted(kept)}\n", stderr
    assert {p.name: p.read_text() for p in out.iterdir()} == kept
    # The run's own "cancelled" line is not passed on: the interrupt says it.
    assert "cancelled" not in stderr and "cancelled" not in stdout
    print(f"{call}: stopped {waited:.2f} s after SIGINT")
