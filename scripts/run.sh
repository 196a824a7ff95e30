#!/usr/bin/env bash
# Sets up, builds and runs mirrox with the arguments given, so that its
# standard output and error are the program's alone: the build is silent, one
# line on standard error says that it builds when something changed, and its
# output follows only when it fails. With no arguments, a demo that needs no
# files of yours: a sample 1.44 MB diskette image made in a temporary
# directory, duplicated in batch mode with /V /C, the copy compared with cmp and
# listed with mdir; the directory is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
mirrox="$build/mirrox"
log="$(mktemp "${TMPDIR:-/tmp}/mirrox-build-XXXXXX")"
trap 'rm -f "$log"' EXIT
# Runs a step of the build with its output kept; shows it and ends on failure.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "scripts/run.sh: the build failed:" >&2
    cat "$log" >&2
    exit 1
  fi
}
quietly bash "$root/scripts/setup.sh"
quietly cmake -S "$root" -B "$build"
# What make would do: nothing when the binary is up to date.
pending="$(make -C "$build" -n mirrox 2>/dev/null || true)"
if [[ ! -x $mirrox || $pending == *Building* || $pending == *Linking* ]]; then
  echo "scripts/run.sh: building build/mirrox" >&2
fi
quietly cmake --build "$build" --target mirrox -j"$(nproc)"
if (($#)); then
  rm -f "$log"
  exec "$mirrox" "$@"
fi

demo="$(mktemp -d "${TMPDIR:-/tmp}/mirrox-demo-XXXXXX")"
trap 'rm -rf "$demo"' EXIT
mkdir "$demo/files"
printf 'A sample diskette, made for the mirrox demo.\r\n' >"$demo/files/README.TXT"
seq -f 'Line %g of a longer text file.' 1 2000 | sed 's/$/\r/' >"$demo/files/NOTES.TXT"
head -c 100000 /dev/urandom >"$demo/files/DATA.BIN"
mkfs.fat -C -n SAMPLE "$demo/sample.img" 1440 >/dev/null
mcopy -i "$demo/sample.img" "$demo/files"/* ::/

echo "\$ mirrox --drive A=sample.img --drive B=copy.img --batch A: B: /V /C"
(cd "$demo" && "$mirrox" --drive A=sample.img --drive B=copy.img --batch A: B: /V /C)
echo
echo "\$ cmp sample.img copy.img"
(cd "$demo" && cmp sample.img copy.img)
echo "identical"
echo
echo "\$ mdir -i copy.img ::/"
(cd "$demo" && mdir -i copy.img ::/)
