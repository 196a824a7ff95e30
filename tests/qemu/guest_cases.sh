#!/bin/sh
# The cases, run inside the guest. Each case's exit code, output and errors go
# to the console between markers; "@@ WAITING" tells the host that the
# operator waits for a diskette change, so that the host can make it.

# watch_run PID FILE PATTERN ACTION: while the run PID goes on, ACTION N is
# called as the Nth line matching PATTERN shows in FILE.
watch_run() {
  seen=0
  while kill -0 "$1" 2>/dev/null; do
    count=$(grep -c "$3" "$2")
    if [ "$count" -gt "$seen" ]; then
      seen=$count
      "$4" "$seen"
    fi
    usleep 100000
  done
}

# report_case NAME PID: the case's exit code, output and errors once it ends.
report_case() {
  wait "$2"
  echo "@@ RC $1 $?"
  echo "@@ OUT $1"
  cat "/tmp/$1.out"
  echo  # a run that was ended stops in the middle of a line
  echo "@@ ERR $1"
  cat "/tmp/$1.err"
  echo "@@ END $1"
}

# run_case NAME STOP-AT-WAIT MIRROX-ARGUMENTS...: STOP-AT-WAIT > 0 ends the
# run at that wait (a batch run with real drives goes on until it is ended).
run_case() {
  name=$1 stop=$2
  shift 2
  echo "@@ CASE $name"
  mirrox "$@" >"/tmp/$name.out" 2>"/tmp/$name.err" &
  pid=$!
  watch_run "$pid" "/tmp/$name.err" "waiting for a diskette change" operator_waits
  report_case "$name" "$pid"
}
operator_waits() {
  echo "@@ WAITING $name $1"
  [ "$1" = "$stop" ] && kill "$pid"
}

# Waits until the drive holds no diskette: the host ejects it.
await_empty() {
  while dd if="$1" of=/dev/null bs=512 count=1 2>/dev/null; do usleep 200000; done
}
# Waits until the drive holds a diskette again: the host inserts one.
await_medium() {
  while ! dd if="$1" of=/dev/null bs=512 count=1 2>/dev/null; do usleep 200000; done
}

# run_keyed NAME DRIVE MIRROX-ARGUMENTS...: a run without --batch, its keys
# typed through a pipe: one to begin; at each prompt for another reading the
# host changes the diskette in DRIVE ("@@ READING"), a key takes the new
# reading and an N answers the question of another copy.
run_keyed() {
  name=$1 drive=$2
  shift 2
  echo "@@ CASE $name"
  rm -f /tmp/keys
  mkfifo /tmp/keys
  mirrox "$@" </tmp/keys >"/tmp/$name.out" 2>"/tmp/$name.err" &
  pid=$!
  exec 3>/tmp/keys
  printf ' ' >&3
  watch_run "$pid" "/tmp/$name.out" "N for no more readings" reading_asked
  exec 3>&-
  report_case "$name" "$pid"
}
reading_asked() {
  echo "@@ READING $name $1"
  await_empty "$drive"
  await_medium "$drive"
  printf ' N' >&3
}

# The sectors (of 512 bytes) in which two images differ.
differing_sectors() {
  cmp -l "$1" "$2" | awk '{ print int(($1 - 1) / 512) }' | uniq | tr '\n' ' '
}

# The block devices by what sysfs says: removable (the USB disk) or fixed.
disk_of() {
  for dir in /sys/block/sd*; do
    [ "$(cat "$dir/removable" 2>/dev/null)" = "$1" ] && echo "/dev/${dir##*/}" && return
  done
}
# USB devices show up a while after their drivers load.
await_disks() { # REMOVABLE-FLAG...
  tries=0
  for flag in "$@"; do
    while [ -z "$(disk_of "$flag")" ] && [ "$tries" -le 300 ]; do
      tries=$((tries + 1))
      usleep 100000
    done
  done
}

