#!/usr/bin/env bash
# Checks the bash completion of qorcufracls in a bash of its own: what it
# offers for a table of command lines, and that it keeps up with the
# program: every option of --help, every key of its key table, and no key
# the program does not know.
#   check_completion.sh COMPLETION_SCRIPT PROGRAM
set -uo pipefail
completion=$1
program=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# shellcheck disable=SC1090
source "$completion" || { echo "FAIL: sourcing $completion"; exit 1; }
[[ $(complete -p qorcufracls 2>/dev/null) == "complete -F _qorcufracls qorcufracls" ]] ||
  fail "complete -p qorcufracls: '$(complete -p qorcufracls 2>&1)'"

# complete_line LINE: COMPREPLY for the cursor at the end of LINE, with the
# variables set as bash sets them (COMP_WORDS split at blanks and at '=',
# one of bash's default word breaks).
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  local split=${1//=/ = }
  read -r -a COMP_WORDS <<<"$split"
  [[ $1 =~ [[:space:]]$ || $1 == *= ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qorcufracls qorcufracls "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
}

# Files to complete, in a folder of their own.
mkdir -p "$work/runs/sub"
touch "$work/runs/bulb.inp" "$work/runs/bulb.ply" "$work/runs/sphere.inp"
cd "$work/runs" || exit 1

# command line (cursor at its end) | exactly these candidates, in any order
cases=(
  "qorcufracls --sw|--sweep --sweep-range --sweep-format"
  "qorcufracls --no|--no-progress"
  "qorcufracls --format |stl stlbinary ply none"
  "qorcufracls --format st|stl stlbinary"
  "qorcufracls --format=p|ply"
  "qorcufracls --engine |cpu gpu gpu-percell"
  "qorcufracls --engine gpu|gpu gpu-percell"
  "qorcufracls --sweep 32,64,128 --sweep-format |text csv json"
  "qorcufracls -s N|Nx= Ny= Nz="
  "qorcufracls --set fr|fractaliter= freezethresh="
  "qorcufracls -s outputformat=|stl stlbinary ply none"
  "qorcufracls -s engine=gpu-|gpu-percell"
  "qorcufracls -s operatingmode=|1 2 3"
  "qorcufracls -s Nx=|"
  "qorcufracls -j |"
  "qorcufracls --sweep |"
  "qorcufracls bu|bulb.inp bulb.ply"
  "qorcufracls -q sp|sphere.inp"
  "qorcufracls bulb.inp -o bulb.p|bulb.ply"
  "qorcufracls --preview s|sphere.inp sub"
  "qorcufracls -s Nx=64 --pre|--preview --preview-size"
)
for c in "${cases[@]}"; do
  line=${c%%|*}
  want=$(tr ' ' '\n' <<<"${c#*|}" | sed '/^$/d' | sort)
  complete_line "$line"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
  [ "$got" = "$want" ] || fail "'$line' offers [$(echo $got)], expected [$(echo $want)]"
done

# Every option that --help lists is offered after "-".
help=$("$program" --help) || fail "$program --help exited non-zero"
complete_line "qorcufracls -"
offered=" ${COMPREPLY[*]} "
options=$(grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' <<<"$(grep -E '^  -' <<<"$help")" | sed 's/^[ ,]*//' | sort -u)
[ -n "$options" ] || fail "found no option in --help"
for o in $options; do
  [[ $offered == *" $o "* ]] || fail "--help lists $o; the completion does not offer it"
done

# Every key of --help's key table is offered after -s, and the program knows
# every key offered.
complete_line "qorcufracls -s "
offered_keys=$(printf '%s\n' "${COMPREPLY[@]}" | sed 's/=$//')
help_keys=$(sed -n '/^  key  *type/,/^  [a-z]*s:/p' <<<"$help" | awk 'NR > 1 && /^  [A-Za-z_]+ / && $1 !~ /:$/ { print $1 }')
[ -n "$help_keys" ] || fail "found no key table in --help"
for k in $help_keys; do
  grep -qx -- "$k" <<<"$offered_keys" || fail "--help lists the key $k; the completion does not offer it"
done
for k in $offered_keys; do
  # operatingmode 0 does nothing: only the reader's warnings are of interest.
  [ "$k" = operatingmode ] && continue
  out=$("$program" -q -s operatingmode=0 -s "$k=0" 2>&1)
  grep -q "unknown key" <<<"$out" && fail "the completion offers $k, which the program does not know: $out"
done

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "completion: ${#cases[@]} command lines, $(wc -w <<<"$options") options, $(wc -w <<<"$offered_keys") keys"
