"""What the stop writes: every answer posted before the output channel
stops, within a bound when the client does not read; and a client whose
standard output or standard error has gone away stops nothing but what it
can no longer take. A log or a terminal that nobody reads holds no answer
and no stop, and a second stop signal still ends the process at once."""

import fcntl
import os
import pty
import select
import signal
import subprocess
import termios
import threading
import time
import tty

import pytest

from process_driver import ProcessDriver, read_available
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
        written = read_available(reader)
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


# A letter for an ID: the Test request is answered with 153 and logs a line.
LOGGING_REQUEST = "x%d,Test,y"
SECOND_SIGNAL_BOUND = 2.0          # from the second signal to the end
LOG_MESSAGES = {"PrinterProcess start", "PrinterProcess end: 0", "unknown error occurred.",
                "file open error."}


def still_running(process, seconds):
    """Whether the process still runs after seconds: time that must pass to
    show that it waits."""
    try:
        process.wait_exit(seconds)
    except subprocess.TimeoutExpired:
        return True
    return False


def stop_by_signals(process, signals):
    """Sends one stop signal, or two a second apart; the exit status and the
    seconds from the first signal and from the last to the end."""
    first = time.monotonic()
    os.kill(process.pid, signal.SIGTERM)
    if signals == 2:
        # the end waits for the reader that does not read
        assert still_running(process, 1.0)
        last = time.monotonic()
        os.kill(process.pid, signal.SIGTERM)
        status = process.wait_exit(SECOND_SIGNAL_BOUND)
    else:
        last = first
        status = process.wait_exit(STOP_BOUND)
    ended = time.monotonic()
    return status, ended - first, ended - last


def check_stop(signals, status, took, since_last):
    if signals == 2:
        assert status == -signal.SIGTERM
        assert since_last < SECOND_SIGNAL_BOUND
    else:
        assert status == 0
        assert took < WRITE_BOUND + 3.0


def unread_pipe_size(reader):
    return int.from_bytes(unread_bytes(reader), "little")


def settled(descriptor, quiet=0.3):
    """Whether what the descriptor holds unread stays the same for quiet
    seconds: time that must pass to show that nothing more comes."""
    before = unread_pipe_size(descriptor)
    time.sleep(quiet)
    return before > 0 and unread_pipe_size(descriptor) == before


def log_line_is_whole(line):
    fields = line.split("\t")
    return (len(fields) == 4 and fields[0].isdigit() and fields[2].rpartition(":")[2].isdigit()
            and (fields[3] in LOG_MESSAGES or
                 (fields[3].startswith("log: ") and fields[3].endswith(" lines dropped"))))


@pytest.mark.parametrize("signals", [1, 2], ids=["one stop signal", "a second stop signal"])
def test_a_log_nobody_reads_holds_no_answer_and_no_stop(signals):
    reader, writer = os.pipe()
    process = ProcessDriver(log=writer)
    os.close(writer)
    try:
        # a log line each: far more than the pipe holds
        for request in range(3000):
            process.send(LOGGING_REQUEST % request)
        assert wait_until(lambda: unread_pipe_size(reader) >= 60000, timeout=30)
        process.wait_answer("x2999", timeout=30)
        # a request that logs nothing, and one that logs
        process.send("1,Test,x")
        process.send(LOGGING_REQUEST % 3000)
        assert process.wait_answer(1, timeout=10)["returnCode"] == 0
        assert process.wait_answer("x3000", timeout=10)["returnCode"] == 153
        status, took, since_last = stop_by_signals(process, signals)
        lines = read_available(reader).decode("utf-8", "replace").splitlines()
        print("log not read, %d stop signal(s): stop took %.2f s (%.2f s after the last), "
              "%d answers written, %d log lines written, the last %r"
              % (signals, took, since_last, len(process.messages()), len(lines), lines[-1:]))
        check_stop(signals, status, took, since_last)
        assert len(process.messages()) == 3002
        assert all(log_line_is_whole(line) for line in lines)
    finally:
        os.close(reader)
        process.stop()


