#!/usr/bin/env python3
"""clang-tidy with the checks of .clang-tidy over the project's own sources, as the build
compiles them (BUILD/compile_commands.json, default build/), in parallel.

Left out: what the build generates (moc, resources and the unity files of the test programs,
all under BUILD), so tests/ is checked in its shared helpers only; tests/fuzz is not in that
build at all. Prints every warning and exits 1 if there is one.

A file found clean is not checked again while its preprocessed text, its compile command, the
checks and clang-tidy are the same: BUILD/tidy-clean/ keeps a mark for each (the marks of the
last run only), so that a run after a small change takes seconds rather than the minutes of a
first run.
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys

CLANG_TIDY = "clang-tidy-14"


def preprocess_command(entry):
    """The compile command with its output to standard output, preprocessed only, comments
    kept (a NOLINT is one)."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg == "-c":
            out += ["-E", "-C"]
        else:
            out.append(arg)
    return out


def mark_of(entry, config):
    """What a clean result holds for: the file's text with every header, its command, the
    checks and the version of clang-tidy."""
    pre = subprocess.run(preprocess_command(entry), cwd=entry["directory"],
                         capture_output=True, check=False)
    if pre.returncode != 0:
        return None
    digest = hashlib.sha256(config)
    digest.update(json.dumps(entry, sort_keys=True).encode())
    digest.update(pre.stdout)
    return digest.hexdigest()


def check(entry, build, config, marks):
    """clang-tidy's warnings for one file ("" when it is clean) and its mark."""
    mark = mark_of(entry, config)
    if mark is not None and os.path.exists(os.path.join(marks, mark)):
        return "", mark
    run = subprocess.run([CLANG_TIDY, "-p", build, "--quiet", "--warnings-as-errors=*",
                          entry["file"]], capture_output=True, text=True, check=False)
    if run.returncode != 0:
        return run.stdout + run.stderr, None
    if mark is not None:
        with open(os.path.join(marks, mark), "w", encoding="utf-8"):
            pass
    return "", mark


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    if shutil.which(CLANG_TIDY) is None:
        print(f"tidy: {CLANG_TIDY} is not installed (Debian package {CLANG_TIDY})",
              file=sys.stderr)
        return 2
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as db:
            entries = json.load(db)
    except OSError as error:
        print(f"tidy: {error}; configure with CMAKE_EXPORT_COMPILE_COMMANDS", file=sys.stderr)
        return 2
    version = subprocess.run([CLANG_TIDY, "--version"], capture_output=True, check=True)
    with open(os.path.join(root, ".clang-tidy"), "rb") as checks:
        config = checks.read() + version.stdout
    marks = os.path.join(build, "tidy-clean")
    os.makedirs(marks, exist_ok=True)
    own = {}
    for entry in entries:
        path = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(root + os.sep) and not path.startswith(build + os.sep):
            own.setdefault(path, entry)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda entry: check(entry, build, config, marks),
                                [own[path] for path in sorted(own)]))
    kept = {mark for _, mark in results if mark is not None}
    for name in os.listdir(marks):
        if name not in kept:
            os.remove(os.path.join(marks, name))
    faulty = [warnings for warnings, _ in results if warnings]
    for warnings in faulty:
        sys.stdout.write(warnings)
    print(f"tidy: {len(own)} files, {len(faulty)} with warnings")
    return 1 if faulty else 0


if __name__ == "__main__":
    sys.exit(main())
