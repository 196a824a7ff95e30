#!/usr/bin/env bash
# Benchmarks: the track store per tier, and whole copies by mirrox against cp
# and dd on the same images, as ratios of wall-clock time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
command -v mkfs.fat >/dev/null
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DMIRROX_TESTS=OFF \
  -DMIRROX_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" --target mirrox store_bench >/dev/null
"$root/build-bench/store_bench" --benchmark_min_time=0.2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rounds="${ROUNDS:-20}"
mirrox="$root/build-bench/mirrox"
seconds() {  # seconds for `rounds` runs of the command
  local start end
  start=$(date +%s.%N)
  for ((i = 0; i < rounds; i++)); do "$@" >/dev/null; done
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
printf '%-8s %12s %12s %12s %10s %10s\n' size "mirrox s" "cp s" "dd s" "x cp" "x dd"
for kb in 360 720 1440; do
  mkfs.fat -C "$work/s$kb.img" "$kb" >/dev/null
  m=$(seconds "$mirrox" --drive A="$work/s$kb.img" --drive B="$work/t$kb.img" --batch A: B: /S /A-)
  c=$(seconds cp "$work/s$kb.img" "$work/c$kb.img")
  d=$(seconds dd if="$work/s$kb.img" of="$work/d$kb.img" bs=512 status=none)
  printf '%-8s %12.3f %12.3f %12.3f %10.1f %10.1f\n' "${kb}K" "$m" "$c" "$d" \
    "$(echo "$m / $c" | bc -l)" "$(echo "$m / $d" | bc -l)"
done
