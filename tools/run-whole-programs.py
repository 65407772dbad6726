#!/usr/bin/env python3
"""Runs every test program that ctest runs in parts (NAME_KofN, tests/CMakeLists.txt) whole: all
of its rows, shuffled (tests/run-test-part.sh 1 1), in one process, as NAME_whole, in its own
home as its parts run, with their environment and their time limits added up. For
tools/ctest-under-load.sh -w, which loads the machine and sums up.

    run-whole-programs.py CTEST_JSON WHOLE_JSON RUNS [CTEST_ARGUMENT...]

CTEST_JSON: what `ctest --show-only=json-v1` said of the tests (already filtered by -R);
WHOLE_JSON: where the whole programs and their limits are written (in the same form); RUNS: each
program runs up to RUNS times, stopping at its first failure. Of the ctest arguments, -j P or
--parallel P says how many run side by side (1). Each run writes a line as ctest does
("Test #N: NAME ......   Passed   12.34 sec"), and a failure's output below it.
"""
import json
import os
import re
import subprocess
import sys
import threading
import time


def whole_programs(ctest_json):
    programs = []
    for test in json.load(open(ctest_json)).get("tests", []):
        command = test.get("command", [])
        m = re.match(r"^(.*)_1of(\d+)$", test["name"])
        if not m or len(command) < 7 or not command[2].endswith("run-test-part.sh"):
            continue
        base, parts = m.group(1), int(m.group(2))
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        home = os.path.join(os.path.dirname(command[1]), base + "_whole")
        programs.append({
            "name": base + "_whole",
            "command": [command[0], home, command[2], "1", "1", home, command[6]],
            "properties": [
                {"name": "TIMEOUT", "value": float(properties.get("TIMEOUT", 1500)) * parts},
                {"name": "ENVIRONMENT", "value": properties.get("ENVIRONMENT", [])},
            ],
        })
    return programs


def parallel_of(arguments):
    parallel = 1
    for i, argument in enumerate(arguments):
        if argument in ("-j", "--parallel") and i + 1 < len(arguments):
            parallel = int(arguments[i + 1])
        elif argument.startswith("-j") and argument[2:].isdigit():
            parallel = int(argument[2:])
        elif argument.startswith("--parallel="):
            parallel = int(argument.split("=", 1)[1])
    return max(1, parallel)


def main():
    ctest_json, whole_json, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    programs = whole_programs(ctest_json)
    with open(whole_json, "w") as out:
        json.dump({"tests": programs}, out)
    if not programs:
        print("run-whole-programs.py: no program runs in parts among the tests chosen", flush=True)
        return 1
    lock = threading.Lock()
    queue = list(enumerate(programs, 1))
    failed = []

    def work():
        while True:
            with lock:
                if not queue:
                    return
                number, program = queue.pop(0)
            properties = {p["name"]: p["value"] for p in program["properties"]}
            environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            for item in properties["ENVIRONMENT"]:
                name, _, value = item.partition("=")
                environment[name] = value
            # No ctest run's seed: each run draws its own (or takes TARSIL_TEST_SEED).
            environment.pop("TARSIL_TEST_SEED_FOLDER", None)
            for _ in range(runs):
                started = time.monotonic()
                try:
                    done = subprocess.run(program["command"], env=environment, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, timeout=properties["TIMEOUT"])
                    verdict = "   Passed" if done.returncode == 0 else "***Failed"
                    output = done.stdout
                except subprocess.TimeoutExpired as expired:
                    verdict, output = "***Timeout", expired.stdout or b""
                seconds = time.monotonic() - started
                with lock:
                    print(f"Test #{number}: {program['name']} ......{verdict} {seconds:8.2f} sec", flush=True)
                    if verdict != "   Passed":
                        print(output.decode(errors="replace"), flush=True)
                        failed.append(program["name"])
                if verdict != "   Passed":
                    break

    threads = [threading.Thread(target=work) for _ in range(parallel_of(sys.argv[4:]))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
