"""SIGTERM, SIGINT and SIGHUP stop the process as the end of input does:
the same stop steps, "PrinterProcess end: 0" logged, exit status 0, and a
monitoring session's share in the other application's lock given back.
Standard input stays open throughout, so the read is blocked when the
signal comes. A second stop signal ends the process at once. Threads that
run out end nothing abruptly: the requests that need one fail, and the stop
goes on without its watch for a second signal."""

import os
import random
import signal
import subprocess
import sys
import time

import pytest

from process_driver import ProcessDriver
from rig import LockHolder, description, wait_until

SERIAL = "XAB1234567"              # the default printer on lp0
KEY = "ORVIK-T54XAB1234567"
STOP_BOUND = 60.0                  # the stop waits for a running pass


def logged(process):
    return [line.split("\t")[-1] for line in process.log_lines()]


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["SIGTERM", "SIGINT", "SIGHUP"])
def test_a_stop_signal_ends_the_process_like_the_end_of_input(bare_process, number):
    bare_process.send("7")
    bare_process.wait_answer(7)
    os.kill(bare_process.pid, number)
    assert bare_process.wait_exit(STOP_BOUND) == 0
    assert logged(bare_process) == ["PrinterProcess start", "PrinterProcess end: 0"]


def test_closed_standard_input_ends_the_process_at_once():
    # nothing the process opens may take descriptor 0 and be read as input
    started = time.monotonic()
    finished = subprocess.run(["sh", "-c", 'exec "$0" <&-', os.environ["ORVIK_PRINTER_PROCESS"]],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=STOP_BOUND)
    print("closed standard input: ended after %.2f s" % (time.monotonic() - started))
    assert finished.returncode == 0
    assert [line.split(b"\t")[-1] for line in finished.stderr.splitlines()] == [
        b"PrinterProcess start", b"PrinterProcess end: 0"]
    assert finished.stdout == b""


def test_a_signal_the_parent_ignores_stays_ignored():
    # as under nohup: the hang-up leaves the process serving
    previous = signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:
        process = ProcessDriver()
    finally:
        signal.signal(signal.SIGHUP, previous)
    try:
        # once it answers, it has taken the stop signals it takes
        process.send("8,Test,x")
        assert process.wait_answer(8)["returnCode"] == 0
        os.kill(process.pid, signal.SIGHUP)
        process.send("9,Test,x")
        assert process.wait_answer(9)["returnCode"] == 0
        os.kill(process.pid, signal.SIGTERM)
        assert process.wait_exit(STOP_BOUND) == 0
        assert logged(process)[-1] == "PrinterProcess end: 0"
    finally:
        process.stop()


def start_watching(process):
    """StartPrinter on the default printer, naming its serial number so that
    the first pass takes the count at once; its first status event."""
    process.send("1,StartPrinter,%s,%s" % (KEY, SERIAL))
    assert process.wait_answer(1)["returnCode"] == 0
    return process.wait_event("UpdateStatus", KEY, timeout=60)


def test_sigterm_during_a_session_gives_the_semaphore_count_back(printer):
    if not os.environ.get("ORVIK_LOCK_HOLDER"):
        pytest.fail("lock_holder is not built", pytrace=False)
    holder = LockHolder(SERIAL)
    try:
        first = printer.start_process()
        # the search writes the save file, so the second process knows the
        # printer from its start
        first.send("0,DiscoverPrinter")
        first.wait_event("PrinterDiscovered", KEY, timeout=120)
        first.wait_event("EndDiscoverPrinter", timeout=120)
        # the first pass holds the printer, and its count, for seconds after
        # its first event: the signal comes while the count is taken
        printer.fault(0, "delay", command="vi", ms=4000, times=1)
        printer.fault(0, "delay", command="st", ms=4000, times=1)
        assert start_watching(first)["data"]["attributes"]["monitoring"] is True
        assert holder.semaphore_value() == 0
        os.kill(first.pid, signal.SIGTERM)
        assert first.wait_exit(STOP_BOUND) == 0
        assert logged(first)[-1] == "PrinterProcess end: 0"
        assert holder.semaphore_value() == 1

        # the next process gets its count
        second = printer.start_process()
        assert start_watching(second)["data"]["attributes"]["monitoring"] is True
        second.close_input()
        assert second.wait_exit(STOP_BOUND) == 0
        assert holder.semaphore_value() == 1
    finally:
        holder.stop()


