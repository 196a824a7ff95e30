#!/usr/bin/env bash
# Flux images: decoding a full 1.44 MB diskette's flux to a raw image by
# mirrox, side by side with MAME's floptool, the one independent decoder
# here, in paired rounds (ROUNDS, at least and by default 10, every other
# round in reverse order): floptool's own one-revolution .mfi to a raw image
# by each, and mirrox's two-revolution .scp of the same diskette; every
# result compared with the image. Then the peak RSS of each, of a
# five-revolution .scp, and the CPU a flux interval costs; then the targets.
# Run by bench/run.sh; alone: bash bench/flux.sh [MIRROX].
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${ROUNDS:-10}"
if ! [[ $rounds =~ ^[0-9]+$ ]] || ((rounds < 10)); then
  echo "bench: ROUNDS must be a number of at least 10" >&2
  exit 2
fi
source "$root/bench/images.sh"
mirrox="${1:-}"
if [[ -z $mirrox ]]; then
  bash "$root/scripts/setup.sh" time
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DMIRROX_TESTS=OFF \
    -DMIRROX_BENCH=ON >/dev/null
  cmake --build "$root/build-bench" -j"$(nproc)" --target mirrox >/dev/null
  mirrox="$root/build-bench/mirrox"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/mirrox-flux-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/source.img"
full_image "$src" FLUX
timeout 120 floptool flopconvert pc mfi "$src" "$work/floptool.mfi" >/dev/null
"$mirrox" --drive A="$src" --drive B="$work/mirrox.scp" --batch A: B: >/dev/null 2>&1
# Five revolutions a side: each track's two repeated, as a longer capture holds them.
python3 - "$work/mirrox.scp" "$work/five.scp" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
revs = 5
table = struct.unpack("<168I", data[16:0x2B0])
out = bytearray(data[:16]) + bytearray(0x2A0)
out[5] = revs
for entry, at in enumerate(table):
    if not at:
        continue
    turns = [struct.unpack("<3I", data[at + 4 + 12 * r : at + 16 + 12 * r]) for r in range(2)]
    cells = [data[at + off : at + off + 2 * count] for _, count, off in turns]
    struct.pack_into("<I", out, 16 + 4 * entry, len(out))
    header = bytearray(b"TRK" + bytes([entry]))
    body = bytearray()
    for r in range(revs):
        ticks, count, _ = turns[r % 2]
        header += struct.pack("<3I", ticks, count, 4 + 12 * revs + len(body))
        body += cells[r % 2]
    out += header + body
struct.pack_into("<I", out, 12, sum(out[16:]) & 0xFFFFFFFF)
open(sys.argv[2], "wb").write(out)
EOF

# run SIDE: SIDE's conversion to a raw image, checked against the source.
run() {
  rm -f "$work/out.img"
  case $1 in
    "mirrox mfi") "$mirrox" --drive A="$work/floptool.mfi" --drive B="$work/out.img" --batch A: B: \
      >/dev/null 2>&1 ;;
    "mirrox scp") "$mirrox" --drive A="$work/mirrox.scp" --drive B="$work/out.img" --batch A: B: \
      >/dev/null 2>&1 ;;
    "floptool mfi") timeout 120 floptool flopconvert mfi pc "$work/floptool.mfi" "$work/out.img" \
      >/dev/null ;;
  esac
}
check() {
  cmp -s "$src" "$work/out.img" || {
    echo "bench: $1 does not give the source image" >&2
    exit 1
  }
}

sides=("mirrox mfi" "floptool mfi" "mirrox scp")
declare -A ms
for side in "${sides[@]}"; do
  run "$side"
  check "$side"
done
for ((r = 1; r <= rounds; r++)); do
  order=("${sides[@]}")
  ((r % 2)) || order=("${sides[2]}" "${sides[1]}" "${sides[0]}")
  for side in "${order[@]}"; do
    start=$EPOCHREALTIME
    run "$side"
    end=$EPOCHREALTIME
    ms["$side,$r"]=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", (e - s) * 1000 }')
    check "$side"
  done
done

# stats: "median min max" of the numbers on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[1], v[NR] }'
}
echo
echo "== flux images to a raw image: a full 1.44 MB diskette ($rounds rounds, sides in turn)"
echo "  floptool.mfi: one revolution a side, $(stat -c %s "$work/floptool.mfi") bytes;" \
  "mirrox.scp: two, $(stat -c %s "$work/mirrox.scp") bytes"