def test_output_and_log_on_one_pipe_nobody_reads_hold_the_stop_for_the_bound_only():
    reader, writer = os.pipe()
    # as "2>&1": both streams on one pipe
    process = ProcessDriver(output=writer, log=writer)
    os.close(writer)
    try:
        for request in range(3000):
            process.send("%d,Test,x" % request)
            process.send(LOGGING_REQUEST % request)
        assert wait_until(lambda: unread_pipe_size(reader) >= 60000, timeout=30)
        status, took, _ = stop_by_signals(process, 1)
        written = read_available(reader).splitlines()
        answers = [line for line in written if line.startswith(b"%7b%22ID%22")]
        print("2>&1 not read: stop took %.2f s, %d answers and %d other lines written"
              % (took, len(answers), len(written) - len(answers)))
        check_stop(1, status, took, took)
    finally:
        os.close(reader)
        process.stop()


# A terminal as the client's standard output (and standard error, as with
# "make run"): its reader reads the first answer, then nothing more, while
# the terminal still has room.
# Answers of about 4 KB in raw mode; with the usual line settings, answers of
# about 100 bytes are enough to leave a write waiting.
@pytest.mark.parametrize("raw,key_length,log_too,signals", [
    (True, 4000, False, 1),
    (False, 40, False, 1),
    (False, 40, True, 1),
    (False, 40, True, 2),
], ids=["raw", "line settings", "output and log", "output and log, a second signal"])
def test_a_terminal_that_stops_being_read_holds_the_stop_for_the_bound_only(raw, key_length,
                                                                              log_too, signals):
    master, terminal = pty.openpty()
    if raw:
        tty.setraw(terminal)
    process = ProcessDriver(output=terminal, log=terminal if log_too else None)
    os.close(terminal)
    try:
        key = "k" * key_length
        process.send("0,Test,%s" % key)
        first = b""
        deadline = time.monotonic() + 10
        while b"\n" not in first and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                first += os.read(master, 1 << 16)
        assert b"\n" in first
        # then nothing more is read: far more answers than the terminal holds
        for request in range(1, 300000 // key_length + 100):
            process.send("%d,Test,%s" % (request, key))

        # the terminal has taken what it takes
        assert wait_until(lambda: settled(master), timeout=30)
        status, took, since_last = stop_by_signals(process, signals)
        written = (first + read_available(master)).splitlines()
        answers = [line for line in written if line.startswith(b"%7b%22ID%22")]
        print("%s terminal not read%s, %d stop signal(s): stop took %.2f s (%.2f s after the "
              "last), %d answers written, log %r"
              % ("raw" if raw else "line settings", ", the log on it too" if log_too else "",
                 signals, took, since_last, len(answers),
                 [line.split(b"\t")[-1] for line in written if b"\t" in line][-3:]
                 if log_too else [line.split("\t")[-1] for line in process.log_lines()][-3:]))
        check_stop(signals, status, took, since_last)
    finally:
        os.close(master)
        process.stop()


def test_a_log_read_late_through_a_non_blocking_pipe_comes_whole_and_in_order():
    reader, writer = os.pipe()
    # the client's flag, on the open file that the process shares
    os.set_blocking(writer, False)
    process = ProcessDriver(log=writer)
    os.close(writer)
    read = []

    def read_slowly():
        # a page at a time: the log fills the pipe again and again
        while True:
            chunk = os.read(reader, 4096)
            if not chunk:
                return
            read.append(chunk)
            time.sleep(0.02)

    slow_reader = threading.Thread(target=read_slowly, daemon=True)
    slow_reader.start()
    try:
        for request in range(3000):
            process.send(LOGGING_REQUEST % request)
        process.wait_answer("x2999", timeout=60)
        process.close_input()
        assert process.wait_exit(STOP_BOUND) == 0
        slow_reader.join(60)
        lines = b"".join(read).decode("utf-8", "replace").splitlines()
        broken = [line for line in lines if not log_line_is_whole(line)]
        print("log read late: %d lines, %d broken, e.g. %r" % (len(lines), len(broken),
                                                                broken[:2]))
        assert broken == []
        messages = [line.split("\t")[-1] for line in lines]
        assert messages.count("unknown error occurred.") == 3000
        assert messages[0] == "PrinterProcess start"
        assert messages[-1] == "PrinterProcess end: 0"
    finally:
        slow_reader.join(5)
        os.close(reader)
        process.stop()
