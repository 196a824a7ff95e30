#!/usr/bin/env bash
# Installs what building and testing need, and the packages named as arguments,
# only where it is missing.
set -euo pipefail
packages=(g++ make cmake libgtest-dev libgmock-dev libbenchmark-dev dosfstools mtools tmux clang
  libclang-rt-14-dev libdsk-utils mame-tools strace procps util-linux libncurses-dev libasound2 sox "$@")
# The outside reader of the mapfiles of rescued copies.
packages+=(gddrescue)
# The manual page's test, and building and checking the Debian package.
packages+=(groff-base man-db dpkg-dev file lintian)
# zlib, for MFI flux images (MAME compresses their tracks with it), and the
# tests' MFI files by which floptool judges the codec and the simulated board.
packages+=(zlib1g-dev)
# The run's report (JSON) and picture (SVG), and the tools that check them.
packages+=(nlohmann-json3-dev python3-jsonschema libxml2-utils librsvg2-bin)
# The files on a diskette as DFXML (libxml2), and the listing's outside oracle (fiwalk).
packages+=(libxml2-dev sleuthkit)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
