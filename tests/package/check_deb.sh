#!/usr/bin/env bash
# Builds the Debian package in a build folder, installs it with apt-get,
# runs the installed /usr/bin/qorcufracls on a sphere (counting, then
# meshing into a temporary folder), looks the man page up with man, and
# removes the package again. Needs root (it installs into /usr).
#   tests/package/check_deb.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
sphere=$here/../consumer/sphere.inp

if dpkg-query -W -f='${Status}' qorcufracls 2>/dev/null | grep -q 'ok installed'; then
  echo "check_deb error: a qorcufracls package is installed already; remove it first" >&2
  exit 1
fi
rm -f "$build"/qorcufracls_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; echo "check_deb error: cpack -G DEB failed" >&2; exit 1; }
debs=("$build"/qorcufracls_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "check_deb error: cpack made no single qorcufracls_*.deb" >&2; exit 1; }
echo "package: $(basename "${debs[0]}"), $(dpkg-deb -f "${debs[0]}" Depends)"

work=$(mktemp -d)
remove() {
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq qorcufracls >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[0]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; echo "check_deb error: apt-get install ${debs[0]} failed" >&2; exit 1; }

# The installed program counts the sphere's triangles, then writes them.
count=$(cd "$work" && /usr/bin/qorcufracls -q "$sphere" | sed -n 's/^.*triangle count = \([0-9][0-9]*\)$/\1/p')
[ -n "$count" ] && [ "$count" -gt 0 ] || { echo "check_deb error: mode 2 printed no triangle count" >&2; exit 1; }
(cd "$work" && /usr/bin/qorcufracls -q -s operatingmode=1 "$sphere" "$work/sphere.stl")
facets=$(grep -c '^ *facet normal' "$work/sphere.stl" || true)
[ "$facets" = "$count" ] || { echo "check_deb error: mode 1 wrote $facets facets, mode 2 counted $count" >&2; exit 1; }
echo "installed program: $count triangles counted and written"

page=$(man -w qorcufracls)
[ "$page" = /usr/share/man/man1/qorcufracls.1 ] || { echo "check_deb error: man -w qorcufracls: $page" >&2; exit 1; }
MANWIDTH=80 man qorcufracls 2>/dev/null | grep -q -- '--sweep' || { echo "check_deb error: man qorcufracls does not show --sweep" >&2; exit 1; }
[ -f /usr/share/bash-completion/completions/qorcufracls ] || { echo "check_deb error: no bash completion installed" >&2; exit 1; }
echo "installed man page and completion found"

trap - EXIT
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq qorcufracls >/dev/null
rm -rf "$work"
[ ! -e /usr/bin/qorcufracls ] || { echo "check_deb error: /usr/bin/qorcufracls is still there after apt-get remove" >&2; exit 1; }
echo "package installed, run and removed"
