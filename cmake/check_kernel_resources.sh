#!/usr/bin/env bash
# Compiles the meshing kernels as the cuda backend does, with ptxas's
# resource report (-Xptxas -v), prints registers, stack frame, spill stores
# and the occupancy per multiprocessor of each kernel at 256 threads a block,
# and fails when
#   - any meshing kernel spills registers (spill stores > 0), or
#   - the field pass needs a larger stack frame than the field function
#     alone (a probe kernel that only evaluates it), or
#   - the report cannot be read: a source whose report names no kernel, a
#     kernel without its registers, stack frame or spill stores, or a table
#     without the probe or the field pass (a report that is not understood
#     must not pass as one without spills).
# Needs nvcc only, no GPU.
#
#   cmake/check_kernel_resources.sh [sm]      (default 80)
#   NVCC=/usr/local/cuda/bin/nvcc cmake/check_kernel_resources.sh 80
#   EXTRA_NVCC_FLAGS=-maxrregcount=24 cmake/check_kernel_resources.sh   (shows a failure)
#
# Occupancy follows the CUDA rules for compute capability 8.0: 65536
# registers, 2048 threads, 32 blocks and 64 warps per multiprocessor;
# registers are allocated per warp in units of 256 (8 per thread).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sm=${1:-80}
nvcc=${NVCC:-nvcc}
if ! command -v "$nvcc" >/dev/null; then
  if [ -x /usr/local/cuda/bin/nvcc ]; then nvcc=/usr/local/cuda/bin/nvcc; else
    echo "check_kernel_resources: nvcc not found (set NVCC)"; exit 1; fi
fi
demangle=cat
for f in cu++filt c++filt; do
  if command -v "$f" >/dev/null; then demangle=$f; break; fi
  if [ -x "$(dirname "$(command -v "$nvcc")")/$f" ]; then demangle="$(dirname "$(command -v "$nvcc")")/$f"; break; fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The flags of the cuda backend's build (see CMakeLists.txt): no contraction,
# IEEE division and square root, subnormals kept.
flags=(-x cu -O3 -DNDEBUG -DQORCU_BACKEND_CUDA=1 -std=c++17 --fmad=false --prec-div=true --prec-sqrt=true --ftz=false
       "--generate-code=arch=compute_${sm},code=sm_${sm}" -Xptxas -v
       -I"$root/app" -I"$root/gpulib" -I"$root/textlib" ${EXTRA_NVCC_FLAGS:-})
sources=(app/qorcufracls_marchingtets.cu app/engines/slab_engine.cu cmake/kernel_probe_field.cu)
pids=()
for i in "${!sources[@]}"; do
  "$nvcc" "${flags[@]}" -c "$root/${sources[$i]}" -o "$work/$i.o" >"$work/$i.log" 2>&1 &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    cat "$work/$i.log"; echo "check_kernel_resources: ${sources[$i]} does not compile"; exit 1
  fi
done

# One line per kernel: name registers stack spill_stores, with "-" for a
# field the report did not give for that kernel.
: >"$work/kernels.txt"
for i in "${!sources[@]}"; do
  awk '
    /Compiling entry function/ { match($0, /'"'"'[^'"'"']+'"'"'/); name = substr($0, RSTART + 1, RLENGTH - 2);
                                 stack = "-"; spill = "-" }
    /bytes stack frame/ { stack = $1; spill = $5 }
    /Used [0-9]+ registers/ { match($0, /Used [0-9]+/); regs = substr($0, RSTART + 5, RLENGTH - 5);
                              print (name == "" ? "-" : name), regs, stack, spill; name = "" }
  ' "$work/$i.log" >"$work/$i.kernels"
  if [ ! -s "$work/$i.kernels" ]; then
    cat "$work/$i.log"
    echo "check_kernel_resources: the report on ${sources[$i]} names no kernel (ptxas's format not understood)"; exit 1
  fi
  cat "$work/$i.kernels" >>"$work/kernels.txt"
done
if bad=$(awk '$1 == "-" || $2 !~ /^[0-9]+$/ || $3 !~ /^[0-9]+$/ || $4 !~ /^[0-9]+$/' "$work/kernels.txt") &&
   [ -n "$bad" ]; then
  echo "$bad"
  echo "check_kernel_resources: ptxas's report gives a kernel without its name, registers, stack frame or spill stores"
  exit 1
fi
short_names=$(awk '{ print $1 }' "$work/kernels.txt" | $demangle | sed -e 's/(.*//' -e 's/.*:://')
for needed in probe_field mt_slab_fieldpass; do
  if ! grep -qx "$needed" <<<"$short_names"; then
    echo "check_kernel_resources: no kernel $needed in ptxas's report"; exit 1
  fi
done

status=0
probe_stack=$(awk '$1 ~ /probe_field/ { print $3 }' "$work/kernels.txt")
printf '%-34s %5s %6s %6s %11s %9s\n' kernel regs stack spills blocks/SM occupancy
while read -r name regs stack spill; do
  short=$(echo "$name" | $demangle | sed -e 's/(.*//' -e 's/.*:://')
  per_warp=$(( (regs * 32 + 255) / 256 * 256 ))
  warps=$(( 65536 / per_warp )); [ $warps -gt 64 ] && warps=64
  blocks=$(( warps / 8 )); [ $blocks -gt 8 ] && blocks=8
  printf '%-34s %5d %6d %6d %11d %8d%%\n' "$short" "$regs" "$stack" "$spill" "$blocks" $(( blocks * 8 * 100 / 64 ))
  case "$short" in probe_field) continue ;; esac
  if [ "$spill" -gt 0 ]; then echo "  FAIL: $short spills $spill bytes"; status=1; fi
  if [ "$short" = mt_slab_fieldpass ] && [ "$stack" -gt "$probe_stack" ]; then
    echo "  FAIL: the field pass needs $stack bytes of stack, the field function alone $probe_stack"; status=1
  fi
done <"$work/kernels.txt"
[ $status -eq 0 ] && echo "check_kernel_resources: no spill stores; the field pass adds no stack to the field's own"
exit $status
