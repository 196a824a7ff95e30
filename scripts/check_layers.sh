#!/usr/bin/env bash
# Fails when a source file includes a header of a folder it may not use, or an
# OS header outside the host. Usage: check_layers.sh [SOURCE-ROOT] (default src).
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

# What each folder may include: itself and the folders below it. The host is
# split into wings, each a folder of its own with its own row.
program="control options passes store diskette shared platform"
declare -A may_use=(
  [platform]="platform"
  [shared]="shared platform"
  [diskette]="diskette shared platform"
  [store]="store shared platform"
  [passes]="passes diskette store shared platform"
  [options]="options diskette shared platform"
  [control]="control options passes store diskette shared platform"
  [host/base]="host/base platform"
  [host/files]="host/files host/base platform"
  [host/model]="host/model host/base platform"
  [host/codec]="host/codec host/model host/files host/base platform"
  [host/archives]="host/archives host/codec host/model host/files host/base platform"
  [host/media]="host/media host/archives host/codec host/model host/files host/base platform"
  [host/console]="host/console host/base platform"
  [host/fat]="host/fat host/model host/files host/base platform"
  [host/report]="host/report host/fat host/model host/files host/base shared platform"
  [host/run]="host/run host/report host/fat host/media host/console host/archives host/codec host/model host/files host/base $program"
)
# C++ headers that reach the host: files, streams, clocks, threads, signals, the environment.
host_only_headers=" filesystem fstream iostream cstdio cstdlib ctime chrono thread csignal "

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

check_file() {
  local file="$1" folder="$2" line number header used
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+) ]] || continue
    header="${BASH_REMATCH[2]}"
    if [[ ${BASH_REMATCH[1]} == '"' ]]; then
      used="${header%%/*}"
      [[ $used == host ]] && used="$(cut -d/ -f1-2 <<<"$header")"
      if [[ $header != */* || $header == *..* || -z ${may_use[$used]+set} ]]; then
        fail "$file:$number: \"$header\" does not name a folder of the sources"
      elif [[ " ${may_use[$folder]} " != *" $used "* ]]; then
        fail "$file:$number: $folder may not include $used/ (\"$header\")"
      fi
    elif [[ $folder != host/* ]] &&
      [[ $header == *.h || $header == */* || $host_only_headers == *" $header "* ]]; then
      fail "$file:$number: <$header> is a host header; only src/host may include it"
    fi
  done <"$file"
}

# A folder's own files only: the host's wings are folders of their own.
folders=()
for directory in "$root"/*/; do
  folder="$(basename "$directory")"
  if [[ $folder == host ]]; then
    for wing in "$directory"*/; do folders+=("host/$(basename "$wing")"); done
    for stray in "$directory"*.h "$directory"*.cpp; do
      [[ -e $stray ]] && fail "$stray: a file outside the wings of the host"
    done
  else
    folders+=("$folder")
  fi
done
for folder in "${folders[@]}"; do
  directory="$root/$folder/"
  if [[ -z ${may_use[$folder]+set} ]]; then
    fail "$directory: a folder the layer rules do not know"
    continue
  fi
  while IFS= read -r -d '' file; do
    check_file "$file" "$folder"
  done < <(find "$directory" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

if ((failures > 0)); then
  echo "layer check: $failures violation(s)" >&2
  exit 1
fi
echo "layer check: every include respects the layers"
