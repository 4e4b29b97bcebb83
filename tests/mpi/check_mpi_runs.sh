#!/usr/bin/env bash
# Runs of the MPI build under mpirun against runs of one process.
#
#   check_mpi_runs.sh QORCUFRACLS MPIEXEC EXAMPLES CHECK
#
# CHECK is one of
#   identical  each format of the sphere, a Julia grid and the bulb, on 1, 3
#              and 4 processes (and parts meshed by the slab engine), and a
#              thin grid whose layers come in several blocks (each rank's
#              peak memory bounded too): byte for byte the file of one
#              process
#   modes      modes 2 and 3 print what one process prints
#   failures   a write failure on one rank fails the run on every rank with
#              one line naming the rank, exit 1, the old file kept and
#              nothing left; a bad path fails at once; what only one
#              process can do is refused
#   simplified each process simplifying its parts (--simplify, --max-error):
#              closed where the full mesh is, the sphere within its bound,
#              PLY and binary STL the same triangles
#   agreement  ranks started with other settings or options than rank 0's
#              (MPMD) stop before any work with one line naming them and
#              the rank, exit 1, the old file kept and nothing left
#   reach      a rank that does not reach the output (a private mount over
#              the directory) fails at once rather than waiting in the
#              collective open, and a full disk is one line; both need
#              `unshare -m` (root), without it they are skipped
set -u
prog=$1
mpiexec=$2
examples=$3
check=$4

# Containers run tests as root; OpenMPI refuses that unless told.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# Every rank shares this machine's cores.
mpirun=("$mpiexec" --oversubscribe --bind-to none)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Grids small enough for a test, with parts of several sizes on every rank.
declare -A grid=(
    [sphere]="-s Nx=40 -s Ny=36 -s Nz=52"
    [julia]="-s Nx=40 -s Ny=40 -s Nz=40"
    [bulb]="-s Nx=48 -s Ny=48 -s Nz=64"
)

case "$check" in
identical)
    for field in sphere julia bulb; do
        for fmt in stl stlbinary ply; do
            args=(-q "$examples/$field.inp" ${grid[$field]} --format "$fmt")
            "$prog" "${args[@]}" one >/dev/null 2>one.err || fail "$field $fmt: one process failed: $(cat one.err)"
            for np in 1 3 4; do
                "${mpirun[@]}" -np "$np" "$prog" "${args[@]}" many >/dev/null 2>many.err ||
                    fail "$field $fmt -np $np: exit $?: $(cat many.err)"
                cmp -s one many || fail "$field $fmt -np $np: the file differs from one process's"
                rm -f many
            done
            rm -f one
        done
    done
    # Parts meshed by the slab engine (GPU clusters; here on the host).
    for fmt in stlbinary ply; do
        args=(-q "$examples/bulb.inp" ${grid[bulb]} --format "$fmt")
        "$prog" "${args[@]}" one >/dev/null 2>one.err || fail "bulb $fmt: one process failed: $(cat one.err)"
        "${mpirun[@]}" -np 3 "$prog" "${args[@]}" --engine gpu many >/dev/null 2>many.err ||
            fail "bulb $fmt --engine gpu -np 3: exit $?: $(cat many.err)"
        cmp -s one many || fail "bulb $fmt --engine gpu -np 3: the file differs from one process's"
        rm -f one many
    done
    # A thin, wide grid: each layer comes in several blocks, which PLY's
    # parts weld by id. Each rank's peak stays near a few blocks' worth
    # and the welder's work space for one (about 400 MB a rank for PLY and
    # 200 MB for STL; whole layers took 0.8 GB and 0.47 GB).
    thin=(-q "$examples/bulb.inp" -s Nx=600 -s Ny=600 -s Nz=4 -s xyz_min=-0.5,-0.5,-1.2 -s xyz_max=0.5,0.5,1.2)
    for fmt in stlbinary ply; do
        "$prog" "${thin[@]}" --format "$fmt" one >/dev/null 2>one.err || fail "thin $fmt: one process failed: $(cat one.err)"
        "${mpirun[@]}" -np 2 /usr/bin/time -f %M -a -o peaks "$prog" "${thin[@]}" --format "$fmt" many >/dev/null 2>many.err ||
            fail "thin $fmt -np 2: exit $?: $(cat many.err)"
        cmp -s one many || fail "thin $fmt -np 2: the file differs from one process's"
        while read -r kb; do
            [ "$kb" -lt 560000 ] || fail "thin $fmt -np 2: a rank peaked at $((kb / 1024)) MB (at most 550 MB expected)"
        done <peaks
        rm -f one many peaks
    done
    leftovers=$(ls -A | grep -v '\.err$')
    [ -z "$leftovers" ] || fail "left in the directory: $leftovers"
    ;;
