#!/usr/bin/env bash
# Checks scripts/install-deps without installing anything: the package
# groups its flags choose (--list), and the apt-get commands --dry-run
# prints for the packages that are missing, with dpkg-query, id and sudo
# replaced by stand-ins that say which packages are installed and who runs it.
#   check_install_deps.sh SCRIPT
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the groups: flags -> packages that must and must not be listed -----------
# flags | must contain | must not contain
cases=(
  "|cmake g++ make libcli11-dev libsleef-dev libpng-dev|libgtest-dev libopenmpi-dev pybind11-dev clang help2man"
  "--tests|cmake libgtest-dev libgmock-dev libbenchmark-dev admesh python3-meshio python3-pytest python3-numpy pkgconf prusa-slicer|libopenmpi-dev pybind11-dev clang"
  "--mpi|cmake libopenmpi-dev openmpi-bin|libgtest-dev pybind11-dev"
  "--python|cmake pybind11-dev python3-dev python3-venv python3-pip python3-numpy|libgtest-dev libopenmpi-dev"
  "--fuzz|cmake clang libclang-rt-dev|libgtest-dev"
  "--package|cmake help2man man-db dpkg-dev file|libgtest-dev"
  "--all|cmake libgtest-dev libopenmpi-dev openmpi-bin pybind11-dev clang libclang-rt-dev help2man dpkg-dev|"
  "--tests --mpi|libgtest-dev libopenmpi-dev|pybind11-dev clang"
)
for c in "${cases[@]}"; do
  IFS='|' read -r flags must mustnot <<<"$c"
  # shellcheck disable=SC2086
  if ! listed=$("$script" --list $flags); then fail "--list $flags exited non-zero"; continue; fi
  for p in $must; do grep -qx -- "$p" <<<"$listed" || fail "--list $flags leaves out $p"; done
  for p in $mustnot; do grep -qx -- "$p" <<<"$listed" && fail "--list $flags names $p"; done
  dups=$(sort <<<"$listed" | uniq -d)
  [ -z "$dups" ] || fail "--list $flags names twice: $dups"
done

# --- --dry-run against stand-ins ----------------------------------------------
# INSTALLED: the packages the stand-in dpkg-query reports installed;
# FAKE_UID: what id -u says.
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STANDIN'
#!/usr/bin/env bash
pkg=${!#}
for p in $INSTALLED; do [ "$p" = "$pkg" ] && { printf 'ii '; exit 0; }; done
exit 1
STANDIN
cat >"$work/bin/id" <<'STANDIN'
#!/usr/bin/env bash
echo "${FAKE_UID:-0}"
STANDIN
for tool in apt-get sudo; do
  printf '#!/usr/bin/env bash\necho "%s must not run in a dry run" >&2; exit 99\n' "$tool" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*

# uid | installed | flags | expected output lines, separated by ';'
dry=(
  "0||--dry-run|apt-get update;env DEBIAN_FRONTEND=noninteractive apt-get install -y cmake g++ make libcli11-dev libsleef-dev libpng-dev libzip-dev zlib1g-dev pkgconf libmeshoptimizer-dev"
  "0|cmake g++ make|--dry-run|apt-get update;env DEBIAN_FRONTEND=noninteractive apt-get install -y libcli11-dev libsleef-dev libpng-dev libzip-dev zlib1g-dev pkgconf libmeshoptimizer-dev"
  "0|cmake g++ make libcli11-dev libsleef-dev libpng-dev libzip-dev zlib1g-dev pkgconf libmeshoptimizer-dev|--dry-run --mpi|apt-get update;env DEBIAN_FRONTEND=noninteractive apt-get install -y libopenmpi-dev openmpi-bin"
  "0|cmake g++ make libcli11-dev libsleef-dev libpng-dev libzip-dev zlib1g-dev pkgconf libmeshoptimizer-dev|--dry-run|install-deps: every package is installed (10)"
  "0|cmake g++ make libcli11-dev libsleef-dev libpng-dev libzip-dev zlib1g-dev pkgconf libmeshoptimizer-dev libgtest-dev libgmock-dev libbenchmark-dev time admesh python3-meshio python3-pytest python3-numpy lib3mf-dev|--dry-run --tests|apt-get update;env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends prusa-slicer"
  "1000|g++ make libcli11-dev libsleef-dev libpng-dev libzip-dev zlib1g-dev pkgconf libmeshoptimizer-dev|--dry-run|sudo apt-get update;sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y cmake"
)
for c in "${dry[@]}"; do
  IFS='|' read -r uid inst flags expected <<<"$c"
  # shellcheck disable=SC2086
  got=$(PATH="$work/bin:$PATH" INSTALLED="$inst" FAKE_UID="$uid" "$script" $flags 2>&1)
  rc=$?
  want=$(tr ';' '\n' <<<"$expected")
  [ "$rc" -eq 0 ] || fail "$flags (uid $uid, installed: $inst) exited $rc: $got"
  [ "$got" = "$want" ] || fail "$flags (uid $uid, installed: $inst) printed:
$got
expected:
$want"
done

# --- a bad flag: one line, non-zero, nothing run -------------------------------
got=$(PATH="$work/bin:$PATH" "$script" --no-such-flag 2>&1)
rc=$?
[ "$rc" -ne 0 ] || fail "--no-such-flag exited 0"
[ "$(wc -l <<<"$got")" -eq 1 ] || fail "--no-such-flag printed more than one line: $got"
grep -q -- '--no-such-flag' <<<"$got" || fail "--no-such-flag: the message does not name it: $got"
"$script" --help | grep -q -- '--dry-run' || fail "--help does not list --dry-run"

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "install-deps: every check passed"
