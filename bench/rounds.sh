# Timed rounds for bench/run.sh, which sets mirrox, src, existing, work and rounds.
# shellcheck shell=bash disable=SC2154,SC2034
#
# A side of a comparison is written "TOOL TARGETS [ARGS...]": TOOL is mirrox, dd,
# cpsync (cp, then sync FILE) or cp; TARGETS is new (a file that does not exist
# yet), newimd (a new ImageDisk file, mirrox only), existing (a full image of
# other files) or a count of new targets (for /M); ARGS go to mirrox before the
# drives. Onto an existing image every peer writes over it in place, as mirrox
# does: dd with conv=notrunc, and for cp + sync FILE a copy that opens the
# target without truncating it (cat SRC 1<>DST); only plain cp truncates, for
# reference. The sides of a group take turns round after round, and every
# other round in the reverse order (A B C, C B A, A B C ...), so that neither
# side always follows the same one; only the copy itself is on the clock.

declare -A us           # us[SIDE,ROUND]: microseconds of that run
declare -a targets=()   # the current side's target files
declare -a wrapper=()   # a command each process of a copy runs under, for the profiles
drive_b=""

fail() {
  echo "bench: $*" >&2
  exit 1
}

# prepare SIDE: the side's targets made ready, and nothing of earlier runs left
# for the file system to write back during the next one.
prepare() {
  local count j
  read -r _ count _ <<<"$1"
  rm -rf "$work/run"
  mkdir "$work/run"
  targets=()
  local n=1
  [[ $count =~ ^[0-9]+$ ]] && n=$count
  local suffix=img
  [[ $count == newimd ]] && suffix=imd
  for ((j = 1; j <= n; j++)); do targets+=("$work/run/t$j.$suffix"); done
  if [[ $count == existing ]]; then cp --sparse=never "$existing" "${targets[0]}"; fi
  local IFS=,
  drive_b="${targets[*]}"
  sync -f "$work"
}

# copy SIDE: the copy, as the side's tool makes it.
copy() {
  local tool count args target notrunc=""
  read -r tool count _ <<<"$1"
  [[ $count == existing ]] && notrunc=",notrunc"
  read -r -a args <<<"$1"
  args=("${args[@]:2}")
  case $tool in
    mirrox)
      "${wrapper[@]}" "$mirrox" --drive "A=$src" --drive "B=$drive_b" --batch "${args[@]}" \
        A: B: >/dev/null ||
        fail "$1: mirrox ended with exit code $?"
      ;;
    dd) for target in "${targets[@]}"; do
      "${wrapper[@]}" dd if="$src" of="$target" bs=18k conv="fsync$notrunc" status=none
    done ;;
    cpsync) for target in "${targets[@]}"; do
      if [[ -n $notrunc ]]; then
        "${wrapper[@]}" cat "$src" 1<>"$target"
      else
        "${wrapper[@]}" cp "$src" "$target"
      fi
      "${wrapper[@]}" sync "$target"
    done ;;
    cp) for target in "${targets[@]}"; do "${wrapper[@]}" cp "$src" "$target"; done ;;
    *) fail "unknown tool in '$1'" ;;
  esac
}

# check SIDE: every target of the last run holds the source, byte for byte;
# an ImageDisk target as libdsk's dsktrans reads it.
check() {
  local target
  for target in "${targets[@]}"; do
    if [[ $target == *.imd ]]; then
      dsktrans -itype imd -otype raw "$target" "$work/imd.raw" >/dev/null 2>&1 ||
        fail "$1: dsktrans cannot read $target"
      target="$work/imd.raw"
    fi
    cmp -s "$src" "$target" || fail "$1: $target differs from the source"
  done
}

# timed SIDE ROUND: one run of the side, on the clock.
timed() {
  local start end
  prepare "$1"
  start=$EPOCHREALTIME
  copy "$1"
  end=$EPOCHREALTIME
  us["$1,$2"]=$((10#${end//[!0-9]/} - 10#${start//[!0-9]/}))
}

label() {
  local tool count args text
  read -r tool count args <<<"$1"
  case $tool in
    mirrox) text="mirrox${args:+ $args}" ;;
    dd) text="dd bs=18k conv=fsync" ;;
    cpsync) text="cp + sync FILE" ;;
    cp) text="cp" ;;
  esac
  case $tool,$count in
    dd,existing) text="dd bs=18k conv=notrunc,fsync" ;;
    cpsync,existing) text="cat 1<> + sync FILE" ;;
    cp,existing) text="cp (truncating)" ;;
  esac
  case $count in
    new) text+=", new file" ;;
    newimd) text+=", new .imd file" ;;
    existing) text+=", existing image" ;;
    1) text+=", 1 target" ;;
    *) text+=", $count targets" ;;
  esac
  echo "$text"
}

# stats: "median min max" of the numbers on standard input, one per line.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[1], v[NR] }'
}

# group TITLE SIDE...: a warm-up run of each side, then `rounds` rounds of all
# of them in turn, every other round backwards; each side's times, and each
# copy checked against the source.
group() {
  local title="$1" side r median low high
  shift
  echo
  echo "== $title ($rounds rounds, sides in turn)"
  for side in "$@"; do
    prepare "$side"
    copy "$side"
    check "$side"
  done
  local -a order
  for ((r = 1; r <= rounds; r++)); do
    order=("$@")
    if ((r % 2 == 0)); then
      local i
      order=()
      for ((i = $#; i >= 1; i--)); do order+=("${!i}"); done
    fi
    for side in "${order[@]}"; do
      timed "$side" "$r"
      check "$side"
    done
  done
  printf '  %-38s %9s  %s\n' side "median ms" "min-max ms"
  for side in "$@"; do
    read -r median low high < <(for ((r = 1; r <= rounds; r++)); do
      echo "${us[$side,$r]}"
    done | stats)
    printf '  %-38s %9.1f  %.1f-%.1f\n' "$(label "$side")" "$(milliseconds "$median")" \
      "$(milliseconds "$low")" "$(milliseconds "$high")"
  done
}

milliseconds() {
  awk -v us="$1" 'BEGIN { print us / 1000 }'
}

# Ratios of times, one per round: the median is kept in figure[NAME] and the
# min-max in spread[NAME].
declare -A figure spread
keep() {
  local name="$1" median low high
  read -r median low high < <(stats)
  figure[$name]=$median
  spread[$name]=$(printf '%.2f-%.2f' "$low" "$high")
  printf '  ratio %-32s %8.2fx  (%s)\n' "$name" "$median" "${spread[$name]}"
}

# ratio NAME A B: A's time over B's.
ratio() {
  keep "$1" < <(for ((r = 1; r <= rounds; r++)); do
    awk -v a="${us[$2,$r]}" -v b="${us[$3,$r]}" 'BEGIN { print a / b }'
  done)
}

# marginal NAME A1 AN B1 BN: what the targets beyond the first cost under A
# over what they cost under B.
marginal() {
  keep "$1" < <(for ((r = 1; r <= rounds; r++)); do
    awk -v a1="${us[$2,$r]}" -v an="${us[$3,$r]}" -v b1="${us[$4,$r]}" -v bn="${us[$5,$r]}" \
      'BEGIN { print (an - a1) / (bn - b1) }'
  done)
}
