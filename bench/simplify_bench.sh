#!/usr/bin/env bash
# Simplification side by side on the bulb, all in one run: the full mesh
# into binary STL and into PLY, the full sweep writing no file
# (--format none), the program's own simplification to TRIANGLES
# (--triangles, into PLY; skipped with a note when the program has no such
# option), and VTK's vtkQuadricDecimation of the full PLY to the same count
# (bench/vtk_decimate.py; skipped with a note without VTK).
#
#   bench/simplify_bench.sh BUILD_DIR [N] [TRIANGLES] [DIR]
#
# BUILD_DIR is a Release build; N the cells per axis (default 256);
# TRIANGLES the simplified count (default a tenth of the full PLY's faces);
# DIR where the files go (default a directory in /tmp; give one on /dev/shm
# to take the disk out of the figures). Prints the load average at the
# start and a table: wall time and peak resident size of each run (GNU time),
# its triangles, and for the simplified meshes the largest distance, in
# cells, from a simplified vertex to the full surface and from a full vertex
# to the simplified surface (tests/readers/check_simplified.py against the
# full PLY). VTK's time is given for decimating alone and with reading the
# file; its peak is the Python process's, the interpreter and VTK included.
#
# PYTHON names the interpreter with numpy, meshio and VTK (default
# /usr/bin/python3: Debian's python3-numpy, python3-meshio, python3-vtk9).
set -eu
build=$1
n=${2:-256}
triangles=${3:-}
prog=$build/app/qorcufracls
here=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-/usr/bin/python3}
cores=$(nproc)
[ -x "$prog" ] || { echo "simplify_bench: no program at $prog (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "simplify_bench: GNU time (/usr/bin/time) is missing (Debian: time)" >&2; exit 1; }

work=$(mktemp -d "${4:-/tmp}/simplify_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
grid=("$here/examples/bulb.inp" -s Nx=$n -s Ny=$n -s Nz=$n -s verbosity=0)
# The bulb's box is 2.4 a side: a cell is 2.4 / N.
cell=$(echo "2.4 / $n" | bc -l)

echo "bulb ${n}^3, $cores cores, files in $work, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

# Runs the command under GNU time: $secs, $peak_mb, and the program's
# summary line's triangle count in $tris (empty when it prints none).
timed() {
    local out
    if ! out=$(/usr/bin/time -f '%e %M' -o "$work/time" "$@" 2>&1); then
        printf '%s\n' "$out" >&2
        echo "simplify_bench: failed: $*" >&2
        exit 1
    fi
    read -r secs kb <"$work/time"
    peak_mb=$((kb / 1024))
    tris=$(printf '%s\n' "$out" | sed -n 's/^done: \([0-9]*\) triangles.*/\1/p')
}

# The largest distances of check_simplified.py's output, in cells.
distances() {
    sed -n 's/^largest distance, \(simplified\|full\) vertex to the [a-z]* surface: [^ ]* (\([^ ]*\) cells).*/\2/p' |
        paste -sd' '
}

rows=()
row() {  # label, seconds, peak MB, triangles, the two distances (or empty)
    rows+=("$(printf '%-36s %9s %9s %11s   %s' "$1" "$2" "$3" "$4" "${5:-}")")
}

timed "$prog" -j "$cores" "${grid[@]}" --format stlbinary "$work/full.stl"
row "full mesh, binary STL" "$secs" "$peak_mb" "$tris"
rm -f "$work/full.stl"
timed "$prog" -j "$cores" "${grid[@]}" "$work/full.ply"
row "full mesh, PLY" "$secs" "$peak_mb" "$tris"
full_tris=$tris
timed "$prog" -j "$cores" "${grid[@]}" --format none
row "full sweep, no file (--format none)" "$secs" "$peak_mb" "$tris"
triangles=${triangles:-$((full_tris / 10))}

notes=()
if "$prog" --help | grep -q -- '--triangles'; then
    timed "$prog" -j "$cores" "${grid[@]}" --triangles "$triangles" "$work/simplified.ply"
    label="simplified, --triangles $triangles"
    secs_s=$secs peak_s=$peak_mb tris_s=$tris
    err=$("$python" "$here/tests/readers/check_simplified.py" "$work/full.ply" "$work/simplified.ply" \
        --cell-size "$cell" | distances)
    row "$label" "$secs_s" "$peak_s" "$tris_s" "$err"
else
    notes+=("the program has no --triangles option yet: its simplification is not measured")
fi

set +e
vtk_out=$("$python" "$here/bench/vtk_decimate.py" "$work/full.ply" "$triangles" --check --cell-size "$cell")
status=$?
set -e
if [ "$status" = 77 ]; then
    notes+=("$vtk_out")
elif [ "$status" != 0 ]; then
    printf '%s\n' "$vtk_out" >&2
    echo "simplify_bench: vtk_decimate.py failed" >&2
    exit 1
else
    field() { printf '%s\n' "$vtk_out" | sed -n "$1"; }
    vtk_tris=$(field 's/^result: \([0-9]*\) triangles.*/\1/p')
    vtk_peak=$(field 's/^peak memory: \([0-9]*\) MB.*/\1/p')
    vtk_err=$(printf '%s\n' "$vtk_out" | distances)
    row "VTK quadric decimation" "$(field 's/^time: read [^,]*, decimate \([0-9.]*\) s.*/\1/p')" \
        "$vtk_peak" "$vtk_tris" "$vtk_err"
    row "VTK, reading the PLY included" "$(field 's/^time: .*, total \([0-9.]*\) s$/\1/p')" "$vtk_peak" "$vtk_tris"
fi

printf '%-36s %9s %9s %11s   %s\n' "run" "time s" "peak MB" "triangles" \
    "largest distance in cells: simplified to full, full to simplified"
printf '%s\n' "${rows[@]}"
for note in "${notes[@]+"${notes[@]}"}"; do
    echo "note: $note"
done
