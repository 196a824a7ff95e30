#!/usr/bin/env bash
# The layer check passes on the sources, and fails on each planted violation.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../../scripts/check_layers.sh"
bash "$check" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
plant() {  # folder, file, line: a tree whose one file holds the line
  rm -rf "$work/src"
  mkdir -p "$work/src/platform" "$work/src/control" "$work/src/$1"
  echo '#include "platform/bios.h"' >"$work/src/control/ok.cpp"
  printf '%s\n' "$3" >"$work/src/$1/$2"
}
expect_failure() {
  if bash "$check" "$work/src" 2>/dev/null; then
    echo "not caught: $1" >&2
    exit 1
  fi
}

plant platform x.cpp '#include "control/context.h"'
expect_failure "the platform including the program"
plant diskette x.h '#include "control/program.h"'
expect_failure "a lower program folder including copy control"
plant store x.cpp '#include "passes/passes.h"'
expect_failure "the store including the passes"
plant passes x.cpp '#include "host/media/media.h"'
expect_failure "the program including the host"
plant platform x.cpp '#include <unistd.h>'
expect_failure "a POSIX header in the platform"
plant options x.cpp '#include <fstream>'
expect_failure "file streams in the program"
plant shared x.cpp '#include "../host/media/media.h"'
expect_failure "a path around the folders"
plant platform x.cpp '  #  include <sys/stat.h>'
expect_failure "an indented OS header"

plant host/media x.cpp '#include "host/run/operator.h"'
expect_failure "a medium reaching up to the run"
plant host/console x.cpp '#include "host/media/media.h"'
expect_failure "the console reaching a sibling wing"
plant host/base x.h '#include "host/files/held_files.h"'
expect_failure "the base reaching a wing above it"
plant host/archives x.cpp '#include "control/program.h"'
expect_failure "an archive format reaching into the program"
plant host/report x.cpp '#include "control/context.h"'
expect_failure "the run's record reaching into the program"
plant host/report x.h '#include "host/run/run_witness.h"'
expect_failure "the run's record reaching up to the run"
plant host/model x.h '#include "host/archives/imagedisk.h"'
expect_failure "the diskette model reaching a container"
plant host/codec x.cpp '#include "host/archives/hfe.h"'
expect_failure "the flux codec reaching a container above it"
plant host x.cpp '#include <unistd.h>'
expect_failure "a host file outside the wings"
plant host/wings x.cpp '#include <unistd.h>'
expect_failure "a wing the layer rules do not know"

plant host/media x.cpp '#include <unistd.h>'
bash "$check" "$work/src" >/dev/null
echo "the layer check passes the sources and catches every planted violation"
