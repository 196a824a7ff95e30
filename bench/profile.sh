#!/usr/bin/env bash
# Where a copy's CPU time goes: perf samples every process of COPIES default
# copies (default 40) of a full 1.44 MB image, onto a new file and onto an
# existing image, and sums mirrox's samples by what the code does. Then
# callgrind counts the instructions mirrox runs itself in one copy of each
# case, default and /C: a count that the machine's load does not move, so a
# change to the program's own work shows even where the timed rounds scatter
# (the kernel's work is not in it; memcpy counts about one a byte). Run after
# bench/run.sh has built build-bench/.
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
copies="${COPIES:-40}"
mirrox="$root/build-bench/mirrox"
bash "$root/scripts/setup.sh" linux-perf valgrind
[[ -x $mirrox ]] || {
  echo "profile: build-bench/mirrox is missing; run bench/run.sh first" >&2
  exit 2
}
source "$root/bench/images.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/mirrox-profile-XXXXXX")"
trap 'rm -rf "$work"' EXIT
full_image "$work/source.img" SOURCE
full_image "$work/existing.img" EXISTING

# What a sample's symbol does; the first pattern that matches names it.
categorise() {
  awk '
    function kind(s) {
      if (s ~ /memmove|memcpy|memset|MapHandlePage|SaveMapped|StoreTrack|FetchTrack/)
        return "copies of the image in the program (memcpy, EMS)"
      if (s ~ /Written|Console::|Operator::|ProgressLine|Cp865|Utf8|libc_write|vfs_write|ksys_write|write_null|fdget_pos|_IO_|new_do_write/)
        return "screen output"
      if (s ~ /fault|anonymous|clear_page|memcg|charge|alloc_pages|freelist|rmqueue|pte|lruvec|anon_rmap|vma|access_error|set_ptes|zap|free_unref|tlb|free_pages|release_pages|lru_add|throttle|mem_cgroup|css_rstat|mod_node_page|percpu_counter|__mod_|mmap_region|unmap/)
        return "page faults, and freeing the memory at exit"
      if (s ~ /copy_folio_from_iter|_copy_to_iter|copy_page_to_iter|ext4|filemap|perform_write|xas_|folio|block_write|block_commit|buffer|mpage|bio|blk|virtio|iowrite|fsync|writeback|es_|page_cache|vfs_read|pread|pwrite|fallocate/)
        return "file reads, writes and fsync (the kernel)"
      if (s ~ /recently_deleted|inode_bit|find_.*bit|link_path_walk|getattr|fstatat|statx|open|close|namei|lookup|dentry|walk|getname/)
        return "making, opening and looking at files"
      if (s ~ /_dl_|elf|dl_main|relocate|check_match|mprotect|exec|bprm|init_cpu|tunables|_start|early_init|cxa_atexit|GLOBAL__sub|ifunc|cacheinfo|strcmp|perf_|common_indices/)
        return "starting the process"
      if (s ~ /malloc|free|_int_|operator new|operator delete|unlink_chunk|consolidate/)
        return "heap allocation"
      if (s ~ /mirrox::|_Rb_tree|_Function_handler/)
        return "the emulated PC, the passes and the media"
      return "other (system call entry, locks, scheduling)"
    }
    /%/ { p = $1; sub("%", "", p); t[kind($3)] += p; total += p }
    END { for (k in t) printf "  %5.1f%%  %s\n", t[k] * 100 / total, k }' | sort -rn
}

for onto in new existing; do
  {
    echo "cd '$work'"
    echo "for i in \$(seq $copies); do"
    if [[ $onto == existing ]]; then echo "  cp existing.img t.img"; else echo "  rm -f t.img"; fi
    echo "  '$mirrox' --drive A=source.img --drive B=t.img --batch A: B: >/dev/null"
    echo "done"
  } >"$work/loop.sh"
  perf record -q -F 20000 -o "$work/perf.data" -- bash "$work/loop.sh" >/dev/null 2>&1
  echo "== mirrox's CPU time onto $([[ $onto == new ]] && echo "a new file" || echo "an existing image"), $copies copies"
  perf report -i "$work/perf.data" --comm mirrox --percentage relative --no-children --sort sym \
    2>/dev/null | grep -v '^#' | categorise
done

echo "== mirrox's own instructions in one copy (callgrind; memcpy about one a byte)"
for onto in new existing; do
  for args in "" "/C"; do
    rm -f "$work/t.img"
    [[ $onto == existing ]] && cp "$work/existing.img" "$work/t.img"
    # shellcheck disable=SC2086 # no arguments, or one
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=callgrind.out \
      "$mirrox" --drive A=source.img --drive B=t.img --batch A: B: $args >/dev/null 2>&1)
    callgrind_annotate "$work/callgrind.out" 2>/dev/null | awk -v what="$onto${args:+ $args}" '
      /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
      /__memcpy|__memmove/ && !copies { gsub(",", "", $1); copies = $1 }
      END { printf "  %-14s %6.2f M instructions, %5.2f M of them in memcpy\n", what, total / 1e6, copies / 1e6 }'
  done
done
