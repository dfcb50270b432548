"""Files the process opens at fixed paths, or in directories anyone may
write, with something else planted in their place: a FIFO that would hold
any open, a semaphore file too short to map, a directory that cannot be
written, and a process with no descriptor to spare. Each time the requests
are answered, the search ends and the stop ends the process; the log says
what was wrong, with the path."""

import os
import resource
import stat
import subprocess

import pytest

from rig import LockHolder

SAVE_FILE = "/var/lib/Orvik/Orvik Quillon/Tmp/ZcmprSaveFile"
COMMAND_LOG = "/var/tmp/Orvik/ZRT Program Data/tmp/CmdLog"
SERIAL = "XAB1234567"              # the default printer on lp0
KEY = "ORVIK-T54XAB1234567"
SEMAPHORE_FILE = "/dev/shm/sem.Global_QuilAPILock_" + SERIAL
ANSWER_BOUND = 20.0                # far above a Test's answer time
SEARCH_BOUND = 120.0               # a search over one USB printer
STOP_BOUND = 30.0


def logged(process):
    return [line.split("\t")[-1] for line in process.log_lines()]


def lines_with(process, text):
    return [line for line in logged(process) if text in line]


def discover(process, request_id=1):
    """A whole search: its answer, then its last event."""
    process.send("%d,DiscoverPrinter" % request_id)
    assert process.wait_answer(request_id, timeout=ANSWER_BOUND)["returnCode"] == 0
    return process.wait_event("EndDiscoverPrinter", timeout=SEARCH_BOUND)


def stop(process):
    process.close_input()
    assert process.wait_exit(STOP_BOUND) == 0
    assert logged(process)[-1] == "PrinterProcess end: 0"


def clear(path):
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.remove(path)


@pytest.fixture
def save_fifo():
    """A FIFO at the save file's path, removed afterwards."""
    os.makedirs(os.path.dirname(SAVE_FILE), exist_ok=True)
    clear(SAVE_FILE)
    os.mkfifo(SAVE_FILE)
    yield SAVE_FILE
    clear(SAVE_FILE)


def test_a_fifo_at_the_save_file_holds_nothing(printer, save_fifo):
    process = printer.start_process()
    # the printer's bridge loads the save file before any search
    process.send("1,Test,%s" % KEY)
    assert process.wait_answer(1, timeout=ANSWER_BOUND)["queueName"] == KEY
    discover(process, 2)
    stop(process)
    assert stat.S_ISFIFO(os.lstat(save_fifo).st_mode)
    assert lines_with(process, "file cannot be used: %s: not a regular file" % SAVE_FILE)
    assert lines_with(process, "save file cannot be read, left unchanged: %s: not a regular file"
                      % SAVE_FILE)


def test_a_fifo_planted_over_a_command_log_file_drops_its_records(printer):
    os.makedirs(COMMAND_LOG, exist_ok=True)
    written = os.path.join(COMMAND_LOG, KEY + " 001.bin")
    clear(written)
    try:
        process = printer.start_process()
        discover(process)
        process.send("2,Test,%s" % KEY)
        assert process.wait_answer(2, timeout=ANSWER_BOUND)["returnCode"] == 0
        assert os.path.getsize(written) > 0
        os.remove(written)
        os.mkfifo(written)
        # each firmware request sends commands, every one a record
        process.send("3,GetFirmVersion,%s" % KEY)
        assert process.wait_answer(3, timeout=ANSWER_BOUND)["returnCode"] == 0
        process.send("4,GetFirmVersion,%s" % KEY)
        assert process.wait_answer(4, timeout=ANSWER_BOUND)["returnCode"] == 0
        stop(process)
        assert stat.S_ISFIFO(os.lstat(written).st_mode)
        # once, however many records were dropped
        assert len(lines_with(process, "file cannot be used: %s: not a regular file"
                              % written.replace("/CmdLog", "//CmdLog"))) == 1, logged(process)
    finally:
        clear(written)
        os.rmdir(COMMAND_LOG)


def test_an_empty_semaphore_file_is_a_lock_that_cannot_be_used(printer):
    if not os.environ.get("ORVIK_LOCK_HOLDER"):
        pytest.fail("lock_holder is not built", pytrace=False)
    # the other application's lock file, locked; its semaphore an empty file
    holder = LockHolder(SERIAL, semaphore="absent")
    try:
        with open(SEMAPHORE_FILE, "wb"):
            pass
        process = printer.start_process()
        process.send("1,DiscoverPrinter")
        assert process.wait_answer(1, timeout=ANSWER_BOUND)["returnCode"] == 0
        found = process.wait_event("PrinterDiscovered", KEY, timeout=SEARCH_BOUND)
        process.wait_event("EndDiscoverPrinter", timeout=SEARCH_BOUND)
        process.send("2,Test,%s" % KEY)
        assert process.wait_answer(2, timeout=ANSWER_BOUND)["returnCode"] == 0
        stop(process)
        assert found["queueName"] == KEY
        assert len(lines_with(process, "file cannot be used: %s: too short for a semaphore"
                              % SEMAPHORE_FILE)) == 1
    finally:
        clear(SEMAPHORE_FILE)
        holder.stop()


def test_a_save_directory_that_cannot_be_written_is_logged(printer):
    directory = os.path.dirname(SAVE_FILE)
    os.makedirs(directory, exist_ok=True)
    clear(SAVE_FILE)
    subprocess.run(["mount", "-n", "-t", "tmpfs", "-o", "ro", "tmpfs", directory], check=True)
    try:
        process = printer.start_process()
        discover(process)
        stop(process)
    finally:
        subprocess.run(["umount", "-n", directory], check=True)
    assert lines_with(process, "save file cannot be written, left unchanged: %s: "
                      "Read-only file system" % SAVE_FILE) != []
    assert len(lines_with(process, "save file cannot be written")) == 1


def descriptors_in_use(rig):
    """How many descriptors a process holds once it answers."""
    process = rig.start_process()
    process.send("1,Test,x")
    process.wait_answer(1, timeout=ANSWER_BOUND)
    count = len(os.listdir("/proc/%d/fd" % process.pid))
    stop(process)
    return count


def test_a_search_out_of_descriptors_says_so_once(printer):
    # room for the process's own descriptors, none for the printer's node or
    # the network search's sockets
    limit = descriptors_in_use(printer)

    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    process = printer.start_process(preexec_fn=few_descriptors)
    discover(process, 1)
    discover(process, 2)
    stop(process)
    # one line for each search
    shortages = lines_with(process, "cannot be opened: Too many open files")
    assert len(shortages) == 2, logged(process)