modes)
    for field in sphere julia bulb; do
        for mode in 2 3; do
            args=(-q "$examples/$field.inp" ${grid[$field]} -s operatingmode=$mode -s verbosity=0)
            one=$("$prog" "${args[@]}" 2>&1) || fail "$field mode $mode: one process failed"
            many=$("${mpirun[@]}" -np 3 "$prog" "${args[@]}" 2>&1) || fail "$field mode $mode -np 3 failed: $many"
            [ "$one" = "$many" ] || fail "$field mode $mode: one process printed '$one', three printed '$many'"
        done
    done
    ;;
failures)
    # Rank 2 may write only 20 MB: its spool of the bulb's facets is larger.
    args=(-q "$examples/bulb.inp" -s Nx=128 -s Ny=128 -s Nz=128 --format stlbinary out.stl)
    echo old >out.stl
    "${mpirun[@]}" -np 2 "$prog" "${args[@]}" : -np 1 prlimit --fsize=20000000 "$prog" "${args[@]}" \
        >stdout.txt 2>stderr.txt
    status=$?
    [ "$status" -ne 0 ] || fail "a write failure on rank 2 ended with status 0"
    grep -q '^inputmain error: could not write out.stl: File too large (rank 2)$' stderr.txt ||
        fail "no line naming rank 2: $(cat stderr.txt)"
    [ "$(grep -c 'error' stderr.txt)" -eq 1 ] || fail "more than one error line: $(cat stderr.txt)"
    [ "$(cat out.stl)" = old ] || fail "the old file was not kept"
    leftovers=$(ls -A | grep -v -e '^out.stl$' -e '^std')
    [ -z "$leftovers" ] || fail "left in the directory: $leftovers"

    # A path that cannot be written fails on every rank before any meshing.
    "${mpirun[@]}" -np 3 "$prog" -q "$examples/bulb.inp" no/such/dir/x.stl >/dev/null 2>stderr.txt &&
        fail "a bad output path ended with status 0"
    grep -q '^inputmain error: could not write no/such/dir/x.stl: No such file or directory$' stderr.txt ||
        fail "bad path: $(cat stderr.txt)"

    # Rank 0 alone speaks: one banner, one result.
    out=$("${mpirun[@]}" -np 3 "$prog" -q "$examples/sphere.inp" -s Nx=16 -s Ny=16 -s Nz=16 \
        -s operatingmode=2 -s verbosity=0 2>/dev/null)
    [ "$(printf '%s\n' "$out" | grep -c 'triangle count')" -eq 1 ] || fail "results printed more than once: $out"

    # A picture of one rank's parts would be a wrong picture.
    "${mpirun[@]}" -np 3 "$prog" -q "$examples/sphere.inp" --format none --preview p.png >/dev/null 2>stderr.txt &&
        fail "--preview on three processes ended with status 0"
    grep -q '^inputmain error: --preview runs in one process' stderr.txt || fail "--preview: $(cat stderr.txt)"
    [ ! -e p.png ] || fail "--preview wrote a picture"
    # The per-cell kernels write no cell order for the parts.
    "${mpirun[@]}" -np 2 "$prog" -q "$examples/sphere.inp" --engine gpu-percell x.stl >/dev/null 2>stderr.txt &&
        fail "--engine gpu-percell on two processes ended with status 0"
    grep -q '^inputmain error: engine = gpu-percell runs in one process' stderr.txt ||
        fail "gpu-percell: $(cat stderr.txt)"
    ;;
