#!/usr/bin/env python3
"""Runs the tests of one build folder in batches.

CTest starts one process per GoogleTest case, and a test program's start-up (dynamic loading,
static tables, the sanitizers' own set-up) often costs more than the case itself. This driver
reads the build's CTest list, keeps the tests whose names match the given regular expressions, and
runs each GoogleTest program once per shard with an exact --gtest_filter of its selected cases
(through the launcher CTest names before the program, such as the viewer's headless display; a
program whose cases hold a CTest resource lock runs as one shard);
every other CTest test (corpus replays, compile checks, scripts) runs through ctest on its own.
A test suite's cases stay in one shard: they share its set-up (fixtures, SetUpTestSuite, the
statics its cases read), which a suite split over two processes would make in each. The suites
of a program are spread over its shards by their expected times, and jobs run in parallel, the
longest expected first, so that no long job starts when the other slots are about to go idle.
Expected times are per test: GoogleTest's own time of each case and the wall time of a single
CTest test, from the previous run of the same build folder (test-logs/case-times.json), else from
the reference of the same label (scripts/test-times.json: the tests of at least a tenth of a
second in a CI run on two cores, refreshed with --write-reference), else a small default per case
(a single CTest test counts as long). Each job's output goes to a log file; the log of a
failed job is printed. A regular expression that selects no test is an error, so that a stale
selection cannot silently drop coverage.

Exit status: 0 when every job passed, 1 otherwise.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

GTEST_FILTER = "--gtest_filter="
# Printed lines of a failed job's log, from its end.
FAILED_LOG_LINES = 400
# Expected seconds of a case or single test that no earlier run measured, and of a program's start.
UNKNOWN_CASE_S = 0.05
UNKNOWN_SINGLE_S = 30.0
PROCESS_START_S = 0.2
# The reference keeps the tests of at least this many seconds, rounded to a tenth.
REFERENCE_MIN_S = 0.1
REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test-times.json")
# Lines of one failed job kept for the digest that the CI job prints as its very last lines.
DIGEST_LINES = 24
DIGEST_MARKS = re.compile(r": Failure$|\[  FAILED  \]|^(==\d+==)?ERROR: |^SUMMARY: |WARNING: ThreadSanitizer|"
                          r"runtime error:|Segmentation fault|Aborted|terminate called|Timeout|\*\*\*Failed")


def digest(label, lines):
    """The lines of a failed job's log that say what failed: each GoogleTest failure with the
    three lines after it, the FAILED lines, sanitizer reports' heads and summaries, crashes."""
    keep = []
    follow = 0
    for line in lines:
        if DIGEST_MARKS.search(line):
            keep.append(line)
            follow = 3 if line.rstrip().endswith(": Failure") else 0
        elif follow:
            keep.append(line)
            follow -= 1
    if not keep:
        keep = lines[-8:]
    out = [f"FAIL {label}\n"] + ["  " + l if l.endswith("\n") else "  " + l + "\n" for l in keep[:DIGEST_LINES]]
    if len(keep) > DIGEST_LINES:
        out.append(f"  ... {len(keep) - DIGEST_LINES} more line(s) in the log above\n")
    return out


def load_tests(build_dir):
    out = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out).get("tests", [])


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def gtest_case(test):
    """(command, case name) when the test is one case of a GoogleTest program, else None. The
    command is the program with what runs it (a launcher such as the viewer's headless display
    comes first): everything before the filter argument."""
    cmd = test.get("command") or []
    for k in range(1, len(cmd)):
        if cmd[k].startswith(GTEST_FILTER):
            return tuple(cmd[:k]), cmd[k][len(GTEST_FILTER):]
    return None


def select(tests, regexes):
    """The tests matching any regex, and the regexes that matched nothing."""
    compiled = [(r, re.compile(r)) for r in regexes]
    used = set()
    chosen = []
    for t in tests:
        hit = False
        for r, c in compiled:
            if c.search(t["name"]):
                used.add(r)
                hit = True
        if hit and not properties(t).get("DISABLED", False):
            chosen.append(t)
    return chosen, [r for r, _ in compiled if r not in used]


def suite_of(case):
    """The GoogleTest suite of a case name 'Suite.Test' (with its instantiation prefix and type
    index, as in 'Modes/Suite.Test/0' or 'Suite/1.Test': neither part holds a '.')."""
    return case.split(".", 1)[0]


