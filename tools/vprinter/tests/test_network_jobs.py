"""A network printer's LPD (port 515) and raw port (9100) as a minimal LPR
client sees them: the files it keeps, the commands its brain takes from the
job, and each LPD fault."""

import os
import socket
import struct

import pytest

from network_host import LprClient
from vprinter_control import description, wait_for_log, wait_until

ENTER_REMOTE = b"\x1b(R\x08\x00\x00REMOTE1"
EXIT_REMOTE = b"\x1b\x00\x00\x00"
# The control file of job 12 as the library writes it: host, user, the file
# to print unfiltered, the file to remove, the source name.
CONTROL_FILE = (b"Hzcmpr-lib\nPorvik\nvdfA12zcmpr-lib\nUdfA12zcmpr-lib\nNorvik.prn\n")
ADDRESS = "192.0.2.2"


def cmd(letters, params=b""):
    return letters.encode() + struct.pack("<H", len(params)) + params


@pytest.fixture(scope="module")
def printer(segment):
    return segment.add_one(2, description())


@pytest.fixture(autouse=True)
def no_faults(printer, segment):
    yield
    segment.face.clear_faults(2)


def spooled(printer, name):
    """The spooled file's bytes; None while the printer has not written it."""
    try:
        with open(os.path.join(printer.spool, name), "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None


def commands_since(segment, since, count):
    """(letters, via) of the commands the printer took after the first
    `since`, once it has taken count of them (the job's bytes are parsed
    after the client has closed), or at the wait's bound."""
    def taken(log):
        return [(entry["cmd"], entry["via"]) for entry in log.events("command", ADDRESS)][since:]
    return taken(wait_for_log(segment, lambda log: len(taken(log)) >= count))


def test_a_job_keeps_its_files_and_its_commands_take_effect(printer, segment):
    job = ENTER_REMOTE + cmd("CH", b"\x00\x10") + cmd("vi", b"\x00") + EXIT_REMOTE + b"\x0c" * 3
    before = len(segment.log().events("command", ADDRESS))
    with LprClient(ADDRESS) as client:
        # the announced length is 250 * 2^32: a 32-bit count of 0, "until close"
        assert client.preamble(CONTROL_FILE, b"dfA12zcmpr-lib") == [0, 0, 0, 0]
        client.send(job)
    assert spooled(printer, "cfA12zcmpr-lib") == CONTROL_FILE
    assert wait_until(lambda: spooled(printer, "dfA12zcmpr-lib") == job)
    assert commands_since(segment, before, 2) == [("CH", "lpd"), ("vi", "lpd")]


def test_a_data_file_of_known_length_is_acknowledged_after_its_nul(printer):
    with LprClient(ADDRESS) as client:
        assert client.step(b"\x02P1\n") == 0
        assert client.step(b"\x035 dfA3zcmpr-lib\n") == 0
        assert client.step(b"hello\x00") == 0
        # the job goes on with its control file after the data
        assert client.step(b"\x02%d cfA3zcmpr-lib\n" % len(CONTROL_FILE)) == 0
        assert client.step(CONTROL_FILE + b"\x00") == 0
    assert spooled(printer, "dfA3zcmpr-lib") == b"hello"


@pytest.mark.parametrize("step, index", [
    ("lpd:job", 0), ("lpd:control", 1), ("lpd:control_file", 2), ("lpd:data", 3)])
@pytest.mark.parametrize("rule, answer", [
    ({"mode": "refuse"}, 1),
    ({"mode": "refuse", "value": 0x02}, 2),
    ({"mode": "silence"}, "silent"),
    ({"mode": "close"}, None),
], ids=["refuse", "refuse-byte", "no-acknowledgement", "close"])
def test_lpd_faults_at_each_step(printer, segment, step, index, rule, answer):
    segment.face.fault(2, command=step, times=1, **rule)
    expected = [0, 0, 0, 0]
    expected[index] = answer
    with LprClient(ADDRESS, timeout=1.0) as client:
        answers = client.preamble(CONTROL_FILE, b"dfA5zcmpr-lib")
    # after a closed connection the client's later steps hear nothing more
    assert answers[:index + 1] == expected[:index + 1]


@pytest.mark.parametrize("lines, answers", [
    # a file name that would leave the spool directory
    ([b"\x02P1\n", b"\x0261 ../escape\n"], [0, 1, None]),
    # daemon commands other than "receive a printer job"
    ([b"\x04P1\n"], [1, None]),
    # a count that is no number
    ([b"\x02P1\n", b"\x02six cfA1zcmpr-lib\n"], [0, 1, None]),
], ids=["name", "command", "count"])
def test_refused_lines_close_the_connection(printer, lines, answers):
    with LprClient(ADDRESS) as client:
        heard = [client.step(line) for line in lines]
        heard.append(client.acknowledgement())
    assert heard == answers
    assert not os.path.exists(os.path.join(os.path.dirname(printer.spool), "escape"))


def test_a_printer_that_stops_reading_stalls_the_sender(printer, segment):
    segment.face.fault(2, "stop_reading", command="lpd:data", times=1)
    with LprClient(ADDRESS, timeout=0.5) as client:
        assert client.preamble(CONTROL_FILE, b"dfA6zcmpr-lib") == [0, 0, 0, 0]
        client.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        with pytest.raises(socket.timeout):
            for _ in range(10000):
                client.send(b"\x00" * 65536)


def test_the_raw_port_keeps_and_parses_its_bytes(printer, segment):
    job = ENTER_REMOTE + cmd("SV") + EXIT_REMOTE
    before = len(segment.log().events("command", ADDRESS))
    with socket.create_connection((ADDRESS, 9100), timeout=2) as raw:
        raw.sendall(job)
    assert wait_until(lambda: spooled(printer, "raw-1.prn") == job)
    assert commands_since(segment, before, 1) == [("SV", "raw")]


@pytest.mark.parametrize("host, size, answers", [
    # a 2T spool takes the announced 1073741824000 bytes
    (20, "2T", [0, 0, 0, 0]),
    # a 1M spool refuses the data file
    (21, "1M", [0, 0, 0, 2]),
])
def test_lprng_acknowledges_the_preamble_as_far_as_its_spool_allows(segment, host, size, answers):
    peer = segment.add_lprng(host, size)
    with LprClient(peer.address) as client:
        assert client.preamble(CONTROL_FILE, b"dfA12zcmpr-lib") == answers
        if answers[-1] == 0:
            # the job ends before its data: LPRng drops it and says so
            client.send(b"\x1b@")
            client.socket.shutdown(socket.SHUT_WR)
            said = client.socket.recv(512)
            assert said.startswith(b"\x02P1: transfer of 'dfA12zcmpr-lib'") and b"failed" in said
        else:
            assert client.socket.recv(512) == b"P1: insufficient file space\n"