SECOND_SIGNAL_BOUND = 5.0          # from the second signal to the end


def search_printer(process, rig, _):
    # the status reply comes 20 s late
    rig.fault(0, "delay", command="st", ms=20000, times=1)
    process.send("5,SearchPrinter,%s" % KEY)
    return "st"


def service_data_file(process, rig, folder):
    # 20 chunks, each 3 s late
    rig.fault(0, "delay", command="ex:36", ms=3000)
    process.send("5,GetServiceDataFile,%s,%s" % (KEY, folder / "data.bin"))
    return "ex"


END_OF_INPUT = "end of input"


def send_stop(process, stop):
    if stop == END_OF_INPUT:
        process.close_input()
    else:
        os.kill(process.pid, stop)


# Stops one second apart while a request waits for a slow printer, and the
# one that ends the process.
@pytest.mark.parametrize("slow_request,stops,ending", [
    (search_printer, [signal.SIGTERM, signal.SIGTERM, signal.SIGINT], 1),
    (service_data_file, [signal.SIGTERM, signal.SIGTERM, signal.SIGINT], 1),
    # the stop begun by the end of input: its first signal leaves it alone
    (search_printer, [END_OF_INPUT, signal.SIGTERM, signal.SIGINT], 2),
], ids=["SearchPrinter", "GetServiceDataFile", "end of input first"])
def test_a_second_stop_signal_ends_the_process_at_once(rig, tmp_path, slow_request, stops,
                                                       ending):
    rig.attach(0, description(service_data={"size": 20 * 481, "seed": 1}))
    process = rig.start_process()
    process.send("0,DiscoverPrinter")
    process.wait_event("EndDiscoverPrinter", timeout=120)
    before = len(rig.log().commands(0))
    letters = slow_request(process, rig, tmp_path)
    # the printer has the slow command
    assert wait_until(lambda: any(command[0] == letters
                                  for command in rig.log().commands(0)[before:]), timeout=30)
    first = time.monotonic()
    for sent, stop in enumerate(stops):
        last = time.monotonic()
        send_stop(process, stop)
        try:
            status = process.wait_exit(1.0 if sent < ending else SECOND_SIGNAL_BOUND)
            break
        except subprocess.TimeoutExpired:
            status = None
    ended = time.monotonic()
    print("%s, %s: ended %.2f s after the first stop, %.2f s after the last"
          % (slow_request.__name__, getattr(stops[0], "name", stops[0]), ended - first,
             ended - last))
    assert (sent, status) == (ending, -stops[ending])
    assert logged(process)[-1] == "second stop signal %d: ending at once" % stops[ending]


# Threads run out: the limit on a user's processes counts threads, and binds
# only a user other than root, so the process runs as a user of its own (a
# number no account has) that nothing else runs as.
LIMITED_START = """#!/usr/bin/python3
import os, resource
os.setgroups([])
os.setgid({user})
os.setuid({user})
resource.setrlimit(resource.RLIMIT_NPROC, ({threads}, {threads}))
os.execv({executable!r}, [{executable!r}])
"""


def new_user():
    return random.randrange(1 << 30, 1 << 31)


def limited_process(folder, threads, user=None):
    """PrinterProcess as user (a new one by default) with at most threads
    threads of that user at once, its own main thread included."""
    start = folder / ("limited_%d" % threads)
    start.write_text(LIMITED_START.format(user=user or new_user(), threads=threads,
                                          executable=os.environ["ORVIK_PRINTER_PROCESS"]))
    start.chmod(0o755)
    return ProcessDriver(executable=str(start))


