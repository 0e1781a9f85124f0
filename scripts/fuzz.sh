#!/usr/bin/env bash
# Builds fuzz targets with clang (libFuzzer, ASan, UBSan; the libraries instrumented too) in their own
# build folder and runs them on a working copy of their seed corpus (tests/data/<target>_corpus/,
# the map reader's tests/data/map_corpus/) with fuzz/<target>.dict when there is one.
#   scripts/fuzz.sh TARGET [libFuzzer args]      one target, e.g.
#       scripts/fuzz.sh vsc_demux -max_total_time=300 -rss_limit_mb=2048 -timeout=10
#   scripts/fuzz.sh --all [libFuzzer args]       every target in turn, then a table of executions,
#       coverage and findings per target, e.g. scripts/fuzz.sh --all -max_total_time=600
#   scripts/fuzz.sh --list                       the targets
#   scripts/fuzz.sh --build TARGET|all           builds the target's fuzzer (all: every target's)
#   scripts/fuzz.sh --brief SECONDS              every target fuzzed for SECONDS, FUZZ_PARALLEL (2)
#       at a time, after its corpus (CI): one line per target; exits 1 when a target found anything,
#       printing the end of its log
# FUZZ_TARGETS="a b ..." limits --all to those targets (two halves can then run side by side, each
# pinned with its own FUZZ_CPU).
# Without a target (first argument an option) the map reader runs. Findings land in
# <build>/fuzz-findings/<target>/; once mended, copy them to the corpus's crashes/ folder.
# FUZZ_DIR (build-fuzz) and FUZZ_JOBS (2) set the folder and the build jobs; FUZZ_CPU pins the
# fuzzer to that CPU (taskset). The targets that read files keep them in a scratch folder under
# FUZZ_TMPDIR (/dev/shm when writable, else TMPDIR): a disk-backed /tmp can cost most of a run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
ccache_env

dir=${FUZZ_DIR:-build-fuzz}
mapfile -t all_targets < <(ls fuzz/*_entry.cpp | sed 's|fuzz/||; s|_entry\.cpp$||')
run_targets=("${all_targets[@]}")
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a run_targets <<<"$FUZZ_TARGETS"
  for target in "${run_targets[@]}"; do
    if [[ ! " ${all_targets[*]} " =~ " $target " ]]; then
      echo "fuzz.sh: no target $target in FUZZ_TARGETS (scripts/fuzz.sh --list)" >&2
      exit 2
    fi
  done
fi

# A target's seed corpus: the CORPUS folder its wq_fuzz_target line in fuzz/CMakeLists.txt names (two
# targets may share one), else tests/data/<target>_corpus.
corpus_of() {
  local named
  named=$(sed -n "s/^wq_fuzz_target($1 .*CORPUS \([A-Za-z0-9_]*\).*/\1/p" fuzz/CMakeLists.txt | head -1)
  echo "tests/data/${named:-$1_corpus}"
}

configure() {
  # clang, its sanitizer runtimes and the libraries of the viewer's targets: the tests' set.
  bash scripts/install-deps.sh tests
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja "${launcher[@]}" -DWQ_FUZZ=ON -DWQ_BUILD_TESTS=OFF -DWQ_BUILD_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
}

# run_target <target> [libFuzzer args]: its output goes to <build>/fuzz-logs/<target>.log and the
# terminal.
run_target() {
  local target=$1
  shift
  local corpus="$dir/corpus/$target" findings="$dir/fuzz-findings/$target" dict=()
  mkdir -p "$corpus" "$findings" "$dir/fuzz-logs"
  find "$(corpus_of "$target")" -type f ! -name '*.md' -exec cp -n {} "$corpus/" \;
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  local pin=()
  [ -n "${FUZZ_CPU:-}" ] && pin=(taskset -c "$FUZZ_CPU")
  local tmp=${FUZZ_TMPDIR:-}
  if [ -z "$tmp" ]; then
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp=/dev/shm; else tmp=${TMPDIR:-/tmp}; fi
  fi
  local rc=0
  TMPDIR="$tmp" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1 print_stacktrace=1 suppressions=$PWD/fuzz/ubsan.supp}" \
    "${pin[@]}" "$dir/fuzz/${target}_fuzzer" "${dict[@]}" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$@" "$corpus" 2>&1 | tee "$dir/fuzz-logs/$target.log" || rc=$?
  return $rc
}

