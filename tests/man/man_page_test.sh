#!/usr/bin/env bash
# The manual page against the program: every host option of --help and every
# switch of the usage text is described in its section, --help lists the
# switches of the usage text, the page carries the project's version, and
# groff and man render it without a warning.
# Usage: man_page_test.sh MIRROX-BINARY MAN-PAGE VERSION
set -uo pipefail
binary=$1 page=$2 version=$3
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The tags (the line after .TP) of one section, roff escapes taken out.
section_tags() {
  awk -v section="$1" '
    /^\.SH/ { sub(/^\.SH +/, ""); gsub(/"/, ""); inside = ($0 == section); next }
    inside && /^\.TP/ { tag = 1; next }
    inside && tag { print; tag = 0 }
  ' "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\c$//' \
    -e 's/^\.[BIR][BIR]* //' -e 's/"//g'
}

# Each word stands in a tag of the section as a word of its own, so that
# --drive is not found in --drive-type alone.
expect_tagged() {
  local section=$1 word tags
  shift
  tags=$(section_tags "$section")
  for word in "$@"; do
    awk -v word="$word" '
      { n = split($0, words, /[ ,=]+/); for (i = 1; i <= n; i++) if (words[i] == word) found = 1 }
      END { exit !found }
    ' <<<"$tags" || fail "$section does not describe $word"
  done
}

help=$("$binary" --help) || fail "mirrox --help failed"
mapfile -t host_options < <(grep -E '^  --' <<<"$help" | grep -oE -- '--[a-z][a-z-]*')
((${#host_options[@]} >= 10)) || fail "only ${#host_options[@]} host options found in --help"
expect_tagged "HOST OPTIONS" "${host_options[@]}"

usage=$("$binary" </dev/null)
[[ $? -eq 2 ]] || fail "mirrox without a command line did not exit with 2"
mapfile -t switches < <(grep -E '^  /' <<<"$usage" | grep -oE '/[A-Z?](\[[^]]*\])?')
((${#switches[@]} >= 12)) || fail "only ${#switches[@]} switches found in the usage text"
expect_tagged "DOS SWITCHES" "${switches[@]}"
# --help has a line for every switch of the usage text, and for no other.
letters() { grep -E '^  /' | grep -oE '/[A-Z?]' | sort -u; }
[[ $(letters <<<"$help") == "$(letters <<<"$usage")" ]] ||
  fail "--help lists the switches $(letters <<<"$help" | tr '\n' ' ')but the usage text $(letters <<<"$usage" | tr '\n' ' ')"

for section in NAME SYNOPSIS DESCRIPTION "HOST OPTIONS" "DOS SWITCHES" "DRIVES AND IMAGES" KEYS \
  "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -qxE "\.SH \"?$section\"?" "$page" || fail "no section $section"
done
grep -qE "^\.TH MIRROX 1 .*\"mirrox $version\"" "$page" || fail ".TH does not name mirrox $version"
[[ $("$binary" --version) == "mirrox $version" ]] || fail "--version is not mirrox $version"

warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed"
[[ -z $warnings ]] || fail "groff -ww: $warnings"
warnings=$(MANPAGER=cat MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) || fail "man -l failed"
[[ -z $warnings ]] || fail "man -l: $warnings"

((failures == 0)) || exit 1
echo "the manual page describes ${#host_options[@]} host options and ${#switches[@]} switches"
