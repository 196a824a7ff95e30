#!/usr/bin/env bash
# Sets up, builds and runs mirrox with the arguments given. With none, a demo
# that needs no files of yours: a sample 1.44 MB diskette image made in a
# temporary directory, duplicated in batch mode with /V /C, the copy compared
# with cmp and listed with mdir; the directory is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" >&2
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" --target mirrox -j"$(nproc)" >&2
mirrox="$root/build/mirrox"
if (($#)); then exec "$mirrox" "$@"; fi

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
