#!/usr/bin/env bash
# Whole runs of the MPI build: one process on every core against R processes
# of T threads each (R*T = the cores), mode 1 of the bulb into binary STL and
# mode 2 (the same sweep of the field, no file).
#
#   bench/mpi_scaling.sh BUILD_DIR [N] [REPEATS] [DIR]
#
# BUILD_DIR is a build configured with -DQORCU_MPI=ON; N the cells per axis
# (default 256); DIR where the file goes (default a directory in /tmp; give
# one on /dev/shm to take the disk out of the figures); each configuration
# runs REPEATS times (default 3) and the
# fastest run counts. Prints, per configuration, the job's wall time and the
# program's own (from its summary line), their ratios to one process, and
# how evenly the processes shared the work (the busiest process's seconds on
# its parts against the mean), with what a static split of the layers would
# have given the busiest process.
set -eu
build=$1
n=${2:-256}
repeats=${3:-3}
prog=$build/app/qorcufracls
here=$(cd "$(dirname "$0")/.." && pwd)
cores=$(nproc)
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

work=$(mktemp -d "${4:-/tmp}/mpi_scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT
grid=("$here/examples/bulb.inp" -s Nx=$n -s Ny=$n -s Nz=$n -s verbosity=2)
args=("${grid[@]}" --format stlbinary "$work/bulb.stl")

# Seconds of the fastest of the repeats (the whole job, launcher included);
# of that run: the program's own seconds (its summary line) in $run_s, the
# debug line in $spread.
best() {
    local t0 t1 s
    best_s=
    for _ in $(seq "$repeats"); do
        t0=$(date +%s.%N)
        out=$("$@" 2>&1)
        t1=$(date +%s.%N)
        s=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc -l)" = 1 ]; then
            best_s=$s
            run_s=$(printf '%s\n' "$out" | sed -n 's/^done: .*, \([0-9.]*\) s, .*/\1/p')
            spread=$(printf '%s\n' "$out" | grep 'processes meshed' || true)
        fi
    done
}

echo "bulb ${n}^3, $cores cores, file in $work, load average $(cut -d' ' -f1-3 /proc/loadavg); fastest of $repeats"
echo "configuration            job s  ratio   run s  ratio  (job: launcher included; run: the program's summary line)"
row() {  # label, reference job and run seconds
    printf '%-22s %8.2f  %5.2f  %6.2f  %5.2f' "$1" "$best_s" "$(echo "$best_s / $2" | bc -l)" "$run_s" \
        "$(echo "$run_s / $3" | bc -l)"
}
balance() {
    local busiest mean static parts
    busiest=$(printf '%s\n' "$spread" | sed -n 's/.*busiest \([0-9.]*\), mean.*/\1/p')
    mean=$(printf '%s\n' "$spread" | sed -n 's/.*mean \([0-9.]*\) .*/\1/p')
    static=$(printf '%s\n' "$spread" | sed -n 's/.*static split of the layers: busiest \([0-9.]*\)).*/\1/p')
    parts=$(printf '%s\n' "$spread" | sed -n 's/.*meshed \([0-9]*\) parts.*/\1/p')
    [ -n "$busiest" ] || return 0
    printf '  parts %s, busiest/mean %.3f (static split %.2f)' "$parts" "$(echo "$busiest / $mean" | bc -l)" \
        "$(echo "$static / $mean" | bc -l)"
}
for job in "mode 1, binary STL" "mode 2, count only"; do
    if [ "$job" = "mode 1, binary STL" ]; then a=("${args[@]}"); else a=("${grid[@]}" -s operatingmode=2); fi
    echo "-- $job"
    best "$prog" -j "$cores" "${a[@]}"
    one=$best_s
    one_run=$run_s
    [ "$job" = "mode 1, binary STL" ] && reference=$(md5sum <"$work/bulb.stl")
    row "1 process x $cores" "$one" "$one_run"
    echo
    for ranks in 1 3 5; do
        threads=$((cores / ranks))
        best mpirun --oversubscribe --bind-to none -np "$ranks" "$prog" -j "$threads" "${a[@]}"
        row "mpirun -np $ranks x $threads" "$one" "$one_run"
        if [ "$job" = "mode 1, binary STL" ]; then
            [ "$(md5sum <"$work/bulb.stl")" = "$reference" ] && printf '  same file' || printf '  FILE DIFFERS'
        fi
        balance
        echo
    done
done