simplified)
    # Each process simplifies its parts; the planes between them stay as
    # meshed, so the file is closed where the full mesh is, within the
    # bound, and every format carries the same triangles.
    checker=$(cd "$(dirname "$0")/../readers" && pwd)/check_simplified.py
    python=${PYTHON:-/usr/bin/python3}
    if ! "$python" -c 'import numpy, meshio' 2>/dev/null; then
        echo "skipped: $python lacks numpy or meshio"
        exit 0
    fi
    cell=0.0375  # 2.4 / 64
    for field in bulb sphere; do
        args=(-q "$examples/$field.inp" -s Nx=64 -s Ny=64 -s Nz=64)
        "$prog" "${args[@]}" --format ply full.ply >/dev/null 2>one.err || fail "$field: one process failed: $(cat one.err)"
        for np in 2 3; do
            for how in "--simplify 0.1" "--max-error 0.5"; do
                # shellcheck disable=SC2086
                "${mpirun[@]}" -np "$np" "$prog" "${args[@]:1}" $how --format ply s.ply >/dev/null 2>ply.err ||
                    fail "$field $how -np $np: exit $?: $(cat ply.err)"
                bound=()
                [ "$how" = "--max-error 0.5" ] && [ "$field" = sphere ] && bound=(--max-error 0.5)
                "$python" "$checker" --cell-size "$cell" --closed "${bound[@]}" full.ply s.ply >check.txt 2>&1 ||
                    fail "$field $how -np $np: $(grep FAIL check.txt)"
                # shellcheck disable=SC2086
                "${mpirun[@]}" -np "$np" "$prog" "${args[@]}" $how --format stlbinary s.stl >/dev/null 2>many.err ||
                    fail "$field $how -np $np, binary STL: exit $?: $(cat many.err)"
                faces=$(grep -a -m1 '^element face' s.ply | cut -d' ' -f3)
                facets=$(( ($(stat -c %s s.stl) - 84) / 50 ))
                [ "$faces" = "$facets" ] || fail "$field $how -np $np: $faces faces in PLY, $facets facets in STL"
                grep -q "^done: $faces triangles (simplified from" ply.err || fail "$field $how -np $np: summary $(cat ply.err)"
                rm -f s.ply s.stl
            done
        done
        rm -f full.ply
    done
    leftovers=$(ls -A | grep -v '\.\(err\|txt\)$')
    [ -z "$leftovers" ] || fail "left in the directory: $leftovers"
    ;;
