"""The stage runner of `make test` (scripts/test_stages.py) over stages of a
small CTest project of its own: headings, the stop at the first failing
stage, and a summary whose counts and failing names come from the stages'
own runs."""

import os
import re
import subprocess
import sys

import pytest

import rig as rig_module

SCRIPT = os.path.join(rig_module.ROOT, "scripts", "test_stages.py")
BOUND = 120

# Labels pick each stage's tests; the two "bad" ones fail once b/fail exists.
PROJECT = """cmake_minimum_required(VERSION 3.16)
project(stages NONE)
enable_testing()
add_test(NAME good.one COMMAND true)
add_test(NAME good.two COMMAND true)
add_test(NAME good.three COMMAND true)
add_test(NAME maybe.bad COMMAND test ! -e ${CMAKE_BINARY_DIR}/fail)
add_test(NAME also.bad COMMAND test ! -e ${CMAKE_BINARY_DIR}/fail)
add_test(NAME skipping COMMAND sh -c "exit 4")
set_tests_properties(good.one good.two PROPERTIES LABELS first)
set_tests_properties(good.three maybe.bad skipping PROPERTIES LABELS second)
set_tests_properties(skipping PROPERTIES SKIP_RETURN_CODE 4)
set_tests_properties(also.bad PROPERTIES LABELS third)
add_test(NAME cannot.start COMMAND ${CMAKE_BINARY_DIR}/no-such-program)
set_tests_properties(cannot.start PROPERTIES LABELS fourth)
"""

# The second stage runs two CTests, as the plain tree's stage does.
MAKEFILE = """first:
\tcd b && ctest -L first --output-junit first.xml
second:
\tcd b && { ctest -L second --output-junit second-a.xml; a=$$?; \\
\t    ctest -L third --output-junit second-b.xml && [ $$a -eq 0 ]; }
broken:
\texit 3
unstartable:
\tcd b && ctest -L fourth --output-junit fourth.xml
last:
\ttouch last-ran
"""


@pytest.fixture
def project(tmp_path):
    (tmp_path / "CMakeLists.txt").write_text(PROJECT)
    (tmp_path / "Makefile").write_text(MAKEFILE)
    subprocess.run(["cmake", "-S", str(tmp_path), "-B", str(tmp_path / "b")], check=True,
                   capture_output=True, timeout=BOUND)
    return tmp_path


def run_stages(project, *stages):
    def junit(names):
        return ",".join(str(project / "b" / name) for name in names)

    given = {"first": "first=" + junit(["first.xml"]),
             "second": "second=" + junit(["second-a.xml", "second-b.xml"]),
             "broken": "broken=" + junit(["first.xml"]),
             "unstartable": "unstartable=" + junit(["fourth.xml"]),
             "last": "last"}
    command = [sys.executable, SCRIPT, "--make", "make --no-print-directory -C %s" % project]
    run = subprocess.run(command + [given[stage] for stage in stages], capture_output=True,
                         text=True, timeout=BOUND)
    lines = run.stdout.splitlines()
    headings = [line for line in lines if line.startswith("==== make test: stage")]
    summary = lines[lines.index("==== make test: summary ===="):]
    return run.returncode, headings, summary


def row(summary, stage):
    rows = [line for line in summary if line.split()[:1] == [stage]]
    assert len(rows) == 1, summary
    return " ".join(rows[0].split())


def test_every_stage_runs_under_its_heading_and_the_summary_counts_its_tests(project):
    status, headings, summary = run_stages(project, "first", "second", "last")
    assert status == 0
    assert headings == ["==== make test: stage %d of 3: %s ====" % (number, stage)
                        for number, stage in enumerate(["first", "second", "last"], start=1)]
    assert re.fullmatch(r"first passed 2/2 passed \d+m\d\ds", row(summary, "first"))
    # a test that asks to be skipped counts apart from those run
    assert re.fullmatch(r"second passed 3/3 passed, 1 skipped \d+m\d\ds", row(summary, "second"))
    assert re.fullmatch(r"last passed build only \d+m\d\ds", row(summary, "last"))
    assert summary[-1] == "make test: all stages passed"
    assert (project / "last-ran").exists()


def test_a_failing_stage_names_its_failing_tests_and_ends_the_run(project):
    (project / "b" / "fail").touch()
    status, headings, summary = run_stages(project, "first", "second", "last")
    assert status != 0
    assert [heading.split()[-2] for heading in headings] == ["first", "second"]
    assert not (project / "last-ran").exists()
    assert re.fullmatch(r"first passed 2/2 passed \d+m\d\ds", row(summary, "first"))
    # both of the stage's CTest runs are counted, and both failures named
    assert re.fullmatch(r"second FAILED 1/3 passed, 1 skipped \d+m\d\ds", row(summary, "second"))
    assert summary[summary.index(next(line for line in summary
                                      if line.startswith("second"))) + 1].split() == [
        "failed:", "maybe.bad", "also.bad"]
    assert row(summary, "last") == "last not run"
    assert summary[-1] == "make test: FAILED in second"


def test_a_stage_that_fails_before_its_tests_counts_no_earlier_results(project):
    # first.xml of a passing run is there when the broken stage starts
    status, _, _ = run_stages(project, "first")
    assert status == 0 and (project / "b" / "first.xml").exists()
    status, headings, summary = run_stages(project, "broken", "last")
    assert status == 2  # make's own status for a failed recipe
    assert len(headings) == 1
    assert row(summary, "broken").startswith("broken FAILED no tests ran ")
    assert "exit status 2" in summary[summary.index(next(line for line in summary
                                                         if line.startswith("broken"))) + 1]
    assert summary[-1] == "make test: FAILED in broken"


def test_a_test_that_cannot_start_fails_its_stage(project):
    status, _, summary = run_stages(project, "unstartable")
    assert status != 0
    assert row(summary, "unstartable").startswith("unstartable FAILED 0/1 passed ")
    assert ["failed:", "cannot.start"] in [line.split() for line in summary]