def spread(suites, n):
    """The suites, (weight, [index, ...]) each, over n shards: the heaviest first onto the lightest
    shard, of equally light ones the one with the fewest suites (suites that took no measurable
    time in the last run weigh 0, and would otherwise all land on the first shard). Returns the
    shards' index lists, ascending, and their weights; a shard left empty is dropped."""
    loads = [0.0] * n
    counts = [0] * n
    parts = [[] for _ in range(n)]
    for weight, indices in sorted(suites, key=lambda s: (-s[0], s[1][0])):
        k = min(range(n), key=lambda i: (loads[i], counts[i], i))
        loads[k] += weight
        counts[k] += 1
        parts[k].extend(indices)
    kept = [k for k in range(n) if parts[k]]
    return [sorted(parts[k]) for k in kept], [loads[k] for k in kept]


def make_jobs(tests, shards, build_dir, log_dir, expected):
    """The jobs of the selected tests; expected(name, default) is a test's expected seconds."""
    programs = {}
    others = []
    for t in tests:
        g = gtest_case(t)
        # A case with an environment of its own cannot share a shard's process.
        if g is None or properties(t).get("ENVIRONMENT"):
            others.append(t)
            continue
        program, case = g
        entry = programs.setdefault(program, {"cases": [], "names": [], "cwd": properties(t).get("WORKING_DIRECTORY"),
                                              "timeouts": [], "locked": False})
        entry["cases"].append(case)
        entry["names"].append(t["name"])
        entry["timeouts"].append(float(properties(t).get("TIMEOUT", 600)))
        entry["locked"] = entry["locked"] or bool(properties(t).get("RESOURCE_LOCK"))
    jobs = []
    for program, entry in programs.items():
        cases = entry["cases"]
        suites = {}
        for i, (case, name) in enumerate(zip(cases, entry["names"])):
            suite = suites.setdefault(suite_of(case), [0.0, []])
            suite[0] += expected(name, UNKNOWN_CASE_S)
            suite[1].append(i)
        # Cases that hold a resource lock (the viewer's display) run one at a time anyway: one
        # process for all of them, instead of shards that would wait on each other in job slots.
        n = 1 if entry["locked"] else max(1, min(shards, len(suites)))
        parts, loads = spread([tuple(s) for s in suites.values()], n)
        n = len(parts)
        name = os.path.basename(program[-1])
        for i, (part, load) in enumerate(zip(parts, loads)):
            label = name if n == 1 else f"{name} [{i + 1}/{n}]"
            log = os.path.join(log_dir, f"{name}.{i + 1}.log")
            # The filter lists exact case names; a ':' inside a name cannot occur in GoogleTest.
            cmd = [*program, GTEST_FILTER + ":".join(cases[k] for k in part), "--gtest_also_run_disabled_tests"]
            # The CTest time-outs of the shard's cases, summed, bound it, but a hung case costs at
            # most 15 minutes of the job.
            jobs.append({"label": label, "cmd": cmd, "cwd": entry["cwd"], "log": log,
                         "cases": len(part), "timeout": min(sum(entry["timeouts"][k] for k in part), 900.0),
                         "names": {cases[k]: entry["names"][k] for k in part},
                         "weight": PROCESS_START_S + load})
    for t in others:
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", t["name"])
        cmd = ["ctest", "--test-dir", build_dir, "--output-on-failure", "-R", "^" + re.escape(t["name"]) + "$"]
        jobs.append({"label": t["name"], "cmd": cmd, "cwd": None, "log": os.path.join(log_dir, safe + ".log"),
                     "cases": 1, "timeout": 3600.0, "name": t["name"],
                     "weight": expected(t["name"], UNKNOWN_SINGLE_S)})
    # Longest first (equal weights in the order the tests came).
    jobs.sort(key=lambda j: -j["weight"])
    return jobs


CASE_TIME = re.compile(r"^\[\s+(?:OK|FAILED|SKIPPED)\s+\] (\S+) \((\d+) ms\)$", re.M)


def measured_times(job, secs):
    """{CTest name: seconds} that a finished job measured: GoogleTest's time of each case of a
    shard, the wall time of a single test."""
    if "name" in job:
        return {job["name"]: round(secs, 2)}
    try:
        with open(job["log"], errors="replace") as f:
            text = f.read()
    except OSError:
        return {}
    out = {}
    for case, ms in CASE_TIME.findall(text):
        if case in job["names"]:
            out[job["names"][case]] = int(ms) / 1000.0
    return out


