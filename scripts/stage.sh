# Sourced by build.sh and test.sh: `stage <name> <command...>` runs one stage of the job, prints
# its wall time, and records it in $WQ_STAGE_LOG so that test.sh can print all of them with a total
# at the end, also when a stage fails.

stage() {
  local name=$1 start rc=0
  shift
  start=$EPOCHREALTIME
  "$@" || rc=$?
  local secs
  secs=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  local state="ok"
  [ $rc -eq 0 ] || state="FAILED ($rc)"
  echo "== stage: $name: ${secs} s $state"
  if [ -n "${WQ_STAGE_LOG:-}" ]; then printf '%s\t%s\t%s\n' "$name" "$secs" "$state" >> "$WQ_STAGE_LOG"; fi
  return $rc
}

# stage_summary: the table of every recorded stage and the total.
stage_summary() {
  [ -n "${WQ_STAGE_LOG:-}" ] && [ -s "$WQ_STAGE_LOG" ] || return 0
  echo "== stage wall times"
  awk -F'\t' '{ printf "==   %-28s %9s s  %s\n", $1, $2, $3; total += $2 }
              END { printf "==   %-28s %9.1f s\n", "total", total }' "$WQ_STAGE_LOG"
}

# ccache_env: a second checkout of the same commit in another folder is served from the cache:
# paths under the source root are hashed relative to it, and the build folder is not hashed.
ccache_env() {
  export CCACHE_BASEDIR=$PWD
  export CCACHE_NOHASHDIR=1
}
