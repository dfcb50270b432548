"""The READMEs tried as a new user tries them: their examples run against
the built process, their commands select tests, and what they name exists."""

import glob
import json
import os
import re
import shlex
import subprocess

import pytest

import rig as rig_module
from process_driver import ProcessDriver, decode_line

ROOT = rig_module.ROOT
README = os.path.join(ROOT, "README.md")
SERVICE_README = os.path.join(ROOT, "service", "README.md")
TESTS_README = os.path.join(ROOT, "tests", "README.md")
# How the READMEs name the plain tree; CTest may have built another.
DOCUMENTED_TREE = "build/normal"
DOCUMENTED_PROCESS = DOCUMENTED_TREE + "/service/PrinterProcess"
BOUND = 60.0
# The discovery probe's last command: the default media read.
PROBE_END = ("ex", b"\x01\x00\x00\x006\x11\x01", "control")


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def readmes():
    found = glob.glob(os.path.join(ROOT, "**", "README.md"), recursive=True)
    build = os.path.join(ROOT, "build") + os.sep
    return sorted(path for path in found if not path.startswith(build))


def code_blocks(text):
    """The indented code blocks of a Markdown text, indentation removed."""
    blocks, current, previous_blank = [], [], True
    for line in text.split("\n"):
        if line.startswith("    ") and (current or previous_blank):
            current.append(line[4:])
        elif line.strip() or not current:
            if current:
                blocks.append("\n".join(current).rstrip("\n"))
                current = []
        else:
            current.append("")
        previous_blank = not line.strip()
    if current:
        blocks.append("\n".join(current).rstrip("\n"))
    return blocks


def block_with(path, start):
    blocks = [block for block in code_blocks(read(path)) if block.startswith(start)]
    assert len(blocks) == 1, "%s: one code block beginning %r" % (path, start)
    return blocks[0]


def build_tree():
    return os.path.dirname(os.path.dirname(os.environ["ORVIK_PRINTER_PROCESS"]))


@pytest.fixture
def built():
    if not os.environ.get("ORVIK_PRINTER_PROCESS"):
        pytest.fail("PrinterProcess is not built yet", pytrace=False)


def test_the_first_answer_is_the_documented_line(built, bare_process):
    request, answer = block_with(README, "1,Test,x\n").split("\n")
    decoded = re.search(r"which decodes to `([^`]*)`", read(README)).group(1)
    bare_process.send(request)
    bare_process.wait_answer(1)
    assert bare_process.raw_lines() == [answer.encode("ascii")]
    assert decode_line(answer.encode("ascii")) == json.loads(decoded)


def test_the_script_example_prints_every_answer_and_ends(built):
    script = block_with(README, "coproc")
    assert DOCUMENTED_PROCESS in script
    script = script.replace(DOCUMENTED_PROCESS, shlex.quote(os.environ["ORVIK_PRINTER_PROCESS"]))
    run = subprocess.run(["bash", "-c", script], capture_output=True, timeout=BOUND)
    assert run.returncode == 0, run.stderr
    answers = [decode_line(line) for line in run.stdout.splitlines()]
    requests = re.search(r"printf '([^']*)'", script).group(1).split("\\n")[:-1]
    assert [answer["ID"] for answer in answers] == [int(line.split(",")[0]) for line in requests]
    assert all(answer["returnCode"] == 0 for answer in answers)
    assert b"PrinterProcess end: 0" in run.stderr


def test_the_model_database_is_looked_for_at_every_lookup_while_it_is_missing(built):
    def missing():
        return len([line for line in process.log_lines() if line.endswith("file open error.")])

    rig_module.install_model_database(False)
    process = ProcessDriver()
    try:
        for request_id, key in [(1, "x"), (2, "y")]:
            process.send("%d,Test,%s" % (request_id, key))
            process.wait_answer(request_id)
        # the log has its own pipe and reader: it may trail the answers
        rig_module.wait_until(lambda: missing() >= 2)
        assert missing() == 2
        rig_module.install_model_database(True)
        process.send("3,Test,z")
        process.wait_answer(3)
        process.close_input()
        assert process.wait_exit(BOUND) == 0
        assert missing() == 2
    finally:
        process.stop()
        rig_module.install_model_database(False)


def test_a_stop_during_a_search_waits_for_it(built, printer):
    process = printer.start_process()
    process.send("0,DiscoverPrinter")
    assert process.wait_answer(0)["returnCode"] == 0
    process.close_input()
    assert process.wait_exit(BOUND) == 0
    # the probe's last step, seconds into the search, reached the printer
    assert PROBE_END in printer.log().commands(0)
    # and the search's end, posted during the stop, was still written
    ended = [message for message in process.messages()
             if message.get("eventName") == "EndDiscoverPrinter"]
    assert len(ended) == 1