def read_json(path):
    """The object a JSON file holds; {} when it is missing, unreadable or not an object."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    return data if isinstance(data, dict) else {}


def run_job(job):
    start = time.monotonic()
    with open(job["log"], "w") as log:
        log.write("$ " + " ".join(job["cmd"]) + "\n")
        log.flush()
        try:
            rc = subprocess.run(job["cmd"], cwd=job["cwd"], stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=job["timeout"]).returncode
        except subprocess.TimeoutExpired:
            log.write(f"\n*** time-out after {job['timeout']:.0f} s\n")
            rc = -1
        except OSError as e:
            log.write(f"\n*** cannot run: {e}\n")
            rc = -1
    return rc, time.monotonic() - start


def gtest_counts(log_path):
    """(cases run or None, cases skipped) as a GoogleTest log reports them, read once."""
    try:
        with open(log_path, errors="replace") as f:
            text = f.read()
    except OSError:
        return None, 0
    ran = re.search(r"^\[==========\] (\d+) tests? from \d+ test suites? ran", text, re.M)
    skipped = re.search(r"^\[  SKIPPED \] (\d+) tests?, listed below:", text, re.M)
    return (int(ran.group(1)) if ran else None), (int(skipped.group(1)) if skipped else 0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the build folder")
    ap.add_argument("--label", default="tests", help="the name printed with the summary")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--shards", type=int, default=0,
                    help="processes per test program (default: the number of jobs)")
    ap.add_argument("--exclude", action="append", default=[], help="a regex of test names to leave out")
    ap.add_argument("--write-reference", action="store_true",
                    help=f"store this run's times of the label's tests of at least {REFERENCE_MIN_S} s in "
                         "scripts/test-times.json (run on two cores, as CI may have no more)")
    ap.add_argument("regex", nargs="+", help="regular expressions over CTest test names")
    args = ap.parse_args()

    tests = load_tests(args.build)
    chosen, unused = select(tests, args.regex)
    if args.exclude:
        ex = [re.compile(r) for r in args.exclude]
        chosen = [t for t in chosen if not any(e.search(t["name"]) for e in ex)]
    log_dir = os.path.join(args.build, "test-logs")
    os.makedirs(log_dir, exist_ok=True)
    times_path = os.path.join(log_dir, "case-times.json")
    timings = read_json(times_path)
    reference = read_json(REFERENCE).get(args.label)
    if not isinstance(reference, dict):
        reference = {}

    def expected(name, default):
        value = timings.get(name, reference.get(name, default))
        return float(value) if isinstance(value, (int, float)) else default

    jobs = make_jobs(chosen, args.shards or args.jobs, args.build, log_dir, expected)

    this_run = {}
    failed = []
    if unused:
        for r in unused:
            print(f"run_tests: the selection '{r}' matches no test in {args.build}")
        failed.append("unmatched selection")
    start = time.monotonic()
    print(f"run_tests: {args.label}: {len(chosen)} tests in {len(jobs)} jobs, {args.jobs} at a time", flush=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(run_job, j): j for j in jobs}
        for fut in concurrent.futures.as_completed(futures):
            job = futures[fut]
            rc, secs = fut.result()
            measured = measured_times(job, secs)
            timings.update(measured)
            this_run.update(measured)
            gtest = job["cmd"][0] != "ctest"
            ran, skipped = gtest_counts(job["log"]) if gtest else (None, 0)
            # A shard that ran fewer cases than it was given, or ended without GoogleTest's summary
            # (a case that ended the process), lost some.
            short = gtest and ran != job["cases"]
            ok = rc == 0 and not short
            if not gtest or ran == job["cases"]:
                detail = f"{job['cases']} case(s)"
            elif ran is None:
                detail = f"no summary of {job['cases']} case(s)"
            else:
                detail = f"{ran} of {job['cases']} case(s) ran"
            if skipped:
                detail += f", {skipped} skipped"
            print(f"{'ok  ' if ok else 'FAIL'} {job['label']:<48} {detail:>22} {secs:8.1f} s", flush=True)
            if not ok:
                failed.append(job["label"])
                with open(job["log"], errors="replace") as f:
                    lines = f.readlines()
                print(f"---- {job['log']} (last {min(len(lines), FAILED_LOG_LINES)} of {len(lines)} lines)")
                sys.stdout.writelines(lines[-FAILED_LOG_LINES:])
                print("----", flush=True)
                digest_path = os.environ.get("WQ_FAILURE_DIGEST")
                if digest_path:
                    with open(digest_path, "a") as f:
                        f.writelines(digest(f"{args.label}: {job['label']}", lines))
    total = time.monotonic() - start
    try:
        with open(times_path, "w") as f:
            json.dump(timings, f, indent=0, sort_keys=True)
    except OSError:
        pass
    if args.write_reference:
        all_labels = read_json(REFERENCE)
        all_labels[args.label] = {k: round(v, 1) for k, v in sorted(this_run.items()) if v >= REFERENCE_MIN_S}
        with open(REFERENCE, "w") as f:
            json.dump(all_labels, f, indent=1, sort_keys=True)
            f.write("\n")
    print(f"run_tests: {args.label}: {len(jobs) - len([f for f in failed if f != 'unmatched selection'])}"
          f"/{len(jobs)} jobs passed in {total:.1f} s")
    if failed:
        print("run_tests: failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