case "${1:-}" in
  --list)
    printf '%s\n' "${all_targets[@]}"
    ;;
  --build)
    if [ "${2:-}" = all ]; then
      configure
      cmake --build "$dir" --parallel "${FUZZ_JOBS:-2}" --target "${run_targets[@]/%/_fuzzer}"
      exit 0
    fi
    if [[ ! " ${all_targets[*]} " =~ " ${2:-} " ]]; then
      echo "fuzz.sh: --build needs a target or all (scripts/fuzz.sh --list)" >&2
      exit 2
    fi
    configure
    cmake --build "$dir" --parallel "${FUZZ_JOBS:-2}" --target "$2_fuzzer"
    ;;
  --brief)
    secs=${2:-}
    if ! [[ $secs =~ ^[1-9][0-9]*$ ]]; then
      echo "fuzz.sh: --brief needs a number of seconds per target" >&2
      exit 2
    fi
    configure
    cmake --build "$dir" --parallel "${FUZZ_JOBS:-2}" --target "${run_targets[@]/%/_fuzzer}"
    parallel=${FUZZ_PARALLEL:-2}
    mkdir -p "$dir/fuzz-logs"
    running=0
    for target in "${run_targets[@]}"; do
      # A hang shows as a finding within the run: no input may take 10 s.
      (
        rc=0
        run_target "$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 >/dev/null 2>&1 || rc=$?
        echo $rc >"$dir/fuzz-logs/$target.rc"
      ) &
      running=$((running + 1))
      if [ $running -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
      fi
    done
    wait
    failed=()
    printf '%-26s %12s %9s %s\n' target executions coverage result
    for target in "${run_targets[@]}"; do
      log="$dir/fuzz-logs/$target.log"
      rc=$(cat "$dir/fuzz-logs/$target.rc" 2>/dev/null || echo "?")
      execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1)
      cov=$( (grep -o 'cov: [0-9]*' "$log" 2>/dev/null || true) | tail -1 | sed 's/cov: //')
      result=ok
      if [ "$rc" != 0 ]; then
        result="FINDING (exit $rc)"
        failed+=("$target")
      fi
      printf '%-26s %12s %9s %s\n' "$target" "${execs:-?}" "${cov:-?}" "$result"
    done
    for target in "${failed[@]}"; do
      echo "== $target: the end of $dir/fuzz-logs/$target.log (inputs in $dir/fuzz-findings/$target/)"
      tail -n 40 "$dir/fuzz-logs/$target.log"
    done
    [ ${#failed[@]} -eq 0 ]
    ;;
  --all)
    shift
    configure
    cmake --build "$dir" --parallel "${FUZZ_JOBS:-2}" --target "${run_targets[@]/%/_fuzzer}"
    table=()
    for target in "${run_targets[@]}"; do
      # Made first: with pipefail, counting in a folder that does not exist would end the script.
      mkdir -p "$dir/fuzz-findings/$target"
      before=$(find "$dir/fuzz-findings/$target" -type f | wc -l)
      start=$EPOCHREALTIME
      run_target "$target" "$@" >/dev/null || true
      secs=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
      after=$(find "$dir/fuzz-findings/$target" -type f | wc -l)
      log="$dir/fuzz-logs/$target.log"
      execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
      cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | sed 's/cov: //')
      table+=("$(printf '%-22s %12s %9s %9s %8s' "$target" "${execs:-?}" "${cov:-?}" "$((after - before))" "$secs")")
    done
    printf '%-22s %12s %9s %9s %8s\n' target executions coverage findings seconds
    printf '%s\n' "${table[@]}"
    ;;
  *)
    target=map_reader
    if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
      target=$1
      shift
    fi
    if [[ ! " ${all_targets[*]} " =~ " $target " ]]; then
      echo "fuzz.sh: no target $target (scripts/fuzz.sh --list)" >&2
      exit 2
    fi
    configure
    cmake --build "$dir" --parallel "${FUZZ_JOBS:-2}" --target "${target}_fuzzer"
    run_target "$target" "$@"
    ;;
esac