case $1 in
  floppy)
    # The host swaps the diskette in B: while the read pass runs (reads from
    # B: are slowed down for that).
    run_case midpass 0 --drive A=/dev/fd1 --drive B=/tmp/mid.img --batch A: B:
    run_case to_diskette 0 --drive A=/images/src.img --drive B=/dev/fd0 --batch A: B:
    run_case from_diskette 0 --drive A=/dev/fd0 --drive B=/tmp/back.img --batch A: B:
    echo "@@ BASE64 back"
    base64 /tmp/back.img
    echo "@@ END64"
    # A healthy diskette read under --rescue: the driver's retries lowered
    # for the run and put back, the copy whole.
    echo "@@ MAXERRS before $(max_errors /dev/fd0)"
    while :; do max_errors /dev/fd0; usleep 20000; done >/tmp/limits &
    watcher=$!
    run_case rescue_floppy 0 --rescue --drive A=/dev/fd0 --drive B=/tmp/rescue.img --batch A: B:
    kill "$watcher"
    sort -u /tmp/limits | sed 's/^/@@ MAXERRS during /'
    echo "@@ MAXERRS after $(max_errors /dev/fd0)"
    cmp /images/src.img /tmp/rescue.img && echo "@@ SAME rescue_floppy"
    run_case protected 0 --drive A=/images/src.img --drive B=/dev/fd1 --batch A: B:
    echo "@@ EJECT fd1"
    await_empty /dev/fd1
    # A: and B: by default: /dev/fd0 (written above) and the empty /dev/fd1;
    # the second wait is the next cycle's, for another source.
    run_case not_ready 2 --repeat A: B:
    run_case one_drive 2 --drive A=/dev/fd0 --repeat A: A:
    ;;
  usb)
    await_disks 1 0
    usb=$(disk_of 1) fixed=$(disk_of 0)
    echo "@@ DISKS usb=$usb fixed=$fixed"
    run_case usb_unformatted 0 --drive A=/images/src.img --drive B="$usb" --batch A: B:
    echo "@@ CHANGE usb"
    await_empty "$usb"
    await_medium "$usb"
    run_case usb_write 0 --drive A=/images/src.img --drive B="$usb" --batch A: B:
    run_case usb_read 0 --drive A="$usb" --drive B=/tmp/usb.img --batch A: B:
    cmp /images/src.img /tmp/usb.img && echo "@@ SAME usb"
    run_case fixed 0 --drive A=/images/src.img --drive B="$fixed" --batch A: B:
    ;;
  usb_rescue)
    # The USB disk fails two blocks: one with a medium error, one with an
    # aborted command. One reading keeps the damage; then the host changes
    # the diskette for a second reading that fails elsewhere.
    await_disks 1
    usb=$(disk_of 1)
    echo "@@ DISKS usb=$usb"
    # What the guest's SCSI disk driver is told of each bad block, before the
    # program's many reads (the kernel limits how many failures it logs).
    for block in 1000 100; do
      dd if="$usb" of=/dev/null bs=512 skip="$block" count=1 iflag=direct 2>/dev/null
    done
    dmesg | grep -o 'Sense Key : [A-Za-z ]*\|Add. Sense: [A-Za-z/ ]*' | sort -u | sed 's/^/@@ SENSE /'
    run_case usb_rescue_one 0 --rescue --map /tmp/one.map --drive A="$usb" \
      --drive B=/tmp/one.img --batch A: B:
    echo "@@ MAP one"
    cat /tmp/one.map
    echo "@@ END MAP"
    echo "@@ DIFFERS one $(differing_sectors /images/src.img /tmp/one.img)"
    run_keyed usb_rescue_merge "$usb" --rescue --drive A="$usb" --drive B=/tmp/merged.img A: B:
    cmp /images/src.img /tmp/merged.img && echo "@@ SAME usb_rescue"
    ;;
  formats)
    # /dev/fd0 is a 1.44 MB drive holding a DMF diskette, /dev/fd1 a 2.88 MB
    # drive holding a blank 2.88 MB one; the drive types are the driver's.
    run_case dmf_read 0 --drive A=/dev/fd0 --drive B=/tmp/dmf.img --batch A: B:
    cmp /images/dmf.img /tmp/dmf.img && echo "@@ SAME dmf"
    run_case dmf_write 0 --drive A=/images/dmf2.img --drive B=/dev/fd0 --batch A: B: /F
    run_case ed_write 0 --drive A=/images/ed.img --drive-type A=2880 --drive B=/dev/fd1 \
      --batch A: B:
    run_case ed_read 0 --drive A=/dev/fd1 --drive B=/tmp/ed.img --drive-type B=2880 --batch A: B:
    cmp /images/ed.img /tmp/ed.img && echo "@@ SAME ed"
    ;;
  long_tracks)
    run_case x1722_read 0 --drive A=/dev/fd0 --drive B=/tmp/x1722.img --batch A: B:
    cmp /images/x1722.img /tmp/x1722.img && echo "@@ SAME x1722"
    run_case x1722_write 0 --drive A=/images/x1722b.img --drive B=/dev/fd0 --batch A: B: /F
    ;;
esac
