#!/usr/bin/env bash
# The real drives end to end: the built mirrox inside QEMU (TCG) on the
# Debian kernel, with its floppy driver on emulated floppy drives and its USB
# storage and SCSI drivers on emulated disks. The host makes the disk
# changes through the QEMU monitor and compares the images with cmp.
# Usage: run.sh [MIRROX-BINARY]   (default: build/mirrox, built when missing)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# The build's packages and the guest's: its kernel, busybox, the initramfs and
# the monitor's socket.
bash "$root/scripts/setup.sh" qemu-system-x86 linux-image-amd64 busybox-static cpio socat >&2

mirrox=${1:-$root/build/mirrox}
if [[ ! -x $mirrox ]]; then
  cmake -S "$root" -B "$root/build" >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target mirrox >/dev/null
fi

# The newest installed kernel that has the floppy driver.
kernel='' version=''
while read -r image; do
  candidate=${image#/boot/vmlinuz-}
  if compgen -G "/lib/modules/$candidate/kernel/drivers/block/floppy.ko*" >/dev/null; then
    kernel=$image version=$candidate
  fi
done < <(compgen -G '/boot/vmlinuz-*' | sort -V)
[[ -n $kernel ]] || { echo "qemu cases: no kernel with floppy.ko in /boot" >&2; exit 1; }

work=$(mktemp -d)
qemu_pid=''
cleanup() {
  [[ -n $qemu_pid ]] && kill "$qemu_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "  ok   $1"; }
fail() { failed=$((failed + 1)); echo "  FAIL $1"; }
check() { # NAME COMMAND...
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# The source: a 1.44 MB FAT diskette with a file on it.
mkfs.fat -C -n MIRROX "$work/src.img" 1440 >/dev/null
echo "hello from a real drive" >"$work/hello.txt"
mcopy -i "$work/src.img" "$work/hello.txt" ::HELLO.TXT
# The further formats, laid out by mtools: two DMF diskettes and a 2.88 MB one.
mformat -C -i "$work/dmf.img" -t 80 -h 2 -s 21 -c 4 -r 1 -v DMF ::
mformat -C -i "$work/dmf2.img" -t 80 -h 2 -s 21 -c 4 -r 1 -v OTHERDMF ::
mformat -C -i "$work/ed.img" -f 2880 -v EXTRA ::
mformat -C -i "$work/x1722.img" -t 82 -h 2 -s 21 -v LONG ::
mformat -C -i "$work/x1722b.img" -t 82 -h 2 -s 21 -v OTHERLONG ::
for image in dmf dmf2 ed x1722 x1722b; do
  mcopy -i "$work/$image.img" "$work/hello.txt" ::HELLO.TXT
done
# The floppy driver's error limits, read in the guest around a rescue.
cc -O2 -o "$work/max_errors" "$here/max_errors.c"
bash "$here/initramfs.sh" "$version" "$work/initrd.gz" "$mirrox" "$work/max_errors" -- "$work/src.img" \
  "$work/dmf.img" "$work/dmf2.img" "$work/ed.img" "$work/x1722.img" "$work/x1722b.img"

log='' sock='' booted_at=0
boot() { # GROUP QEMU-ARGUMENTS...
  local group=$1
  shift
  log=$work/$group.log sock=$work/$group.sock
  : >"$log"
  echo "qemu cases: booting $version for the $group cases"
  qemu-system-x86_64 -accel tcg -m 512 -nographic -no-reboot -kernel "$kernel" \
    -initrd "$work/initrd.gz" -append "console=ttyS0 quiet loglevel=1 panic=-1 mirrox.group=$group" \
    -monitor "unix:$sock,server,nowait" "$@" </dev/null >"$log" 2>&1 &
  qemu_pid=$!
  booted_at=$SECONDS
}
wait_for() { # PATTERN: a line of the guest's console
  local deadline=$((SECONDS + 240))
  until tr -d '\r' <"$log" | grep -xF -- "$1" >/dev/null; do
    if ((SECONDS > deadline)) || ! kill -0 "$qemu_pid" 2>/dev/null; then
      echo "qemu cases: no '$1' on the console" >&2
      return 1
    fi
    sleep 0.2
  done
}
# The connection stays open a moment after the command: a busy guest's QEMU may
# read it late, and would drop what a closed connection left unread.
monitor() { { echo "$1"; sleep 1; } | socat - "UNIX-CONNECT:$sock" >/dev/null; }
finish() {
  local deadline=$((SECONDS + 240))
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if ((SECONDS > deadline)); then kill "$qemu_pid"; fi
    sleep 0.5
  done
  wait "$qemu_pid" || true
  qemu_pid=''
  echo "qemu cases: the guest ran for $((SECONDS - booted_at)) s"
  tr -d '\r' <"$log" >"$log.txt"
}
# A case's part of the console: its exit code, output or errors.
rc_of() { sed -n "s/^@@ RC $1 //p" "$log.txt"; }
out_of() { sed -n "/^@@ OUT $1\$/,/^@@ ERR $1\$/p" "$log.txt"; }
err_of() { sed -n "/^@@ ERR $1\$/,/^@@ END $1\$/p" "$log.txt"; }
has_out() { grep -qF -- "$2" <<<"$(out_of "$1")"; }
has_err() { grep -qxF -- "$2" <<<"$(err_of "$1")"; }

# The floppy driver: fd0 blank; fd1 protected, at first a source read slowly
# enough to be swapped in the middle; later disk changes.
for name in blank protected_swap not_ready_in one_drive_target; do
  truncate -s 1474560 "$work/$name.img"
done
cp "$work/src.img" "$work/protected.img"
cp "$work/src.img" "$work/midpass.img"
boot floppy -global isa-fdc.fallback=144 \
  -drive "if=floppy,index=0,format=raw,file=$work/blank.img" \
  -drive "if=floppy,index=1,format=raw,file=$work/midpass.img,readonly=on,throttling.bps-read=100000"
ok=true
{ wait_for "@@ CASE midpass" && sleep 4 &&
  monitor "change floppy1 $work/protected.img raw read-only" &&
  monitor "block_set_io_throttle floppy1 0 0 0 0 0 0" &&
  wait_for "@@ WAITING protected 1" &&
  monitor "change floppy1 $work/protected_swap.img raw read-write" &&
  wait_for "@@ EJECT fd1" && monitor "eject floppy1" &&
  wait_for "@@ WAITING not_ready 1" &&
  monitor "change floppy1 $work/not_ready_in.img raw read-write" &&
  wait_for "@@ WAITING one_drive 1" &&
  monitor "change floppy0 $work/one_drive_target.img raw read-write" &&
  wait_for "@@ DONE"; } || ok=false
finish
check "floppy: the guest ran every case" $ok

echo "floppy: a diskette swapped in the middle of the read pass"
check "exit code 1" test "$(rc_of midpass)" = 1
check "Diskette removed from drive" has_out midpass "Error: Diskette removed from drive (Cylinder: "
check "the read began before the swap" has_out midpass "Reading..."
echo "       $(out_of midpass | grep -o 'Error: .*')"
echo "floppy: an image written to /dev/fd0, compared on the host"
check "exit code 0" test "$(rc_of to_diskette)" = 0
check "the diskette holds the image" cmp -s "$work/src.img" "$work/blank.img"
echo "floppy: /dev/fd0 read back to an image"
check "exit code 0" test "$(rc_of from_diskette)" = 0
sed -n '/^@@ BASE64 back$/,/^@@ END64$/p' "$log.txt" | sed '1d;$d' | base64 -d >"$work/back.img" ||
  true
check "the image read back is the source" cmp -s "$work/src.img" "$work/back.img"
check "the source recognised through the driver" has_out from_diskette "Copying 80 Tracks, 2 Head(s), and 18 Sectors/Track (Capacity: 1440 kb)"
# No read error reaches the guest's floppy driver: QEMU's controller model
# (fdctrl_transfer_handler in hw/block/fdc.c, 7.2 as in Debian 12) fills the
# FIFO with zeros when the read of its block backend fails and finishes the
# transfer as a success. With blkdebug failing a sector under if=floppy the
# guest read that sector without an error and the copy held zeros there. So
# the floppy driver's part of a rescue is shown on a healthy diskette here,
# and the damage comes through the USB drive below.
echo "floppy: a healthy diskette read under --rescue"
check "exit code 0" test "$(rc_of rescue_floppy)" = 0
check "every sector recovered in one reading" has_out rescue_floppy \
  "2880 of 2880 sectors recovered (100 %), 1 reading"
check "the image read is the diskette" grep -qxF "@@ SAME rescue_floppy" "$log.txt"
limits() { sed -n "s/^@@ MAXERRS $1 //p" "$log.txt"; }
check "the driver's error limits read" test -n "$(limits before)"
check "  lowered while the run read: one try, no log line per error" \
  grep -qE '^@@ MAXERRS during 1 0 [01] [01] 0$' "$log.txt"
check "  put back at the end" test "$(limits after)" = "$(limits before)"
echo "floppy: a protected diskette (readonly=on), then a writable one"
check "the probe's write got status 03h" has_out protected "Target diskette is write-protected"
check "the operator waited" has_err protected "mirrox: waiting for a diskette change in B:"
check "the copy went on after the change" test "$(rc_of protected)" = 0
check "the protected image is unchanged" cmp -s "$work/src.img" "$work/protected.img"
check "the new diskette holds the copy" cmp -s "$work/src.img" "$work/protected_swap.img"
echo "floppy: an empty drive, by default B: = /dev/fd1"
check "the not-ready prompt" has_out not_ready "Drive B: not ready"
check "the not-ready prompt, second line" has_out not_ready "Make sure a diskette is inserted into"
check "the operator waited" has_err not_ready "mirrox: waiting for a diskette change in B:"
check "the inserted diskette holds the copy" cmp -s "$work/src.img" "$work/not_ready_in.img"
check "another copy, from another source" has_err not_ready "mirrox: waiting for a diskette change in A:"
echo "floppy: one drive, A: A: in --batch, the swap made through the monitor"
check "source read, target prompt" has_out one_drive "Insert TARGET diskette in drive A:"
check "the target holds the copy" cmp -s "$work/src.img" "$work/one_drive_target.img"
check "the next cycle waits for the next source" \
  test "$(sed -n 's/^@@ WAITING one_drive //p' "$log.txt" | tail -1)" = 2

# USB mass storage (removable) and a fixed SCSI disk.
truncate -s 1474560 "$work/usb.img"
cp "$work/src.img" "$work/usb_formatted.img"
mkfs.fat -C -n OTHER "$work/usb_formatted.img.new" 1440 >/dev/null
mv "$work/usb_formatted.img.new" "$work/usb_formatted.img"
mkfs.fat -C -n FIXED "$work/fixed.img" 1440 >/dev/null
cp "$work/fixed.img" "$work/fixed.before"
boot usb -device qemu-xhci,id=xhci \
  -drive "if=none,id=usbdisk,format=raw,file=$work/usb.img" \
  -device usb-storage,bus=xhci.0,drive=usbdisk,removable=on \
  -device virtio-scsi-pci,id=scsi \
  -drive "if=none,id=fixeddisk,format=raw,file=$work/fixed.img" \
  -device scsi-hd,bus=scsi.0,drive=fixeddisk
ok=true
{ wait_for "@@ CHANGE usb" && monitor "eject -f usbdisk" && sleep 2 &&
  monitor "change usbdisk $work/usb_formatted.img raw" && wait_for "@@ DONE"; } || ok=false
finish
check "usb: the guest ran every case" $ok
echo "usb: a block device that cannot format"
check "exit code 1" test "$(rc_of usb_unformatted)" = 1
check "one line on stderr says why" test "$(err_of usb_unformatted | grep -c 'cannot format')" = 1
check "the status of the format" has_out usb_unformatted "Error: Invalid command (Cylinder: 0, Head: 0)"
echo "usb: an image written to a formatted diskette and read back"
check "exit code 0" test "$(rc_of usb_write)" = 0
check "the diskette holds the image" cmp -s "$work/src.img" "$work/usb_formatted.img"
check "read back" test "$(rc_of usb_read)" = 0
check "the image read back is the source" grep -qxF "@@ SAME usb" "$log.txt"
echo "usb: a fixed SCSI disk as a drive"
check "refused by the program" has_out fixed "Error: Cannot copy to a non-removal device"
check "exit code 1" test "$(rc_of fixed)" = 1
check "the disk is untouched" cmp -s "$work/fixed.before" "$work/fixed.img"

# A damaged USB diskette: blkdebug fails chosen blocks beneath the emulated
# disk. QEMU's SCSI disk turns the errno of a failed read into the sense data
# the guest's driver gets: ENODATA (61) a medium error, unrecovered read
# error (03/11/00); EIO (5) an aborted command (0B/00/06). The first reading
# fails blocks 100 (cylinder 2, head 1, sector 11) and 1000 (cylinder 27,
# head 1, sector 11); the second, put in when the program asks for another
# reading, fails block 2000 instead.
rule() { # BLOCK ERRNO
  printf '[inject-error]\nevent = "read_aio"\nsector = "%s"\nerrno = "%s"\n\n' "$1" "$2"
}
{ rule 100 61 && rule 1000 5; } >"$work/reading1.cfg"
rule 2000 61 >"$work/reading2.cfg"
cp "$work/src.img" "$work/damaged.img"
boot usb_rescue -device qemu-xhci,id=xhci \
  -drive "if=none,id=usbdisk,format=raw,file=blkdebug:$work/reading1.cfg:$work/damaged.img" \
  -device usb-storage,bus=xhci.0,drive=usbdisk,removable=on
ok=true
{ wait_for "@@ READING usb_rescue_merge 1" && monitor "eject -f usbdisk" && sleep 2 &&
  monitor "change usbdisk blkdebug:$work/reading2.cfg:$work/damaged.img raw" &&
  wait_for "@@ DONE"; } || ok=false
finish
check "usb_rescue: the guest ran every case" $ok
has_line() { grep -qxF -- "$1" "$log.txt"; }
echo "usb_rescue: what the guest's disk driver is told of the bad blocks"
check "a medium error" has_line "@@ SENSE Sense Key : Medium Error "
check "  unrecovered read error" has_line "@@ SENSE Add. Sense: Unrecovered read error"
check "an aborted command" has_line "@@ SENSE Sense Key : Aborted Command "
check "  I/O process terminated" has_line "@@ SENSE Add. Sense: I/O process terminated"
echo "usb_rescue: one reading of the diskette, in --batch"
check "exit code 3" test "$(rc_of usb_rescue_one)" = 3
check "the medium error kept as bad data" has_out usb_rescue_one \
  "- Track 2, Head 1: sector 11 lost (CRC data error)"
check "the aborted command as not found" has_out usb_rescue_one \
  "- Track 27, Head 1: sector 11 lost (Sector not found)"
check "the map of the damage" has_out usb_rescue_one \
  "Head 1, sector 11 ..B........................-............"
check "the summary" has_out usb_rescue_one "2878 of 2880 sectors recovered (99 %), 1 reading"
sed -n '/^@@ MAP one$/,/^@@ END MAP$/p' "$log.txt" | sed '1d;$d' >"$work/one.map"
check "ddrescuelog reads the two lost blocks from the mapfile" \
  test "$(ddrescuelog -b 512 -l- "$work/one.map" 2>&1 | tr '\n' ' ')" = "100 1000 "
# Block 100 of the source holds zeros, as the drive's bad data did.
check "the copy is the source but for the block not found" has_line "@@ DIFFERS one 1000 "
echo "usb_rescue: a second reading, another block bad, merged"
check "the program asked for another reading" has_out usb_rescue_merge \
  "Insert SOURCE diskette in drive A: for another reading"
check "exit code 0" test "$(rc_of usb_rescue_merge)" = 0
check "the second reading recovered both" has_out usb_rescue_merge \
  "Reading 2: 2 of 2 lost sectors recovered"
check "the summary" has_out usb_rescue_merge "2880 of 2880 sectors recovered (100 %), 2 readings"
check "the merged copy is the source" has_line "@@ SAME usb_rescue"

# A group whose cases need nothing from the host while they run.
run_group() { # GROUP QEMU-ARGUMENTS...
  local group=$1 ran=true
  boot "$@"
  wait_for "@@ DONE" || ran=false
  finish
  check "$group: the guest ran every case" $ran
}
# A diskette read to an image in the guest, compared there; an image written
# to a diskette, compared here.
check_read() { # CASE COPYING-LINE SAME-NAME
  check "exit code 0" test "$(rc_of "$1")" = 0
  check "recognised: $2" has_out "$1" "$2"
  check "the image read is the diskette" grep -qxF "@@ SAME $3" "$log.txt"
}
check_written() { # CASE IMAGE DISKETTE
  check "exit code 0" test "$(rc_of "$1")" = 0
  check "the diskette holds the image" cmp -s "$2" "$3"
}

# The further formats through the floppy driver: DMF in a 1.44 MB drive, the
# 2.88 MB diskette in a 2.88 MB drive.
cp "$work/dmf.img" "$work/fd0_dmf.img"
truncate -s 2949120 "$work/fd1_ed.img"
run_group formats -global isa-fdc.fdtypeA=144 -global isa-fdc.fdtypeB=288 \
  -drive "if=floppy,index=0,format=raw,file=$work/fd0_dmf.img" \
  -drive "if=floppy,index=1,format=raw,file=$work/fd1_ed.img"
echo "formats: a DMF diskette read from /dev/fd0 (a 1.44 MB drive)"
check_read dmf_read "Copying 80 Tracks, 2 Head(s), and 21 Sectors/Track (Capacity: 1680 kb)" dmf
echo "formats: a DMF image formatted and written onto /dev/fd0"
check_written dmf_write "$work/dmf2.img" "$work/fd0_dmf.img"
check "formatted while copying" has_out dmf_write "Formatting while copying"
echo "formats: a 2.88 MB image onto a blank diskette in /dev/fd1 (a 2.88 MB drive)"
check_written ed_write "$work/ed.img" "$work/fd1_ed.img"
echo "formats: the 2.88 MB diskette read back from /dev/fd1"
check_read ed_read "Copying 80 Tracks, 2 Head(s), and 36 Sectors/Track (Capacity: 2880 kb)" ed

# The 1.72 MB diskette's 82 cylinders in a 1.44 MB drive.
cp "$work/x1722.img" "$work/fd0_1722.img"
run_group long_tracks -global isa-fdc.fdtypeA=144 \
  -drive "if=floppy,index=0,format=raw,file=$work/fd0_1722.img"
echo "long_tracks: a 1.72 MB diskette read from /dev/fd0, then another formatted and written"
check_read x1722_read "Copying 82 Tracks, 2 Head(s), and 21 Sectors/Track (Capacity: 1722 kb)" x1722
check_written x1722_write "$work/x1722b.img" "$work/fd0_1722.img"

echo "qemu: $passed passed, $failed failed"
if ((failed)); then
  for group in floppy usb usb_rescue formats long_tracks; do
    echo "--- console of the $group cases"
    tail -150 "$work/$group.log.txt" 2>/dev/null || true
  done
  exit 1
fi