def running_as(user):
    """A process of user that holds one of its threads until stopped."""
    def become():
        os.setgroups([])
        os.setgid(user)
        os.setuid(user)
    return subprocess.Popen(["sleep", "600"], preexec_fn=become)


def threads_at_start():
    """The threads of a process that has answered its first request."""
    process = ProcessDriver()
    try:
        process.send("1,Test,x")
        process.wait_answer(1)
        with open("/proc/%d/status" % process.pid) as status:
            return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))
    finally:
        process.stop()


NO_WATCH = "(a second stop signal will not be seen)"


def assert_stop_runs_without_its_watch(process):
    """End of input: every stop step runs, though no thread is left to
    watch for a second signal."""
    process.close_input()
    assert process.wait_exit(STOP_BOUND) == 0
    lines = logged(process)
    assert lines[-1] == "PrinterProcess end: 0"
    assert "error: Resource temporarily unavailable " + NO_WATCH in lines


@pytest.mark.parametrize("threads, missing", [
    (1, "output writer"),   # nor the log's writer: the log is written by each call
    (2, "output writer"),
    (3, "parser"),
])
def test_a_process_that_cannot_start_its_threads_ends_at_once(tmp_path, threads, missing):
    # without an output writer or a parser nothing could be answered
    process = limited_process(tmp_path, threads)
    try:
        assert process.wait_exit(STOP_BOUND) == 1
        lines = logged(process)
        assert lines[-1] == "PrinterProcess end: 1"
        assert "error: Resource temporarily unavailable (no %s)" % missing in lines, lines
        assert process.raw_lines() == []
    finally:
        process.stop()


def test_without_a_worker_requests_fail_until_one_starts(tmp_path):
    # the start's threads but the worker's, another thread of the user
    # holding the last one
    user = new_user()
    holder = running_as(user)
    process = limited_process(tmp_path, threads_at_start(), user)
    try:
        for request_id in (1, 2):
            process.send("%d,Test,x" % request_id)
            assert process.wait_answer(request_id) == {
                "ID": request_id, "methodName": "Test", "returnCode": 153}
        # the start's try and each request's; the log may trail the answers
        no_worker = "error: Resource temporarily unavailable (no request worker)"
        lines = process.wait_log(
            lambda lines: sum(line.endswith("\t" + no_worker) for line in lines) >= 3,
            "three lines without a worker")
        assert sum(line.endswith("\t" + no_worker) for line in lines) == 3
        holder.kill()
        holder.wait()
        process.send("3,Test,x")
        assert process.wait_answer(3)["returnCode"] == 0
        assert_stop_runs_without_its_watch(process)
    finally:
        holder.kill()
        holder.wait()
        process.stop()


def test_threads_that_run_out_fail_requests_and_the_stop_goes_on(tmp_path):
    # four monitoring sessions' threads beside the start's
    process = limited_process(tmp_path, threads_at_start() + 4)
    try:
        for number in range(80):
            process.send("%d,StartPrinter,ORVIK-X%02d,," % (number, number))
        codes = [process.wait_answer(number)["returnCode"] for number in range(80)]
        assert codes.count(0) == 4 and codes.count(153) == 76, codes
        # no search thread: still answered, and its end announced
        process.send("100,DiscoverPrinter")
        assert process.wait_answer(100)["returnCode"] == 0
        process.wait_event("EndDiscoverPrinter", timeout=60)
        process.send("101,GetServiceDataBase64,ORVIK-X00")
        assert process.wait_answer(101)["returnCode"] == 153
        process.send("102,Test,x")
        assert process.wait_answer(102)["returnCode"] == 0
        assert_stop_runs_without_its_watch(process)
    finally:
        process.stop()
