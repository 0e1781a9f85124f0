#!/usr/bin/env bash
# synth_cache_test.sh <run_synth_sequence.cmake>: the synthetic-sequence step with a stand-in
# generator and its own cache folder. A sequence is generated once and copied into the next build
# tree byte for byte; another generator or other options generate again; a cache entry whose data
# cannot be copied falls back to the generator and is replaced.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WQ_SYNTH_CACHE=$work/cache
tool=$work/tool
write_tool() {
  cat >"$tool" <<TOOL
#!/usr/bin/env bash
echo run >>"$work/runs"
mkdir -p "\$1/mav0/cam0"
echo "$1 \$*" >"\$1/mav0/cam0/frame.txt"
printf 'options: %s\n' "\$*" >"\$1/synth-sequence.yaml"
TOOL
  chmod +x "$tool"
}
run() { cmake -DNAME=t -DTOOL="$tool" -DOUT="$work/$1" -DOPTIONS="$2" -P "$script" >/dev/null; }
runs() { [ -f "$work/runs" ] && wc -l <"$work/runs" || echo 0; }
fail() { echo "FAILED: $*" >&2; exit 1; }

write_tool v1
run a "--seconds|3"
[ "$(runs)" = 1 ] || fail "first tree: generator runs $(runs), not 1"
[ -f "$work/a/complete.stamp" ] || fail "first tree has no stamp"
run b "--seconds|3"
[ "$(runs)" = 1 ] || fail "second tree ran the generator again"
diff -r "$work/a" "$work/b" || fail "the copied sequence differs from the generated one"
run c "--seconds|4"
[ "$(runs)" = 2 ] || fail "other options did not generate"
write_tool v2
run d "--seconds|3"
[ "$(runs)" = 3 ] || fail "another generator did not generate"
grep -q "^v2 " "$work/d/mav0/cam0/frame.txt" || fail "the new generator's output was not used"
for entry in "$WQ_SYNTH_CACHE"/*/; do rm -rf "$entry/data"; done
run e "--seconds|4"
[ "$(runs)" = 4 ] || fail "an entry without data was not regenerated"
[ -f "$work/e/complete.stamp" ] && [ -f "$work/e/mav0/cam0/frame.txt" ] || fail "fallback tree incomplete"
run f "--seconds|4"
[ "$(runs)" = 4 ] || fail "the regenerated entry did not replace the broken one"
if ls -d "$WQ_SYNTH_CACHE"/*.partial-* >/dev/null 2>&1; then fail "a partial entry was left"; fi
echo "synth cache: ok"
