#!/usr/bin/env bash
# tu-time.sh <log> <figures dir> <compile command...>: runs one compile command (compiler, possibly
# behind ccache) and appends "TU <user s> <sys s> <peak RSS kB> <compiled|cached> <object>" to <log>.
# A unit that ccache serves is not compiled, so its line repeats the figures of the compile that
# filled the cache, kept in <figures dir> under the hash of the object ("- - -" when unknown). The
# compile's own exit status is returned.
set -uo pipefail
log=$1 figures=$2
shift 2

obj=""
prev=""
for a in "$@"; do
  if [ "$prev" = "-o" ]; then obj=$a; break; fi
  prev=$a
done

tmp=$(mktemp "${TMPDIR:-/tmp}/tu-time.XXXXXX")
trap 'rm -f "$tmp" "$tmp.stats"' EXIT
CCACHE_STATSLOG="$tmp.stats" /usr/bin/time -o "$tmp" -f "%U %S %M" "$@"
rc=$?
# The job's own statistics log (test.sh), when there is one, still gets this compile's counters.
if [ -n "${CCACHE_STATSLOG:-}" ] && [ -s "$tmp.stats" ]; then cat "$tmp.stats" >> "$CCACHE_STATSLOG"; fi
[ $rc -eq 0 ] && [ -n "$obj" ] && [ -f "$obj" ] || exit $rc

figs=$(tail -n 1 "$tmp")
state=compiled
if grep -qE '^(direct|preprocessed)_cache_hit$' "$tmp.stats" 2>/dev/null; then state=cached; fi
if [ -n "$figures" ] && [ "$figures" != "-" ]; then
  key=$(sha256sum "$obj" | cut -c1-64)
  if [ $state = cached ]; then
    figs=$(cat "$figures/$key" 2>/dev/null || echo "- - -")
  elif mkdir -p "$figures" 2>/dev/null; then
    echo "$figs" > "$figures/$key.$$" && mv -f "$figures/$key.$$" "$figures/$key"
  fi
elif [ $state = cached ]; then
  figs="- - -"
fi
echo "TU $figs $state $obj" >> "$log"
exit 0
