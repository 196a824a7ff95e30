#!/usr/bin/env bash
# Benchmarks: the track store per tier, then whole copies of full 1.44 MB images
# by mirrox against dd and cp, side by side in alternating rounds, with peak
# memory and system calls, and each target with its figure. ROUNDS (at least
# 10, the default) makes the timed part longer.
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${ROUNDS:-10}"
if ! [[ $rounds =~ ^[0-9]+$ ]] || ((rounds < 10)); then
  echo "bench: ROUNDS must be a number of at least 10" >&2
  exit 2
fi
source "$root/bench/images.sh"
source "$root/bench/rounds.sh"

bash "$root/scripts/setup.sh" time strace linux-perf
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DMIRROX_TESTS=OFF \
  -DMIRROX_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" --target mirrox store_bench codec_bench fat_bench \
  board_bench \
  >/dev/null
mirrox="$root/build-bench/mirrox"

echo "== machine"
echo "  $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
  "$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)"
echo "  mirrox $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '(no git)')"
echo
echo "== track store throughput per tier (Google Benchmark)"
"$root/build-bench/store_bench" --benchmark_min_time=0.2
echo
echo "== flux codec: the cost per flux interval and per 1.44 MB track side (Google Benchmark)"
"$root/build-bench/codec_bench" --benchmark_min_time=0.2
# The CPU time of a side read from wherever the head is, in ms.
side_ms=$("$root/build-bench/codec_bench" --benchmark_filter='ReadSide/from_anywhere' \
  --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null |
  awk -F, '$1 == "\"ReadSide/from_anywhere\"" { printf "%.3f", $4 / 1e6 }')
echo
echo "== the files on a diskette: listing and hashing, the report's files, the DFXML (Google Benchmark)"
"$root/build-bench/fat_bench" --benchmark_min_time=0.2

work="$(mktemp -d "${TMPDIR:-/tmp}/mirrox-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/source.img"
existing="$work/existing.img"
full_image "$src" SOURCE
full_image "$existing" EXISTING
echo
echo "== images: 1.44 MB FAT, random files, no holes; $(free_kb "$src") KB free on the source"
echo "  in $work ($(df --output=fstype "$work" | tail -1))"

group "default copy onto a new file" "mirrox new" "dd new" "cpsync new" "cp new"
ratio "default / dd, new" "mirrox new" "dd new"
ratio "default / cp + sync, new" "mirrox new" "cpsync new"
ratio "default / cp, new" "mirrox new" "cp new"

group "default copy onto an existing image, written over in place" \
  "mirrox existing" "dd existing" "cpsync existing" "cp existing"
ratio "default / dd notrunc, existing" "mirrox existing" "dd existing"
ratio "default / cat 1<> + sync, existing" "mirrox existing" "cpsync existing"
ratio "default / cp truncating, existing" "mirrox existing" "cp existing"

group "/V and /C onto a new file" "mirrox new" "mirrox new /V" "mirrox new /C"
ratio "/V / default, new" "mirrox new /V" "mirrox new"
ratio "/C / default, new" "mirrox new /C" "mirrox new"

group "/V and /C onto an existing image" \
  "mirrox existing" "mirrox existing /V" "mirrox existing /C"
ratio "/V / default, existing" "mirrox existing /V" "mirrox existing"
ratio "/C / default, existing" "mirrox existing /C" "mirrox existing"

group "/F onto an existing image" "mirrox existing /F" "mirrox existing" "dd existing"
ratio "/F / default, existing" "mirrox existing /F" "mirrox existing"
ratio "/F / dd notrunc, existing" "mirrox existing /F" "dd existing"

group "the buffer-file tier onto a new file" "mirrox new --memory 15 --ems 0" "mirrox new"
ratio "buffer file / default, new" "mirrox new --memory 15 --ems 0" "mirrox new"

group "an ImageDisk target against a raw one, new files" "mirrox newimd" "mirrox new"
ratio "ImageDisk / raw, new" "mirrox newimd" "mirrox new"

# The alarm's wait hides what the rest costs; these show it, for reference.
declare -A onto_text=([new]="a new file" [existing]="an existing image")
for onto in new existing; do
  group "for reference: without the alarm (/A-), onto ${onto_text[$onto]}" \
    "mirrox $onto /A-" "mirrox $onto /A- /V" "mirrox $onto /A- /C" "dd $onto"
  ratio "/A- / dd, $onto" "mirrox $onto /A-" "dd $onto"
  ratio "/A- /V / /A-, $onto" "mirrox $onto /A- /V" "mirrox $onto /A-"
  ratio "/A- /C / /A-, $onto" "mirrox $onto /A- /C" "mirrox $onto /A-"
done

# One mirrox process writes all its /M targets; each peer pays a process per
# target (dd copies and syncs in one, cp + sync FILE takes two).
multi=(1 5 20 100)
sides=()
for n in "${multi[@]}"; do sides+=("mirrox $n /M" "dd $n" "cpsync $n"); done
group "/M onto new targets, the cost per target" "${sides[@]}"
for n in "${multi[@]}"; do
  ratio "/M / dd, $n target$( ((n == 1)) || echo s)" "mirrox $n /M" "dd $n"
