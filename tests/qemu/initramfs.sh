#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the kernel modules the cases need
# (with their dependencies, in load order), the given programs with the
# shared libraries ldd lists, the guest init and case scripts, and FILES.
# Usage: initramfs.sh KERNEL-VERSION OUTPUT PROGRAM... -- FILE...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$1 output=$2
shift 2
programs=() files=()
while (($#)) && [[ $1 != -- ]]; do programs+=("$1"); shift; done
(($#)) && shift
files=("$@")

modules_dir=/lib/modules/$version
# floppy for /dev/fdN; xhci and usb-storage for USB mass storage; virtio-scsi
# and sd for a fixed SCSI disk.
wanted=(floppy xhci-pci usb-storage sd_mod virtio_pci virtio_scsi)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,modules,images}
cp /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
  [[ $applet == busybox ]] || ln -s busybox "$root/bin/$applet"
done

# modules.dep names each module's dependencies, deepest last.
order=()
add_module() {
  local path=$1 dep
  for seen in "${order[@]}"; do [[ $seen == "$path" ]] && return; done
  for dep in $(awk -v m="$path:" '$1 == m { $1 = ""; print }' "$modules_dir/modules.dep" | tr ' ' '\n' | tac); do
    add_module "$dep"
  done
  order+=("$path")
}
for name in "${wanted[@]}"; do
  path=$(awk -F: -v n="$name" '{ f = $1; sub(".*/", "", f); sub("\\.ko.*", "", f); gsub("-", "_", f);
    m = n; gsub("-", "_", m); if (f == m) { print $1; exit } }' "$modules_dir/modules.dep")
  [[ -n $path ]] || { echo "initramfs: no module $name in $modules_dir" >&2; exit 1; }
  add_module "$path"
done
for path in "${order[@]}"; do
  base=$(basename "$path")
  case $base in
    *.ko.xz) xz -dc "$modules_dir/$path" >"$root/modules/${base%.xz}" ;;
    *.ko.zst) zstd -qdc "$modules_dir/$path" >"$root/modules/${base%.zst}" ;;
    *) cp "$modules_dir/$path" "$root/modules/$base" ;;
  esac
  echo "${base%%.ko*}.ko" >>"$root/modules/order"
done

for program in "${programs[@]}"; do
  cp "$program" "$root/bin/"
  for library in $(ldd "$program" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
done
for file in "${files[@]}"; do cp "$file" "$root/images/"; done
cp "$here/init" "$root/init"
cp "$here/guest_cases.sh" "$root/bin/guest_cases.sh"
chmod +x "$root/init" "$root/bin/guest_cases.sh"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$output"
