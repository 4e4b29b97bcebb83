#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks the files for people
# rather than compilers: the man page renders and documents the options
# (when the build made one), and the bash completion is in the folder
# bash-completion loads from and registers itself.
#   check_installed_files.sh BUILD_DIR WORK_DIR MANPAGE_MADE(0|1)
set -uo pipefail
build=$1
work=$2
manpage_made=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work.log" 2>&1 || { cat "$work.log"; echo "FAIL: cmake --install"; exit 1; }
rm -f "$work.log"

page=$prefix/share/man/man1/qorcufracls.1
if [ "$manpage_made" = 1 ]; then
  if [ ! -f "$page" ]; then
    fail "no man page at $page"
  elif ! command -v man >/dev/null; then
    echo "man not found (Debian: man-db): the man page is installed, not rendered"
  else
    text=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $page failed: $text"
    for want in "qorcufracls - mesh" "SYNOPSIS" "--sweep" "--format" "operatingmode" "0.1"; do
      grep -qF -- "$want" <<<"$text" || fail "the man page does not say '$want'"
    done
    # The folder layout man itself searches.
    found=$(MANPATH=$prefix/share/man man -w qorcufracls 2>&1)
    [ "$found" = "$page" ] || fail "MANPATH=$prefix/share/man man -w qorcufracls: '$found'"
  fi
else
  echo "the build made no man page (help2man was not found)"
  [ ! -e "$page" ] || fail "a man page was installed though the build made none"
fi

completion=$prefix/share/bash-completion/completions/qorcufracls
if [ ! -f "$completion" ]; then
  fail "no completion at $completion"
else
  registered=$(bash -c 'source "$1" && complete -p qorcufracls' _ "$completion" 2>&1)
  [ "$registered" = "complete -F _qorcufracls qorcufracls" ] || fail "the installed completion registers: '$registered'"
fi

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "installed files: man page $([ "$manpage_made" = 1 ] && echo checked || echo absent), completion checked"
