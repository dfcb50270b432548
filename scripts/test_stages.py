"""Runs the stages of `make test` one after the other, each under a heading,
and ends with one summary: per stage the tests passed out of those run and
the time taken, the failing tests named. Stops at the first stage that fails
and exits with its status.

usage: test_stages.py --make COMMAND STAGE[=JUNIT[,JUNIT...]]...

COMMAND runs one stage (`make --no-print-directory`, the stage's name added).
The JUnit files are where the stage's CTest runs write their results; a
stage without them only builds. They are removed before the stage runs, so a
summary never counts an earlier run's results.
"""

import argparse
import os
import shlex
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

class Stage:
    def __init__(self, text):
        name, _, files = text.partition("=")
        self.name = name
        self.junit_files = [path for path in files.split(",") if path]
        self.status = None  # exit status once run
        self.seconds = 0.0
        self.run = 0
        self.passed = 0
        self.skipped = 0
        self.failed = []
        self.results_found = False

    def read_results(self):
        for path in self.junit_files:
            if not os.path.exists(path):
                continue
            self.results_found = True
            for case in ElementTree.parse(path).getroot().iter("testcase"):
                self.count(case)

    def count(self, case):
        status = case.get("status")
        skipped = case.find("skipped")
        # CTest writes a test it could not start as "notrun" too: only the
        # test's own request to be skipped counts as a skip.
        asked = skipped is not None and skipped.get("message", "").startswith("SKIP_")
        if status == "disabled" or (status == "notrun" and asked):
            self.skipped += 1
            return
        self.run += 1
        if status == "run":
            self.passed += 1
        else:
            self.failed.append(case.get("name", "?"))

    def verdict(self):
        if self.status is None:
            return "not run"
        if self.status == 0 and not self.failed:
            return "passed"
        return "FAILED"

    def tests(self):
        if self.status is None:
            return ""
        if not self.junit_files:
            return "build only"
        if not self.results_found:
            return "no tests ran"
        text = "%d/%d passed" % (self.passed, self.run)
        if self.skipped:
            text += ", %d skipped" % self.skipped
        return text


def duration(seconds):
    minutes, seconds = divmod(int(round(seconds)), 60)
    return "%dm%02ds" % (minutes, seconds)


def run_stage(make, stage, number, count):
    print("==== make test: stage %d of %d: %s ====" % (number, count, stage.name), flush=True)
    for path in stage.junit_files:
        if os.path.exists(path):
            os.remove(path)
    start = time.monotonic()
    stage.status = subprocess.call(make + [stage.name])
    stage.seconds = time.monotonic() - start
    stage.read_results()


def print_summary(stages):
    width = max(len(stage.name) for stage in stages)
    print("==== make test: summary ====")
    for stage in stages:
        time_taken = duration(stage.seconds) if stage.status is not None else ""
        print("%-*s  %-7s  %-26s %s" % (width, stage.name, stage.verdict(), stage.tests(),
                                         time_taken))
        if stage.failed:
            print("%*s  failed: %s" % (width, "", " ".join(stage.failed)))
        elif stage.status not in (None, 0):
            print("%*s  failed with exit status %d (see the output above)"
                  % (width, "", stage.status))
    failed = [stage for stage in stages if stage.verdict() == "FAILED"]
    print("make test: %s" % ("FAILED in " + failed[0].name if failed else "all stages passed"),
          flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--make", required=True, help="the command that runs one stage")
    parser.add_argument("stages", nargs="+", metavar="STAGE[=JUNIT[,JUNIT...]]")
    arguments = parser.parse_args(argv)
    make = shlex.split(arguments.make)
    stages = [Stage(text) for text in arguments.stages]
    status = 0
    for number, stage in enumerate(stages, start=1):
        run_stage(make, stage, number, len(stages))
        if stage.verdict() == "FAILED":
            status = stage.status or 1
            break
    print_summary(stages)
    return status


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
