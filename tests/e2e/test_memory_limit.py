"""Memory that runs out, under a cap on the process's address space: a
request line or an answer that cannot be held is dropped with one log line,
the process goes on with what follows, and it stops as it always does."""

import os
import select
import time

import pytest

from process_driver import ProcessDriver, read_available

MIB = 1 << 20
# Room beyond what the process maps once it runs: far less than the lines
# and answers below need, so that memory runs out within seconds.
HEADROOM = 128 * MIB
CHUNK = b"a" * MIB
STOP_BOUND = 60.0
WRITE_BOUND = 5.0                  # what the stop gives a client that reads nothing


def logged(lines):
    return [line.split("\t")[-1] for line in lines]


def memory_errors(lines):
    return [line for line in logged(lines) if line == "memory error: std::bad_alloc"]


def write_line_without_end(process, begin, bound):
    """Writes begin and then the line's bytes, without a newline, until the
    log tells that the line was dropped or bound bytes have gone; returns how
    many went."""
    written = 0
    try:
        process.write(begin)
        written = len(begin)
        while not memory_errors(process.log_lines()) and written < bound:
            process.write(CHUNK)
            written += len(CHUNK)
    except BrokenPipeError:
        pass                       # the process has stopped reading
    return written


# (the line's first bytes, whether the process reads on after the line)
ENDLESS_LINES = [
    (b"2,Test,", True),
    # the line still stops the process, as every line that begins so does
    (b"Exit,", False),
]


@pytest.mark.parametrize("begin,reads_on", ENDLESS_LINES,
                         ids=[row[0].decode() for row in ENDLESS_LINES])
def test_a_line_longer_than_memory_holds_is_dropped_whole(bare_process, begin, reads_on):
    bare_process.send("1,Test,x")
    bare_process.wait_answer(1)
    bare_process.limit_address_space(HEADROOM)
    started = time.monotonic()
    written = write_line_without_end(bare_process, begin, 8 * HEADROOM)
    if reads_on:
        # the rest of the line up to its newline is skipped, the next line read
        bare_process.write(b"a" * 1000 + b"\n3,Test,x\n")
        assert bare_process.wait_answer(3) == {
            "ID": 3, "methodName": "Test", "queueName": "x", "returnCode": 0}
        bare_process.close_input()
    stopping = time.monotonic()
    assert bare_process.wait_exit(STOP_BOUND) == 0
    lines = logged(bare_process.log_lines())
    print("%r line dropped after %d MiB in %.2f s; stop took %.2f s; answers %r; log %r"
          % (begin, written // MIB, stopping - started, time.monotonic() - stopping,
             [message["ID"] for message in bare_process.messages()],
             [line for line in lines if line != "file open error."]))
    assert len(memory_errors(bare_process.log_lines())) == 1
    assert [message["ID"] for message in bare_process.messages()] == (
        [1, 3] if reads_on else [1])
    assert lines[-1] == "PrinterProcess end: 0"


def read_line(descriptor, timeout=10.0):
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        assert remaining > 0 and select.select([descriptor], [], [], remaining)[0], line
        byte = os.read(descriptor, 1)
        assert byte, line
        line += byte
    return line


def test_answers_that_a_client_does_not_read_fill_memory_and_end_nothing(tmp_path):
    reader, writer = os.pipe()
    log_path = tmp_path / "log"
    log = open(log_path, "wb")
    process = ProcessDriver(output=writer, log=log)
    os.close(writer)
    try:
        # the first answer tells that every thread runs, before the cap
        process.send("0,Test,x")
        read_line(reader)
        process.limit_address_space(HEADROOM)
        key = "k" * MIB
        count = 2 * HEADROOM // MIB
        started = time.monotonic()
        for request in range(1, count + 1):
            process.send("%d,Test,%s" % (request, key))
        stopping = time.monotonic()
        process.close_input()
        status = process.wait_exit(STOP_BOUND)
        took = time.monotonic() - stopping
        written = read_available(reader)
        lines = logged(log_path.read_text().splitlines())
        dropped = [line for line in lines if line.endswith("std::bad_alloc")]
        print("%d unread answers of 1 MiB keys sent in %.2f s: stop took %.2f s, %d lines "
              "written, %d bytes; %d drops logged, first %r; log ends %r"
              % (count, stopping - started, took, written.count(b"\n"), len(written),
                 len(dropped), dropped[:1], lines[-2:]))
        assert status == 0
        assert took < WRITE_BOUND + 5.0
        # memory did run out, and what it could not hold was dropped and told
        assert dropped
        assert lines[-1] == "PrinterProcess end: 0"
    finally:
        os.close(reader)
        log.close()
        process.stop()


def test_a_16_mib_key_is_answered_whole_under_a_cap_that_holds_it(bare_process):
    bare_process.send("1,Test,x")
    bare_process.wait_answer(1)
    bare_process.limit_address_space(8 * HEADROOM)
    key = "k" * (16 * MIB)
    bare_process.send("2,Test," + key)
    assert bare_process.wait_answer(2, timeout=60.0) == {
        "ID": 2, "methodName": "Test", "queueName": key, "returnCode": 0}
    bare_process.close_input()
    assert bare_process.wait_exit() == 0
    assert not memory_errors(bare_process.log_lines())
