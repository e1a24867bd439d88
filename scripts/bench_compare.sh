#!/usr/bin/env bash
# Compares two builds of one benchmark executable, benchmark by benchmark.
#
#   scripts/bench_compare.sh OLD_EXE NEW_EXE [FILTER_REGEX] [ROUNDS]
#
# Every benchmark the filter selects (as NEW_EXE lists them) runs alone in a
# process of its own, so that its peak_rss_MB counter (the process's VmHWM)
# is that benchmark's. Each round runs the old and the new build once,
# swapping which goes first from round to round; ROUNDS defaults to 3. The
# table gives the median real time (ms) and peak memory (MB) of each build
# and the ratio new/old. A run that fails or reports an error counts as NA;
# its message, and any difference in the rows or columns read, follow the
# table.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_EXE NEW_EXE [FILTER_REGEX] [ROUNDS]" >&2
  exit 2
fi
old=$1 new=$2 filter=${3:-.} rounds=${4:-3}
for exe in "$old" "$new"; do
  [ -x "$exe" ] || { echo "not an executable: $exe" >&2; exit 2; }
done

mapfile -t names < <("$new" --benchmark_list_tests=true --benchmark_filter="$filter")
[ ${#names[@]} -gt 0 ] || { echo "no benchmark matches '$filter'" >&2; exit 1; }

# One benchmark in one process: "<ms> <MB> <rows>x<cols>", or "NA NA <message>".
run_one() {
  local exe=$1 name=$2 pattern
  pattern=$(printf '%s' "$name" | sed 's/[][\.^$*+?(){}|]/\\&/g')
  "$exe" --benchmark_filter="^${pattern}\$" --benchmark_format=json 2>/dev/null |
    awk '
      function val(  s) { s = substr($0, index($0, ": ") + 2); sub(/,$/, "", s); gsub(/"/, "", s); return s }
      /"real_time"/     { t = val() }
      /"time_unit"/     { u = val() }
      /"peak_rss_MB"/   { m = val() }
      /"rows"/          { r = val() }
      /"cols"/          { c = val() }
      /"error_message"/ { e = val() }
      END {
        f["ns"] = 1e-6; f["us"] = 1e-3; f["ms"] = 1; f["s"] = 1e3
        if (e != "" || t == "") print "NA NA", (e != "" ? e : "no result (crashed?)")
        else printf "%.3f %.1f %dx%d\n", t * f[u], m, r, c
      }'
}

# median FORMAT VALUE...: NA values left out, NA when none is left.
median() {
  local fmt=$1
  shift
  printf '%s\n' "$@" | grep -v '^NA$' | sort -g | awk -v fmt="$fmt" '{ a[NR] = $1 } END {
    if (NR == 0) print "NA"; else printf fmt "\n", NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "NA" || b == "NA" || a == 0) print "NA"; else printf "%.2f", b / a }'; }

notes=()
printf '%-32s %12s %12s %8s %10s %10s %8s\n' benchmark old_ms new_ms new/old old_MB new_MB new/old
for name in "${names[@]}"; do
  declare -a ot=() om=() nt=() nm=()
  oshape="" nshape=""
  for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then order="old new"; else order="new old"; fi
    for which in $order; do
      if [ "$which" = old ]; then exe=$old; else exe=$new; fi
      echo "  round $r/$rounds $which ${name%%/*}" >&2
      read -r t m rest < <(run_one "$exe" "$name")
      if [ "$t" = NA ]; then notes+=("${name%%/*} ($which, round $r): $rest"); fi
      if [ "$which" = old ]; then ot+=("$t"); om+=("$m"); [ "$t" = NA ] || oshape=$rest
      else nt+=("$t"); nm+=("$m"); [ "$t" = NA ] || nshape=$rest; fi
    done
  done
  if [ -n "$oshape" ] && [ -n "$nshape" ] && [ "$oshape" != "$nshape" ]; then
    notes+=("${name%%/*}: old read $oshape (rows x cols), new read $nshape")
  fi
  omt=$(median %.1f "${ot[@]}") nmt=$(median %.1f "${nt[@]}")
  omm=$(median %.0f "${om[@]}") nmm=$(median %.0f "${nm[@]}")
  printf '%-32s %12s %12s %8s %10s %10s %8s\n' "${name%%/*}" "$omt" "$nmt" "$(ratio "$omt" "$nmt")" \
    "$omm" "$nmm" "$(ratio "$omm" "$nmm")"
done
for n in "${notes[@]}"; do echo "note: $n"; done
