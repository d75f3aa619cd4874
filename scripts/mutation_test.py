#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The mutation run behind scripts/mutation-test (see there for the options).

Each fault of scripts/mutations.txt names a file, a piece of code text that
must occur exactly once in it, its replacement, the suites that should catch
it and why. Code text, not line numbers, so that the table survives code
being moved: text no longer in the named file is looked for in every source
file, and used when it occurs exactly once there (reported as moved).
"""
import argparse
import filecmp
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "scripts", "mutations.txt")
SOURCE_DIRS = ["bmpdecode", "decoder", "raster", "display", "system", "showcase", "tools"]
SKIPPED_TOP = {".git", "out"}


def parse_table(path):
    """Groups (name -> targets, ctest arguments) and faults (dicts)."""
    groups = {}
    faults = []
    current = None
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                if current is not None and not line.strip():
                    faults.append(current)
                    current = None
                continue
            if line.startswith("group "):
                # group NAME: TARGET... -- CTEST ARGUMENTS...
                name, rest = line[len("group "):].split(":", 1)
                targets, ctest = rest.split(" -- ", 1)
                groups[name.strip()] = (targets.split(), shlex.split(ctest))
                continue
            key, _, value = line.partition(":")
            key = key.strip()
            value = value[1:] if value.startswith(" ") else value
            if key not in ("id", "file", "find", "replace", "suites", "why", "equivalent"):
                sys.exit(f"{path}:{number}: unknown field '{key}'")
            if current is None:
                current = {"line": number}
            current[key] = value
    if current is not None:
        faults.append(current)
    for fault in faults:
        for key in ("id", "file", "find", "replace", "suites", "why"):
            if key not in fault:
                sys.exit(f"{path}:{fault['line']}: fault without '{key}'")
        for suite in fault["suites"].split():
            if suite not in groups:
                sys.exit(f"{path}:{fault['line']}: unknown suite group '{suite}'")
    ids = [fault["id"] for fault in faults]
    duplicates = {i for i in ids if ids.count(i) > 1}
    if duplicates:
        sys.exit(f"{path}: ids used twice: {', '.join(sorted(duplicates))}")
    return groups, faults


def sync_tree(source, target):
    """Copies source into target, touching only files whose content changed
    (so that the build in the copy stays incremental), and removes files the
    source no longer has."""
    for directory, subdirs, files in os.walk(source):
        relative = os.path.relpath(directory, source)
        if relative == ".":
            subdirs[:] = [d for d in subdirs if d not in SKIPPED_TOP and not d.startswith("build")]
        os.makedirs(os.path.join(target, relative), exist_ok=True)
        for name in files:
            origin = os.path.join(directory, name)
            copy = os.path.join(target, relative, name)
            if os.path.islink(origin):
                continue
            if not os.path.exists(copy) or not filecmp.cmp(origin, copy, shallow=False):
                # A fresh time stamp: the source's own may be older than the
                # object built from the copy's previous content.
                shutil.copy(origin, copy)
    for directory, subdirs, files in os.walk(target):
        relative = os.path.relpath(directory, target)
        if relative == ".":
            subdirs[:] = [d for d in subdirs if d not in SKIPPED_TOP and not d.startswith("build")]
        for name in files:
            if not os.path.exists(os.path.join(source, relative, name)):
                os.remove(os.path.join(directory, name))


def source_files(tree):
    for top in SOURCE_DIRS:
        for directory, _, files in os.walk(os.path.join(tree, top)):
            for name in files:
                if name.endswith((".cpp", ".h", ".hpp", ".c")):
                    yield os.path.join(directory, name)


def locate(tree, fault):
    """(path relative to tree, status): status is 'ok', 'moved', 'not-found'
    or 'ambiguous'."""
    text = fault["find"]
    named = os.path.join(tree, fault["file"])
    if os.path.exists(named):
        with open(named, encoding="utf-8") as f:
            count = f.read().count(text)
        if count == 1:
            return fault["file"], "ok"
        if count > 1:
            return fault["file"], "ambiguous"
    hits = []
    for path in source_files(tree):
        with open(path, encoding="utf-8", errors="replace") as f:
            count = f.read().count(text)
        hits.extend([path] * count)
    if len(hits) == 1:
        return os.path.relpath(hits[0], tree), "moved"
    return fault["file"], "not-found" if not hits else "ambiguous"


def run(command, cwd, timeout, log):
    started = time.monotonic()
    with open(log, "w") as out:
        try:
            status = subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
    return status, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(prog="scripts/mutation-test")
    parser.add_argument("--only", help="regex over fault ids and files")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--work", default=os.path.join(ROOT, "build-mutation"))
    options = parser.parse_args()

    groups, faults = parse_table(TABLE)
    if options.only:
        pattern = re.compile(options.only)
        faults = [f for f in faults if pattern.search(f["id"]) or pattern.search(f["file"])]
    if options.list:
        for fault in faults:
            where, status = locate(ROOT, fault)
            print(f"{fault['id']:<28} {status:<10} {where}")
        return 0
    if not faults:
        print("mutation-test: no fault matches", file=sys.stderr)
        return 2

    # The build sits inside the copy as build/ does in the tree, so that
    # ccache (with a base directory) sees the same relative paths and serves
    # the unchanged files from the main build's cache.
    tree = os.path.join(options.work, "src")
    build = os.path.join(tree, "build")
    logs = os.path.join(options.work, "logs")
    os.makedirs(logs, exist_ok=True)
    print(f"mutation-test: copying the tree to {tree}")
    sync_tree(ROOT, tree)
    env_jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    # As scripts/test builds: warnings are errors, so a fault the compiler
    # rejects is reported as such.
    configure = ["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBMP_WERROR=ON",
                 f"-DBMP_SHARED_DIR={os.path.join(os.path.dirname(ROOT), 'shared')}"]
    if shutil.which("ccache"):
        configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    status, _ = run(configure, ROOT, options.timeout, os.path.join(logs, "configure.log"))
    if status != 0:
        print(f"mutation-test: cmake failed, see {logs}/configure.log", file=sys.stderr)
        return 2

    def ctest_arguments(arguments):
        """--suites-of=EXE becomes -R matching every suite the test program
        EXE lists, so that suites added later are run without a table edit."""
        result = []
        for argument in arguments:
            if not argument.startswith("--suites-of="):
                result.append(argument)
                continue
            suites = set()
            for program in argument.split("=", 1)[1].split(","):
                listing = subprocess.run([os.path.join(build, "bin", program), "--gtest_list_tests"],
                                         capture_output=True, text=True).stdout
                suites |= {re.escape(line[:-1]) for line in listing.splitlines()
                           if line and not line.startswith(" ") and line.endswith(".")}
            result += ["-R", "^(" + "|".join(sorted(suites)) + ")\\."]
        return result

    def build_and_test(suites, log_name):
        targets = sorted({t for s in suites for t in groups[s][0]})
        # A first build of the copy may take long on a busy machine.
        status, build_time = run(["cmake", "--build", build, "-j", env_jobs, "--target", *targets], ROOT,
                                 max(options.timeout * 6, 3600), os.path.join(logs, log_name + ".build.log"))
        if status == "timeout":
            return "BUILD-TIMEOUT", build_time, 0.0
        if status != 0:
            return "BUILD-FAILED", build_time, 0.0
        total = 0.0
        for suite in suites:
            # A baseline runs every test; for a fault the first failure settles it.
            stop = [] if log_name.startswith("baseline") else ["--stop-on-failure"]
            ctest = ["ctest", "--test-dir", build, "--no-tests=error", "--timeout", str(options.timeout), *stop,
                     "-j", env_jobs, *ctest_arguments(groups[suite][1])]
            status, took = run(ctest, ROOT, options.timeout * 3, os.path.join(logs, f"{log_name}.{suite}.log"))
            total += took
            if status != 0:
                return "CAUGHT", build_time, total
        return "SURVIVED", build_time, total

    # The tree as it is must build and pass every suite a fault names.
    needed = sorted({s for f in faults for s in f["suites"].split()})
    print(f"mutation-test: the unmutated tree, suites {' '.join(needed)}")
    verdict, build_time, test_time = build_and_test(needed, "baseline-" + "-".join(needed))
    if verdict != "SURVIVED":
        print(f"mutation-test: the unmutated tree does not pass ({verdict}); see {logs}/baseline.*",
              file=sys.stderr)
        return 2
    print(f"mutation-test: baseline built in {build_time:.0f} s, tested in {test_time:.0f} s")

    results = []
    for fault in faults:
        where, found = locate(tree, fault)
        if found in ("not-found", "ambiguous"):
            results.append((fault, where, found.upper(), 0.0, 0.0))
            print(f"  {fault['id']:<28} {found.upper()}", flush=True)
            continue
        path = os.path.join(tree, where)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(fault["find"], fault["replace"], 1))
        try:
            verdict, build_time, test_time = build_and_test(fault["suites"].split(), fault["id"])
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
            # Back to the old time stamp would leave the mutated object in
            # place; a new one rebuilds the file (a ccache hit).
            os.utime(path, None)
        if found == "moved":
            verdict += " (moved)"
        results.append((fault, where, verdict, build_time, test_time))
        print(f"  {fault['id']:<28} {verdict:<18} build {build_time:5.0f} s, tests {test_time:5.0f} s", flush=True)

    print()
    print(f"{'fault':<28} {'result':<20} {'file':<36} why")
    counts = {}
    unexplained = 0
    for fault, where, verdict, _, _ in results:
        key = verdict.split()[0]
        if key == "SURVIVED" and "equivalent" in fault:
            key = "EQUIVALENT"
            verdict = "SURVIVED (equivalent)"
        counts[key] = counts.get(key, 0) + 1
        if key in ("SURVIVED", "NOT-FOUND", "AMBIGUOUS", "BUILD-FAILED", "BUILD-TIMEOUT"):
            unexplained += 1
        print(f"{fault['id']:<28} {verdict:<20} {where:<36} {fault['why']}")
        if key == "EQUIVALENT":
            print(f"{'':<28} {'':<20} {'':<36} equivalent: {fault['equivalent']}")
    caught = counts.get("CAUGHT", 0)
    scored = len(results) - counts.get("EQUIVALENT", 0)
    print()
    print("mutation-test: " + ", ".join(f"{n} {k.lower()}" for k, n in sorted(counts.items())))
    print(f"mutation-test: score {caught} of {scored} faults caught (equivalent ones left out)")
    return 0 if unexplained == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