done
marginal "/M / dd, targets 2 to 100" "mirrox 1 /M" "mirrox 100 /M" "dd 1" "dd 100"
marginal "/M / cp + sync, targets 2 to 100" "mirrox 1 /M" "mirrox 100 /M" "cpsync 1" "cpsync 100"

# cpu SIDE ROUND: the CPU time (perf stat task-clock, every process of the
# copy, the kernel's work for them included) and the page faults of one run.
declare -A cpu_us faults
cpu() {
  prepare "$1"
  rm -f "$work/perf.txt"
  wrapper=(perf stat -x ',' -e 'task-clock,page-faults' -o "$work/perf.txt" --append)
  copy "$1"
  wrapper=()
  check "$1"
  read -r cpu_us["$1,$2"] faults["$1,$2"] < <(awk -F, '
    $3 == "task-clock" { t += $1 } $3 == "page-faults" { f += $1 }
    END { printf "%d %d\n", t * 1000, f }' "$work/perf.txt")
}

echo
echo "== CPU of one copy (perf stat task-clock, $rounds rounds, sides in turn)"
cpu_sides=("mirrox new" "dd new" "mirrox existing" "dd existing")
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    for side in "${cpu_sides[@]}"; do cpu "$side" "$r"; done
  else
    for ((i = ${#cpu_sides[@]} - 1; i >= 0; i--)); do cpu "${cpu_sides[$i]}" "$r"; done
  fi
done
printf '  %-38s %9s  %s\n' side "median ms" "page faults"
for side in "${cpu_sides[@]}"; do
  read -r median _ < <(for ((r = 1; r <= rounds; r++)); do echo "${cpu_us[$side,$r]}"; done | stats)
  read -r fault_median _ < <(for ((r = 1; r <= rounds; r++)); do echo "${faults[$side,$r]}"; done |
    stats)
  printf '  %-38s %9.2f  %.0f\n' "$(label "$side")" "$(milliseconds "$median")" "$fault_median"
done
for onto in new existing; do
  keep "CPU / dd, $onto" < <(for ((r = 1; r <= rounds; r++)); do
    awk -v a="${cpu_us[mirrox $onto,$r]}" -v b="${cpu_us[dd $onto,$r]}" 'BEGIN { print a / b }'
  done)
done

# peak_rss_kb SIDE: the largest peak RSS of the processes of one copy.
peak_rss_kb() {
  prepare "$1"
  rm -f "$work/time.txt"
  wrapper=(/usr/bin/time -v -a -o "$work/time.txt")
  copy "$1"
  wrapper=()
  check "$1"
  awk -F: '/Maximum resident set size/ && $2 + 0 > m { m = $2 + 0 } END { print m }' \
    "$work/time.txt"
}

echo
echo "== peak RSS of one copy (/usr/bin/time -v)"
declare -A rss
max_rss_kb=0
for side in "mirrox new" "mirrox existing" "mirrox new /V" "mirrox new /C" "mirrox existing /F" \
  "mirrox new --memory 15 --ems 0" "mirrox newimd" "mirrox 1 /M" "mirrox 5 /M" "mirrox 20 /M" \
  "mirrox 100 /M" "mirrox 1000 /M" "dd new" "cpsync new" "cp new"; do
  kb=$(peak_rss_kb "$side")
  rss[$side]=$kb
  # One copy: every case but the /M runs of several targets.
  case $side in mirrox\ 1\ /M | mirrox\ [a-z]*) one_copy=1 ;; *) one_copy=0 ;; esac
  if ((one_copy && kb > max_rss_kb)); then
    max_rss_kb=$kb
    max_rss_case=$(label "$side")
  fi
  printf '  %-38s %8d KB\n' "$(label "$side")" "$kb"
done

# syscalls SIDE: the strace -c table of one copy, in $work/strace.txt.
syscalls() {
  prepare "$1"
  rm -f "$work/strace.txt"
  wrapper=(strace -f -c -S calls -A -o "$work/strace.txt")
  copy "$1"
  wrapper=()
  check "$1"
}
calls() {
  awk '$NF == "total" { n += $4 } END { print n }' "$work/strace.txt"
}

echo
echo "== system calls of one copy (strace -f -c)"
syscalls "mirrox new"
mirrox_calls=$(calls)
sed 's/^/  /' "$work/strace.txt"
echo
for side in "mirrox new" "mirrox newimd" "mirrox existing" "dd new" "dd existing" \
  "cpsync new" "cp new"; do
  syscalls "$side"
  printf '  %-38s %8d calls\n' "$(label "$side")" "$(calls)"
done

# --timing real on a 360 KB image: the read pass alone (the target drive is
# empty, so the run ends at the probe), against what the drive would take.
echo
echo "== --timing real: a 360 KB read pass"
mkfs.fat -C "$work/timed.img" 360 >/dev/null
start=$EPOCHREALTIME
"$mirrox" --timing real --drive A="$work/timed.img" --drive-type B=1440 --batch A: B: /S \
  >/dev/null 2>&1 || true
timed_ms=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (e - s) * 1000 }')
# The AT's table: 1 s to start the motor, 3 ms a cylinder and 15 ms to settle;
# 300 rpm: 200 ms a turn. The boot sector's turn, then 80 turns and 39 seeks.
drive_ms=$((1000 + 200 + 80 * 200 + 39 * (3 + 15)))
echo "  measured ${timed_ms} ms; a real drive: motor start, boot sector, 80 turns and"
echo "  39 seeks = ${drive_ms} ms"

# A flux board: the tests' simulated board on a pseudo-terminal, the full
# source image read to an image, written onto a blank diskette with /V, and a
# 360 KB diskette copied between two 1.2 MB drives on the board.
echo
echo "== a flux board (simulated): drive time against the rotational floor"
board360="$work/board360.img"
mkfs.fat -C -n BOARD "$board360" 360 >/dev/null
head -c 300000 /dev/urandom >"$work/board.bin"
mcopy -i "$board360" "$work/board.bin" ::/
board_out=$("$root/build-bench/board_bench" "$mirrox" "$src" "$board360")
echo "$board_out"
board_ratio=$(awk '$1 == "read:" { print $2 }' <<<"$board_out")
board_cpu=$(awk '$1 == "read:" { print $4 }' <<<"$board_out")

# target TEXT FIGURE LIMIT SHOWN: one line of the summary.
target() {
  local verdict
  verdict=$(awk -v f="$2" -v l="$3" 'BEGIN { print f <= l ? "met" : "NOT met" }')
  printf '  %-64s %-22s %s\n' "$1" "$4" "$verdict"
}
shown() {
  printf '%.2fx (%s)' "${figure[$1]}" "${spread[$1]}"
}

echo
echo "== targets (median ratios of this run, min-max in brackets)"
target "default copy onto a new file: at most 1.00x dd" "${figure[default / dd, new]}" 1.00 \
  "$(shown "default / dd, new")"
target "default copy onto an existing image: at most 1.00x dd notrunc" \
  "${figure[default / dd notrunc, existing]}" 1.00 "$(shown "default / dd notrunc, existing")"
for switch in /V /C; do
  for onto in "new:a new file" "existing:an existing image"; do
    target "$switch onto ${onto#*:}: at most 1.10x the default" \
      "${figure[$switch / default, ${onto%%:*}]}" 1.10 "$(shown "$switch / default, ${onto%%:*}")"
  done
done
target "each further /M target: at most 0.80x dd, a process per target" \
  "${figure[/M / dd, targets 2 to 100]}" 0.80 "$(shown "/M / dd, targets 2 to 100")"
target "each further /M target: at most 0.80x cp + sync FILE" \
  "${figure[/M / cp + sync, targets 2 to 100]}" 0.80 "$(shown "/M / cp + sync, targets 2 to 100")"
target "an ImageDisk target: at most 1.10x a raw one" "${figure[ImageDisk / raw, new]}" 1.10 \
  "$(shown "ImageDisk / raw, new")"
target "buffer-file tier: at most 1.20x the default" "${figure[buffer file / default, new]}" \
  1.20 "$(shown "buffer file / default, new")"
target "peak RSS of one copy: at most 5 MB (5120 KB)" "$max_rss_kb" 5120 "$max_rss_kb KB"
echo "    (the most: $max_rss_case)"
one_kb=${rss[mirrox 1 /M]}
thousand_kb=${rss[mirrox 1000 /M]}
# Flat: the 999 further targets add no more than 0.5 MB, the names of their
# files included.
target "peak RSS flat from 1 to 1000 /M targets (within 0.5 MB)" "$thousand_kb" \
  $((one_kb + 512)) "$one_kb -> $thousand_kb KB"
for onto in "new:a new file" "existing:an existing image"; do
  target "CPU of a copy onto ${onto#*:}: at most 1.50x dd" "${figure[CPU / dd, ${onto%%:*}]}" \
    1.50 "$(shown "CPU / dd, ${onto%%:*}")"
done
target "flux codec: a 1.44 MB side decoded in at most 2 ms of CPU" "$side_ms" 2 "$side_ms ms"
disk_ms=$(awk -v s="$side_ms" 'BEGIN { printf "%.0f", 160 * s }')
target "flux codec: a 1.44 MB diskette's 160 sides in at most 100 ms" "$disk_ms" 100 "$disk_ms ms"
timing_ratio=$(awk -v m="$timed_ms" -v d="$drive_ms" 'BEGIN { r = m / d; printf "%.3f", r < 1 ? 2 - r : r }')
target "--timing real: a 360 KB read pass within 5% of a real drive" "$timing_ratio" 1.05 \
  "${timed_ms} ms for ${drive_ms} ms"
target "a flux board's 1.44 MB read: at most 1.15x its rotational floor" "$board_ratio" 1.15 \
  "${board_ratio}x"
target "the program's CPU a track side read at a board: under 2 ms" "$board_cpu" 2.00 \
  "$board_cpu ms"
echo "  ($mirrox_calls system calls for a default copy onto a new file)"

# Flux images against floptool, with their own targets.
bash "$root/bench/flux.sh" "$mirrox"
