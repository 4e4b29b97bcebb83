#!/usr/bin/env bash
# Whole runs of the MPI build: one process on every core against R processes
# of T threads each (R*T = the cores), mode 1 of the bulb into binary STL.
#
#   bench/mpi_scaling.sh BUILD_DIR [N] [REPEATS]
#
# BUILD_DIR is a build configured with -DQORCU_MPI=ON; N the cells per axis
# (default 256); each configuration runs REPEATS times (default 3) and the
# fastest run counts. Prints, per configuration, the wall time, its ratio to
# one process, and how evenly the processes shared the work (the busiest
# process's seconds on its parts against the mean), with what a static split
# of the layers would have given the busiest process.
set -eu
build=$1
n=${2:-256}
repeats=${3:-3}
prog=$build/app/qorcufracls
here=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=(-q "$here/examples/bulb.inp" -s Nx=$n -s Ny=$n -s Nz=$n -s verbosity=2 --format stlbinary "$work/bulb.stl")

# Seconds of the fastest of the repeats; the debug line of that run in $spread.
best() {
    local t0 t1 s
    best_s=
    for _ in $(seq "$repeats"); do
        t0=$(date +%s.%N)
        out=$("$@" 2>/dev/null)
        t1=$(date +%s.%N)
        s=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc -l)" = 1 ]; then
            best_s=$s
            spread=$(printf '%s\n' "$out" | grep 'processes meshed' || true)
        fi
    done
}

echo "bulb ${n}^3, mode 1, binary STL, $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
best "$prog" -j "$cores" "${args[@]}"
one=$best_s
reference=$(md5sum <"$work/bulb.stl")
printf '%-22s %8.2f s  1.00\n' "1 process x $cores" "$one"
for ranks in 1 3 5; do
    threads=$((cores / ranks))
    best mpirun --oversubscribe --bind-to none -np "$ranks" "$prog" -j "$threads" "${args[@]}"
    same=$([ "$(md5sum <"$work/bulb.stl")" = "$reference" ] && echo "same file" || echo "FILE DIFFERS")
    busiest=$(printf '%s\n' "$spread" | sed -n 's/.*busiest \([0-9.]*\), mean.*/\1/p')
    mean=$(printf '%s\n' "$spread" | sed -n 's/.*mean \([0-9.]*\) .*/\1/p')
    static=$(printf '%s\n' "$spread" | sed -n 's/.*static split of the layers: busiest \([0-9.]*\)).*/\1/p')
    parts=$(printf '%s\n' "$spread" | sed -n 's/.*meshed \([0-9]*\) parts.*/\1/p')
    if [ -n "$busiest" ]; then
        balance=$(printf 'parts %s, busiest/mean %.3f, static split busiest/mean %.2f' "$parts" \
            "$(echo "$busiest / $mean" | bc -l)" "$(echo "$static / $mean" | bc -l)")
    else
        balance="(one process: no parts)"
    fi
    printf '%-22s %8.2f s  %.2f  %s, %s\n' "mpirun -np $ranks x $threads" "$best_s" \
        "$(echo "$best_s / $one" | bc -l)" "$same" "$balance"
done