agreement)
    grid_args=(-q -s Nx=24 -s Ny=24 -s Nz=24 -s verbosity=0)
    cp "$examples/sphere.inp" a.inp
    { cat a.inp; echo "exponent = 7"; } >b.inp
    # What ranks 1 and 2 add to rank 0's command line, and the fields the
    # line names.
    cases=(
        "b.inp|out.stl|exponent"
        "a.inp|-s Nz=25 out.stl|Nz"
        "a.inp|-s operatingmode=2 out.stl|operatingmode"
        "a.inp|--format ply out.stl|format"
        "a.inp|other.stl|output"
        "b.inp|-s Nz=25 out.stl|Nz, exponent"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r pfile extra names <<<"$c"
        echo old >out.stl
        # shellcheck disable=SC2086
        timeout 120 "${mpirun[@]}" -np 1 "$prog" "${grid_args[@]}" a.inp out.stl : \
            -np 2 "$prog" "${grid_args[@]}" "$pfile" $extra >stdout.txt 2>stderr.txt
        status=$?
        [ "$status" -eq 124 ] && fail "$c: the job hung"
        [ "$status" -ne 0 ] || fail "$c: ended with status 0"
        n=$(echo "$names" | tr -cd ',' | wc -c)
        if [ "$n" -eq 0 ]; then line="the setting $names differs"; else line="the settings $names differ"; fi
        grep -qxF "inputmain error: $line from rank 0's, which are the run's (rank 1)" stderr.txt ||
            fail "$c: no line naming $names and rank 1: $(cat stderr.txt)"
        [ "$(grep -c 'error' stderr.txt)" -eq 1 ] || fail "$c: more than one error line: $(cat stderr.txt)"
        grep -q 'triangle count' stdout.txt && fail "$c: a rank did work: $(cat stdout.txt)"
        [ "$(cat out.stl)" = old ] || fail "$c: the old file was not kept"
        leftovers=$(ls -A | grep -v -e '^out.stl$' -e '^std' -e '\.inp$')
        [ -z "$leftovers" ] || fail "$c: left in the directory: $leftovers"
    done
    # The sweep's ranks agree too.
    timeout 120 "${mpirun[@]}" -np 1 "$prog" -q a.inp --sweep 8,12,16 : -np 2 "$prog" -q b.inp --sweep 8,12,16 \
        >stdout.txt 2>stderr.txt
    status=$?
    [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "sweep: status $status"
    grep -qxF "inputmain error: the setting exponent differs from rank 0's, which are the run's (rank 1)" stderr.txt ||
        fail "sweep: $(cat stderr.txt)"
    grep -q 'dimension' stdout.txt && fail "sweep: a table was printed: $(cat stdout.txt)"
    # The same settings from two files agree.
    cp a.inp c.inp
    timeout 120 "${mpirun[@]}" -np 1 "$prog" "${grid_args[@]}" a.inp same.stl : \
        -np 2 "$prog" "${grid_args[@]}" c.inp same.stl >/dev/null 2>stderr.txt ||
        fail "equal settings from two files: $(cat stderr.txt)"
    ;;
reach)
    if ! unshare -m --propagation private true 2>/dev/null; then
        echo "skipped: unshare -m is not permitted here"
        exit 0
    fi
    args=(-q "$examples/sphere.inp" -s Nx=24 -s Ny=24 -s Nz=24 -s verbosity=0)
    for fmt in stl stlbinary ply; do
        echo old >out.stl
        # Rank 2 sees an empty file system over this directory.
        timeout 120 "${mpirun[@]}" -np 2 "$prog" "${args[@]}" --format "$fmt" out.stl : \
            -np 1 unshare -m --propagation private \
            sh -c 'mount -t tmpfs tmpfs "$PWD" && cd "$PWD" && exec "$@"' sh \
            "$prog" "${args[@]}" --format "$fmt" out.stl >/dev/null 2>stderr.txt
        status=$?
        [ "$status" -eq 124 ] && fail "$fmt: the job hung with rank 2 away from the output"
        [ "$status" -ne 0 ] || fail "$fmt: rank 2 away from the output ended with status 0"
        grep -qxF "inputmain error: could not write out.stl: rank 0's file is not reachable here: No such file or directory (rank 2)" \
            stderr.txt || fail "$fmt: no line naming rank 2: $(cat stderr.txt)"
        [ "$(grep -c 'error' stderr.txt)" -eq 1 ] || fail "$fmt: more than one error line: $(cat stderr.txt)"
        [ "$(cat out.stl)" = old ] || fail "$fmt: the old file was not kept"
        leftovers=$(ls -A | grep -v -e '^out.stl$' -e '^std')
        [ -z "$leftovers" ] || fail "$fmt: left in the directory: $leftovers"
    done
    # A full disk, on whichever rank writes first, is one line. The facets
    # of this grid take about 10 MB.
    mkdir full
    for fmt in stl stlbinary ply; do
        # shellcheck disable=SC2016
        timeout 120 unshare -m --propagation private sh -c \
            'mount -t tmpfs -o size=2m tmpfs full && "$@"; rc=$?; ls -A full >left.txt; exit $rc' sh \
            "${mpirun[@]}" -np 3 "$prog" -q "$examples/bulb.inp" -s Nx=64 -s Ny=64 -s Nz=64 -s verbosity=0 \
            --format "$fmt" full/o.stl >/dev/null 2>stderr.txt
        status=$?
        [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "$fmt on a full disk: status $status"
        grep -qE '^inputmain error: could not write full/o.stl: No space left on device( \(rank [0-9]\))?$' stderr.txt ||
            fail "$fmt on a full disk: $(cat stderr.txt)"
        [ "$(grep -c 'error' stderr.txt)" -eq 1 ] || fail "$fmt on a full disk: more than one line: $(cat stderr.txt)"
        [ ! -s left.txt ] || fail "$fmt: left on the full disk: $(cat left.txt)"
    done
    ;;
*)
    echo "unknown check $check"
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "ok: $check"
