#!/usr/bin/env python3
"""Checks that every test that starts a thread runs in the ThreadSanitizer pass.

Usage: scripts/check_thread_pass.py --build DIR [--build DIR...]

Lists the cases of every GoogleTest program of a plain build (test_<name>, whose CTest names are
<name>.<Suite>.<Test>) with their source file and line, and reads each case's body in its file: a
body that starts a thread itself (std::thread, std::jthread, std::async, pthread_create,
QThread::create, QtConcurrent) must be selected by a line of the thread pass in scripts/test.sh
whose program is one that holds the case: a plain program that lists it, or a program whose
CMake call names the case's file (a sanitizer build's own area, a subset). Threads
that the code under test starts are not seen here: the selections of whole areas in the pass cover
those. Prints each case that is left out and exits 1 when there is one.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
THREAD_START = re.compile(r"\bstd::(j?thread|async)\b|\bpthread_create\b|\bQThread::create\b|\bQtConcurrent::")
# std::thread names used only as a type or a query are not starts.
NOT_A_START = re.compile(r"std::thread::(id|hardware_concurrency)\b|std::thread\s*::\s*native_handle_type|"
                         r"std::this_thread")


def thread_pass():
    """(regex, program) of the tsan_tests array of scripts/test.sh."""
    text = open(os.path.join(ROOT, "scripts", "test.sh"), encoding="utf-8").read()
    block = re.search(r"^tsan_tests=\($(.*?)^\)$", text, re.M | re.S)
    if not block:
        sys.exit("check_thread_pass: no tsan_tests=( ... ) in scripts/test.sh")
    entries = []
    for line in block.group(1).splitlines():
        m = re.match(r"\s*'([^']*)'\s+(\S+)\s*$", line)
        if m:
            entries.append((re.compile(m.group(1)), m.group(2)))
    return entries


def programs_of_files():
    """{absolute source file: {program, ...}} of the programs whose CMake call names the file in
    its SOURCES: the areas (wq_add_test_area, sanitizer builds' own areas among them) and the
    subsets (wq_add_test_subset). Files reached through a variable (a folder's glob) are the plain
    program's, which lists them itself."""
    out = {}
    call = re.compile(r"\b(wq_add_test_area|wq_add_test_subset)\(([^()]*)\)", re.S)
    for folder, _, files in os.walk(os.path.join(ROOT, "tests")):
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
        for kind, arguments in call.findall(text):
            words = arguments.split()
            if kind == "wq_add_test_subset":
                if len(words) < 2:
                    continue
                name, rest = words[1], words[2:]
            else:
                if not words:
                    continue
                name, rest = words[0], words[1:]
            in_sources = False
            for word in rest:
                if re.fullmatch(r"[A-Z_]+", word):
                    in_sources = word == "SOURCES"
                elif in_sources and word.endswith((".cpp", ".cc")) and "$" not in word:
                    path = os.path.normpath(os.path.join(folder, word))
                    out.setdefault(path, set()).add("test_" + name)
    return out


def body_at(lines, line):
    """The text of the definition that starts at 1-based `line`: from its first '{' to the
    matching '}' (braces in strings and comments are rare enough in tests to be ignored)."""
    text = "\n".join(lines[line - 1:])
    start = text.find("{")
    if start < 0:
        return ""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[start:i + 1]
    return text[start:]


def starts_thread(body):
    body = re.sub(r"//[^\n]*", "", body)
    return bool(THREAD_START.search(NOT_A_START.sub("", body)))


def programs(build):
    for folder, _, files in os.walk(os.path.join(build, "tests")):
        for f in sorted(files):
            path = os.path.join(folder, f)
            if f.startswith("test_") and os.access(path, os.X_OK) and os.path.isfile(path) and "." not in f:
                yield path


def cases(program):
    """(suite, name, file, line) of every case the program lists."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "list.json")
        command = [program, "--gtest_list_tests", "--gtest_output=json:" + out]
        # The viewer's programs start a display of their own when listed.
        headless = os.path.join(ROOT, "tests", "viewer", "run_headless.sh")
        if os.path.basename(program).startswith("test_viewer") and os.path.exists(headless):
            command = [headless] + command
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       cwd=os.path.dirname(program), check=False)
        if not os.path.exists(out):
            print(f"check_thread_pass: {os.path.relpath(program)} is no GoogleTest program, skipped")
            return
        listing = json.load(open(out, encoding="utf-8"))
    for suite in listing.get("testsuites", []):
        for case in suite.get("testsuite", []):
            yield suite["name"], case["name"], case.get("file", ""), int(case.get("line", 0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, action="append",
                        help="a build folder with test programs (repeatable: a plain and a memory-pass build)")
    args = parser.parse_args()
    selections = thread_pass()
    named_in = programs_of_files()
    # A case may be built into several programs (an area and its thread programs): it is in the
    # pass when any of them, or a subset of any of them built from its file, is selected.
    holders = {}
    for program in (p for build in args.build for p in programs(os.path.abspath(build))):
        name = os.path.basename(program)
        for suite, case, file, line in cases(program):
            # The file as this checkout has it (a build's units may name it by an absolute path).
            inside = re.search(r"(?:^|/)(tests/.*)$", file)
            if not inside or line <= 0:
                continue
            path = os.path.normpath(os.path.join(ROOT, inside.group(1)))
            if os.path.exists(path):
                holders.setdefault((path, line, suite, case), set()).add(name)
    files = {}
    missing = []
    checked = 0
    for (path, line, suite, case), names in sorted(holders.items()):
        if path not in files:
            files[path] = open(path, encoding="utf-8", errors="replace").read().splitlines()
        if not starts_thread(body_at(files[path], line)):
            continue
        checked += 1
        candidates = set(names) | named_in.get(path, set())
        covered = any(holder == candidate and regex.search(candidate[len("test_"):] + "." + suite + "." + case)
                      for regex, holder in selections for candidate in candidates)
        if not covered:
            shown = ", ".join(sorted(n[len("test_"):] for n in names))
            missing.append(f"{suite}.{case} of {shown} ({os.path.relpath(path, ROOT)}:{line})")
    for entry in missing:
        print(f"not in the thread pass: {entry}")
    print(f"check_thread_pass: {checked} cases start threads, {len(missing)} of them outside the thread pass")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
