#!/usr/bin/env python3
"""Checks how the test batch driver spreads a program's suites over its shards: every suite lands
on exactly one shard, no shard is left empty (a shard with an empty filter runs nothing and is
reported as failed), and suites that weigh nothing in the last run's times are spread too.
Usage: run_tests_test.py <scripts/run_tests.py>"""
import importlib.util
import sys

spec = importlib.util.spec_from_file_location("run_tests", sys.argv[1])
run_tests = importlib.util.module_from_spec(spec)
spec.loader.exec_module(run_tests)

cases = [
    # (suites as (weight, [case index, ...]), shards)
    ([(0.0, [0]), (0.0, [1]), (0.0, [2]), (0.0, [3])], 4),
    ([(0.0, [0]), (0.0, [1]), (0.0, [2]), (5.0, [3, 4])], 3),
    ([(2.0, [0]), (1.0, [1, 2]), (1.0, [3])], 3),
    ([(0.0, [0, 1, 2])], 4),
]
failed = 0
for suites, n in cases:
    parts, loads = run_tests.spread(suites, n)
    placed = sorted(i for p in parts for i in p)
    expected = sorted(i for _, indices in suites for i in indices)
    if placed != expected or any(not p for p in parts) or len(parts) != min(n, len(suites)) \
            or len(loads) != len(parts):
        print(f"spread({suites}, {n}) gave {parts} {loads}")
        failed += 1
# The heaviest suite goes alone when the others weigh nothing.
parts, _ = run_tests.spread([(0.0, [0]), (0.0, [1]), (9.0, [2])], 2)
if [2] not in parts:
    print(f"the heavy suite shares a shard: {parts}")
    failed += 1
print(f"{len(cases) + 1 - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
