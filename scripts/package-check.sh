#!/usr/bin/env bash
# Installs mirrox as a user would and takes it away again: `cmake --install`
# with a prefix and with DESTDIR, then the Debian package built by CPack,
# checked by lintian, installed with apt-get, its mirrox run (--version and one batch copy), its
# manual page found by man, and the package removed. A mirrox package that is
# installed already is left alone: the check refuses to run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="build-package"
work=$(mktemp -d)
installed=0
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

remove_package() {
  "${sudo_cmd[@]}" apt-get remove --purge -y -q mirrox </dev/null
  installed=0
}
cleanup() {
  if ((installed)); then remove_package >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package-check: $*" >&2
  exit 1
}

expect_files() {
  local root=$1 listed
  listed=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
  [[ $listed == "$2" ]] || fail "$root holds $listed, not $2"
}

if dpkg-query -W -f='${Status}' mirrox 2>/dev/null | grep -q "install ok installed"; then
  fail "a mirrox package is installed already; remove it first"
fi

cmake -S . -B "$build" -DMIRROX_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" --target mirrox
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[[ -n $version ]] || fail "no version in $build/CPackConfig.cmake"

echo "cmake --install, with a prefix and with DESTDIR"
tree="./bin/mirrox ./share/doc/mirrox/LICENSE ./share/doc/mirrox/README.md ./share/man/man1/mirrox.1 "
cmake --install "$build" --prefix "$work/prefix" >/dev/null
expect_files "$work/prefix" "$tree"
DESTDIR="$work/stage" cmake --install "$build" >/dev/null
expect_files "$work/stage/usr" "$tree"
[[ $("$work/stage/usr/bin/mirrox" --version) == "mirrox $version" ]] || fail "staged --version"

echo "cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
deb="$PWD/$build/mirrox_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no $deb"
dpkg-deb --field "$deb" Package Version Architecture Section Depends Recommends
[[ $(dpkg-deb --field "$deb" Section) == otherosfs ]] || fail "section"
[[ $(dpkg-deb --field "$deb" Depends) == *libc6* ]] || fail "no dependencies from dpkg-shlibdeps"
[[ $(dpkg-deb --field "$deb" Recommends) == "dosfstools, mtools, libdsk-utils, libxml2, librsvg2-2" ]] ||
  fail "recommends"
[[ -n $(dpkg-deb --field "$deb" Description | sed -n 2p) ]] || fail "no long description"
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort | tr '\n' ' ')
[[ $contents == "./usr/bin/mirrox ./usr/share/doc/mirrox/README.md ./usr/share/doc/mirrox/changelog.gz ./usr/share/doc/mirrox/copyright ./usr/share/lintian/overrides/mirrox ./usr/share/man/man1/mirrox.1.gz " ]] ||
  fail "the package holds $contents"

echo "lintian $deb"
# Its overrides are the package's own, each with the reason beside it.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian found errors"

echo "apt-get install $deb"
# Recommends are left out so that removing the package leaves the machine as
# it was; and minimal images that drop manual pages must keep this one.
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
  -o DPkg::Options::=--path-include=/usr/share/man/man1/mirrox.1.gz "$deb" </dev/null
installed=1
binary=$(dpkg -L mirrox | grep -x /usr/bin/mirrox) || fail "the package put no /usr/bin/mirrox"
[[ $("$binary" --version) == "mirrox $version" ]] || fail "installed --version"
echo "$binary --version: mirrox $version"

mkfs.fat -C -n PACKAGE "$work/src.img" 1440 >/dev/null
echo "installed from the package" >"$work/hello.txt"
mcopy -i "$work/src.img" "$work/hello.txt" ::HELLO.TXT
mkdir "$work/tmp"
(cd "$work" && TMPDIR="$work/tmp" "$binary" --drive A=src.img --drive B=copy.img --batch A: B: /V \
  >screen.txt) || fail "the batch copy ended with $?"
cmp "$work/src.img" "$work/copy.img" || fail "the copy differs from its source"
[[ -z $(ls -A "$work/tmp") ]] || fail "the copy left files in TMPDIR"
grep -q "Copy another diskette (Y/N)? N" "$work/screen.txt" || fail "the copy did not end as asked"
echo "$binary copied a 1.44 MB image in --batch: the same bytes, nothing left in TMPDIR"

man -aw mirrox | grep -x /usr/share/man/man1/mirrox.1.gz >/dev/null || fail "man -w mirrox does not find it"
echo "man -w mirrox: $(man -w mirrox)"

echo "apt-get remove mirrox"
remove_package
dpkg-query -W -f='${Status}' mirrox 2>/dev/null | grep -q "install ok installed" &&
  fail "the package is still installed"
[[ ! -e /usr/bin/mirrox && ! -e /usr/share/man/man1/mirrox.1.gz && ! -e /usr/share/doc/mirrox ]] ||
  fail "the package left files behind"
echo "package check passed: mirrox $version installed, ran and was removed"
