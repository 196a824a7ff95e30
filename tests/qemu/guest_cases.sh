#!/bin/sh
# The cases, run inside the guest. Each case's exit code, output and errors go
# to the console between markers; "@@ WAITING" tells the host that the
# operator waits for a diskette change, so that the host can make it.

# run_case NAME STOP-AT-WAIT MIRROX-ARGUMENTS...: STOP-AT-WAIT > 0 ends the
# run at that wait (a batch run with real drives goes on until it is ended).
run_case() {
  name=$1 stop=$2
  shift 2
  echo "@@ CASE $name"
  mirrox "$@" >"/tmp/$name.out" 2>"/tmp/$name.err" &
  pid=$!
  seen=0
  while kill -0 "$pid" 2>/dev/null; do
    waits=$(grep -c "waiting for a diskette change" "/tmp/$name.err")
    if [ "$waits" -gt "$seen" ]; then
      seen=$waits
      echo "@@ WAITING $name $seen"
      [ "$seen" = "$stop" ] && kill "$pid"
    fi
    usleep 100000
  done
  wait "$pid"
  echo "@@ RC $name $?"
  echo "@@ OUT $name"
  cat "/tmp/$name.out"
  echo  # a run that was ended stops in the middle of a line
  echo "@@ ERR $name"
  cat "/tmp/$name.err"
  echo "@@ END $name"
}

# Waits until the drive holds no diskette: the host ejects it.
await_empty() {
  while dd if="$1" of=/dev/null bs=512 count=1 2>/dev/null; do usleep 200000; done
}

# The block devices by what sysfs says: removable (the USB disk) or fixed.
disk_of() {
  for dir in /sys/block/sd*; do
    [ "$(cat "$dir/removable")" = "$1" ] && echo "/dev/${dir##*/}" && return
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
    run_case protected 0 --drive A=/images/src.img --drive B=/dev/fd1 --batch A: B:
    echo "@@ EJECT fd1"
    await_empty /dev/fd1
    # A: and B: by default: /dev/fd0 (written above) and the empty /dev/fd1;
    # the second wait is the next cycle's, for another source.
    run_case not_ready 2 --repeat A: B:
    run_case one_drive 2 --drive A=/dev/fd0 --repeat A: A:
    ;;
  usb)
    # USB devices show up a while after their drivers load.
    tries=0
    while [ -z "$(disk_of 1)" ] || [ -z "$(disk_of 0)" ]; do
      tries=$((tries + 1))
      [ "$tries" -gt 300 ] && break
      usleep 100000
    done
    usb=$(disk_of 1) fixed=$(disk_of 0)
    echo "@@ DISKS usb=$usb fixed=$fixed"
    run_case usb_unformatted 0 --drive A=/images/src.img --drive B="$usb" --batch A: B:
    echo "@@ CHANGE usb"
    await_empty "$usb"
    while ! dd if="$usb" of=/dev/null bs=512 count=1 2>/dev/null; do usleep 200000; done
    run_case usb_write 0 --drive A=/images/src.img --drive B="$usb" --batch A: B:
    run_case usb_read 0 --drive A="$usb" --drive B=/tmp/usb.img --batch A: B:
    cmp /images/src.img /tmp/usb.img && echo "@@ SAME usb"
    run_case fixed 0 --drive A=/images/src.img --drive B="$fixed" --batch A: B:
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