def documented_methods():
    """Method: how many arguments it needs, from the table of the service
    README; an argument in brackets may be left out."""
    rows = re.findall(r"^\| `(\w+)` \| ([^|]*) \|", read(SERVICE_README), re.MULTILINE)
    assert rows, "the service README lists the methods"
    needed = {}
    for method, arguments in rows:
        names = [name.strip() for name in arguments.split(",") if name.strip() != "none"]
        needed[method] = len([name for name in names if not name.startswith("[")])
    return needed


def test_the_methods_table_lists_every_method_of_the_command_table():
    source = read(os.path.join(ROOT, "service", "command_table.cpp"))
    table = set(re.findall(r'\("(\w+)", PrinterProcess::', source))
    assert set(documented_methods()) == table


def test_each_documented_method_takes_the_documented_arguments(built, bare_process):
    # A field short of the printer key and the arguments the README gives
    # is refused as too few, which is logged as an unknown method is not;
    # with them all the request reaches the printer (none answers here).
    methods = sorted(method for method in documented_methods() if method != "DiscoverPrinter")
    for request_id, method in enumerate(methods, start=1):
        fields = ["KEY"] + ["1"] * documented_methods()[method]
        bare_process.send(",".join([str(request_id), method] + fields[:-1]))
        answer = bare_process.wait_answer(request_id)
        assert (answer["methodName"], answer["returnCode"]) == (method, 5)
        bare_process.send(",".join([str(100 + request_id), method] + fields))
        answer = bare_process.wait_answer(100 + request_id, timeout=BOUND)
        assert (answer["methodName"], answer["returnCode"] != 5) == (method, True)
    bare_process.close_input()
    assert bare_process.wait_exit(BOUND) == 0
    too_few = [line for line in bare_process.log_lines() if "#0x05" in line]
    assert len(too_few) == len(methods)


def ctest_commands():
    """Every ctest command the READMEs give, with the README it is in."""
    pattern = re.compile(r"^\s*(ctest(?: +(?:'[^']*'|[^\s#'][^\s']*))+)", re.MULTILINE)
    for path in readmes():
        for block in code_blocks(read(path)):
            for command in pattern.findall(block):
                yield path, command
        for inline in re.findall(r"`(ctest [^`]*)`", read(path)):
            yield path, inline


def test_every_documented_ctest_command_selects_tests(built):
    commands = list(ctest_commands())
    assert any("-L e2e" in command for _, command in commands)
    for path, command in commands:
        listing = subprocess.run(shlex.split(command) + ["-N"], cwd=build_tree(),
                                 capture_output=True, text=True, timeout=BOUND)
        assert listing.returncode == 0, (path, command, listing.stderr)
        count = re.search(r"Total Tests: (\d+)", listing.stdout)
        assert count and int(count.group(1)) > 0, (path, command, listing.stdout)


def run_documented_pytest(tree, replaced=(), timeout=BOUND):
    """Runs the tests README's pytest command for the tree it names, on the
    tree CTest built, with the other replacements given."""
    command = block_with(TESTS_README, "B=$PWD/" + tree)
    for old, new in ((("B=$PWD/" + tree), "B=" + shlex.quote(build_tree())),) + replaced:
        assert old in command
        command = command.replace(old, new)
    run = subprocess.run(["sh", "-c", command], cwd=ROOT, capture_output=True, text=True,
                         timeout=timeout)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 passed" in run.stdout


def test_the_single_pytest_case_runs_as_documented(built):
    run_documented_pytest(DOCUMENTED_TREE)


def test_the_long_soak_runs_as_documented(built):
    # a second of requests: the command, not the soak, is under test here
    run_documented_pytest("build/tsan", (("ORVIK_SOAK_SECONDS=3600", "ORVIK_SOAK_SECONDS=1"),),
                          timeout=5 * BOUND)


def test_readmes_name_tests_as_ctest_does(built):
    """A test executable's name selects nothing in ctest -R: READMEs give
    the suite names CTest lists."""
    executables = set()
    for folder, _, files in os.walk(build_tree()):
        executables.update(name for name in files if name.endswith("_test")
                           and os.access(os.path.join(folder, name), os.X_OK))
    named = {(os.path.relpath(path, ROOT), token) for path in readmes()
             for token in re.findall(r"`([\w/.]+)`", read(path))
             if os.path.basename(token) in executables}
    assert not named


def test_folders_the_readmes_name_exist():
    """A folder named as `name/` is one beside the README or from the root."""
    missing = []
    for path in readmes():
        here = os.path.dirname(path)
        for folder in re.findall(r"`([\w.-]+(?:/[\w.-]+)*/)`", read(path)):
            if folder.startswith("build/"):
                continue
            if not (os.path.isdir(os.path.join(here, folder))
                    or os.path.isdir(os.path.join(ROOT, folder))):
                missing.append((os.path.relpath(path, ROOT), folder))
    assert not missing
