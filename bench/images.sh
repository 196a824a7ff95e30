# Diskette images for the benchmarks; sourced by bench/run.sh.
# shellcheck shell=bash

# full_image PATH LABEL: a 1.44 MB FAT image nearly full of random files, with
# every block of the file written, so no copier gains from holes.
full_image() {
  local path="$1" label="$2" files total=0 size room n=0
  files="$(mktemp -d "$(dirname "$path")/files-XXXXXX")"
  mkfs.fat -C -n "$label" "$path.sparse" 1440 >/dev/null
  # 1 457 664 bytes of clusters: random files of 40 to 104 KB until about
  # 30 KB are left (each file wastes up to one 512-byte cluster).
  while room=$((1427000 - total - 512 * n)); ((room > 0)); do
    size=$(((40 + RANDOM % 65) * 1024 + RANDOM % 512))
    ((size <= room)) || size=$room
    head -c "$size" /dev/urandom >"$files/FILE$n.BIN"
    total=$((total + size)) n=$((n + 1))
  done
  mcopy -i "$path.sparse" "$files"/* ::/
  cp --sparse=never "$path.sparse" "$path"
  rm -rf "$files" "$path.sparse"
}

# free_kb PATH: the free space left on the image's file system, in KB.
free_kb() {
  mdir -i "$1" ::/ | awk '/bytes free/ { sub(/bytes free.*/, ""); gsub(/[^0-9]/, ""); print int($0 / 1024) }'
}