printf '  %-40s %9s  %s\n' side "median ms" "min-max ms"
for side in "${sides[@]}"; do
  read -r median low high < <(for ((r = 1; r <= rounds; r++)); do echo "${ms[$side,$r]}"; done |
    stats)
  printf '  %-40s %9.1f  %.1f-%.1f\n' "$side -> raw" "$median" "$low" "$high"
done
declare -A figure spread
for pair in "mirrox mfi" "mirrox scp"; do
  read -r median low high < <(for ((r = 1; r <= rounds; r++)); do
    awk -v a="${ms[$pair,$r]}" -v b="${ms[floptool mfi,$r]}" 'BEGIN { print a / b }'
  done | stats)
  figure[$pair]=$median
  spread[$pair]=$(printf '%.2f-%.2f' "$low" "$high")
  printf '  ratio %-34s %8.2fx  (%s)\n' "$pair / floptool mfi" "$median" "${spread[$pair]}"
done

# peak SIDE: the peak RSS of a conversion, in KB; and its CPU time, in ms.
peak() {
  rm -f "$work/out.img"
  /usr/bin/time -f "%M %U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%d %.1f\n", $1, ($2 + $3) * 1000 }' "$work/time.txt"
}
echo
echo "== peak RSS and CPU of one conversion (/usr/bin/time)"
read -r scp_kb scp_cpu < <(peak "$mirrox" --drive A="$work/mirrox.scp" --drive B="$work/out.img" \
  --batch A: B:)
read -r five_kb five_cpu < <(peak "$mirrox" --drive A="$work/five.scp" --drive B="$work/out.img" \
  --batch A: B:)
check "five revolutions"
read -r mfi_kb mfi_cpu < <(peak "$mirrox" --drive A="$work/floptool.mfi" --drive B="$work/out.img" \
  --batch A: B:)
read -r flop_kb flop_cpu < <(peak floptool flopconvert mfi pc "$work/floptool.mfi" "$work/out.img")
printf '  %-40s %8d KB %8.1f ms\n' "mirrox .scp, 2 revolutions ($(($(stat -c %s "$work/mirrox.scp") / 1048576)) MB)" \
  "$scp_kb" "$scp_cpu" "mirrox .scp, 5 revolutions ($(($(stat -c %s "$work/five.scp") / 1048576)) MB)" \
  "$five_kb" "$five_cpu" "mirrox floptool's .mfi" "$mfi_kb" "$mfi_cpu" "floptool .mfi" "$flop_kb" \
  "$flop_cpu"
# The flux intervals the decoder was given: every cell of the .scp's revolutions.
intervals=$(python3 - "$work/mirrox.scp" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
revs = data[5]
total = 0
for at in struct.unpack("<168I", data[16:0x2B0]):
    if at:
        total += sum(struct.unpack("<3I", data[at + 4 + 12 * r:at + 16 + 12 * r])[1]
                     for r in range(revs))
print(total)
EOF
)
per_interval=$(awk -v c="$scp_cpu" -v n="$intervals" 'BEGIN { printf "%.1f", c * 1e6 / n }')
echo "  mirrox's whole run over the .scp's $intervals intervals: $per_interval ns of CPU each"

target() {
  local verdict
  verdict=$(awk -v f="$2" -v l="$3" 'BEGIN { print f <= l ? "met" : "NOT met" }')
  printf '  %-64s %-22s %s\n' "$1" "$4" "$verdict"
}
echo
echo "== flux targets (median ratios of the paired rounds, min-max in brackets)"
target "a 1.44 MB .mfi to raw: at most 0.50x floptool's time" "${figure[mirrox mfi]}" 0.50 \
  "$(printf '%.2fx (%s)' "${figure[mirrox mfi]}" "${spread[mirrox mfi]}")"
target "a two-revolution .scp to raw: at most 1.00x floptool's .mfi" "${figure[mirrox scp]}" \
  1.00 "$(printf '%.2fx (%s)' "${figure[mirrox scp]}" "${spread[mirrox scp]}")"
target "peak RSS of a .scp to .img: under 12 MB (12288 KB), 2 revolutions" "$scp_kb" 12287 \
  "$scp_kb KB"
target "peak RSS of a .scp to .img: under 12 MB (12288 KB), 5 revolutions" "$five_kb" 12287 \
  "$five_kb KB"
