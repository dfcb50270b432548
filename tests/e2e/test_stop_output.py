"""What the stop writes: every answer posted before the output channel
stops, within a bound when the client does not read; and a client whose
standard output or standard error has gone away stops nothing but what it
can no longer take."""

import fcntl
import os
import signal
import termios
import time

import pytest

from process_driver import ProcessDriver
from rig import wait_until

KEY = "ORVIK-T54XAB1234567"
STOP_BOUND = 60.0
WRITE_BOUND = 5.0                  # what the stop gives a client that reads nothing


def logged(lines):
    return [line.split("\t")[-1] for line in lines]


def test_answers_posted_before_the_stop_are_written(printer):
    process = printer.start_process()
    process.send("0,DiscoverPrinter")
    process.wait_event("EndDiscoverPrinter", timeout=120)
    # answers that fill the pipe: the writer waits for room, and the answers
    # after them wait in its queue
    process.pause_output()
    for request in range(1, 1001):
        process.send("%d,Test,x" % request)
    printer.fault(0, "delay", command="vi", ms=3000, times=1)
    before = len(printer.log().entries)
    process.send("1001,GetFirmVersion,%s" % KEY)

    def after_command(event):
        entries = printer.log().entries[before:]
        commands = [i for i, entry in enumerate(entries) if entry.get("cmd") == "vi"]
        return commands and any(entry["ev"] == event for entry in entries[commands[0]:])

    assert wait_until(lambda: after_command("command"), timeout=60)
    stopped = time.monotonic()
    os.kill(process.pid, signal.SIGTERM)
    # the printer has answered and is closed: the stop steps run
    assert wait_until(lambda: after_command("close"), timeout=30)
    # a client that reads a second late
    time.sleep(1.0)
    process.resume_output()
    assert process.wait_exit(STOP_BOUND) == 0
    answers = [message["ID"] for message in process.messages() if "ID" in message]
    print("answers at the stop: %d answers written, stop took %.2f s"
          % (len(answers), time.monotonic() - stopped))
    assert answers == list(range(1001 + 1))
    assert process.wait_answer(1001, timeout=0)["returnCode"] == 0


def unread_bytes(descriptor):
    return fcntl.ioctl(descriptor, termios.FIONREAD, b"\0\0\0\0")


def test_a_client_that_does_not_read_holds_the_stop_for_the_bound_only(tmp_path):
    reader, writer = os.pipe()
    log = open(tmp_path / "log", "wb")
    process = ProcessDriver(output=writer, log=log)
    os.close(writer)
    try:
        for request in range(3000):
            process.send("%d,Test,x" % request)
        # the answers fill the pipe, and the writer waits for room
        full = wait_until(lambda: int.from_bytes(unread_bytes(reader), "little") >= 60000,
                          timeout=30)
        assert full
        stopped = time.monotonic()
        os.kill(process.pid, signal.SIGTERM)
        assert process.wait_exit(STOP_BOUND) == 0
        took = time.monotonic() - stopped
        written = b""
        os.set_blocking(reader, False)
        while True:
            try:
                chunk = os.read(reader, 1 << 16)
            except BlockingIOError:
                break
            if not chunk:
                break
            written += chunk
        lines = logged((tmp_path / "log").read_text().splitlines())
        print("3000 unread Tests: stop took %.2f s, %d lines written, log %r"
              % (took, written.count(b"\n"), lines[-3:]))
        assert took < WRITE_BOUND + 5.0
        # what the client did not take is dropped, and counted
        assert [line for line in lines if line.endswith("values not written")]
        assert lines[-1] == "PrinterProcess end: 0"
    finally:
        os.close(reader)
        log.close()
        process.stop()


@pytest.mark.parametrize("stream", ["output", "log"])
def test_a_reader_that_has_gone_is_no_end_to_the_process(stream):
    reader, writer = os.pipe()
    os.close(reader)
    process = ProcessDriver(**{stream: writer})
    os.close(writer)
    try:
        started = time.monotonic()
        process.send("1,Test,x")
        if stream == "log":
            # answers go on; the log lines are dropped
            assert process.wait_answer(1)["returnCode"] == 0
            process.close_input()
        # without its output, the process stops as at the end of input
        assert process.wait_exit(STOP_BOUND) == 0
        print("%s reader gone: ended after %.2f s" % (stream, time.monotonic() - started))
        if stream == "output":
            assert logged(process.log_lines())[-1] == "PrinterProcess end: 0"
    finally:
        process.stop()
