"""The session, status and maintenance methods against virtual USB printers
and a network printer, seen from the client's side: answers byte for byte
(or decoded where they carry a status), events, and the bytes that reached
the printer.

One process and one search serve the whole module: a search takes 20 s.
"""

import os
import struct
import urllib.parse

import pytest

import rig as rig_module
from process_driver import decode_line

PLAIN = "ORVIK-T54XAB1234567"       # lp0: errors listed, the printer of most rows
NO_FIRMWARE = "ORVIK-T54XAB2000002"  # lp1: answers "NA" to the version query
SPARE = "ORVIK-T54XAB3000003"        # lp2: sessions and slow requests
NO_STATE = "ORVIK-T54XAB7000007"     # lp3: its status reply lacks the status field
NET = "ORVIK-NET-05"                 # a network printer: its key is the name it reports
NET_HOST = 5
NET_ADDRESS = "192.0.2.5"


def status_without_state(serial):
    """A well-formed status reply that carries the serial number but no
    status byte, so the status reads as -1."""
    fields = bytes([0x1F, len(serial)]) + serial.encode("ascii")
    return (b"@BDC ST2\r\n" + struct.pack("<H", len(fields)) + fields).hex()


UNRESERVED = set(b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-._~")


def encode(json_text):
    """The line the process must write for this compact JSON text."""
    return "".join(chr(byte) if byte in UNRESERVED else "%%%x" % byte
                   for byte in json_text.encode("utf-8")).encode("ascii")


def a3(request_id, method, key, code):
    return encode('{"ID":%d,"methodName":"%s","queueName":"%s","returnCode":%d}'
                  % (request_id, method, key, code))


class Session:
    """The module's rig, process and search, with request IDs handed out."""

    def __init__(self, rig, segment):
        self.rig = rig
        self.segment = segment
        self.process = rig.start_process()
        self._next_id = 100

    def next_id(self):
        self._next_id += 1
        return self._next_id

    def request(self, method, *fields, timeout=30.0):
        """Sends one request; returns its ID and its decoded answer."""
        request_id = self.next_id()
        self.send(request_id, method, *fields)
        return request_id, self.process.wait_answer(request_id, timeout)

    def send(self, request_id, method, *fields):
        line = ",".join([str(request_id), method, *fields])
        # a trailing comma adds no field: an empty last field takes two
        self.process.send(line + "," if fields and fields[-1] == "" else line)

    def raw_answer(self, request_id):
        """The raw line of an answer already received."""
        for raw in self.process.raw_lines():
            try:
                message = decode_line(raw)
            except ValueError:
                continue
            if message.get("ID") == request_id:
                return raw
        raise AssertionError("no answer %r" % request_id)

    def log_so_far(self):
        """The process's log lines up to this call. A request with too few
        fields logs its code after every line written before it was read, so
        once that line is in, so are they."""
        before = len(self.process.log_lines())
        request_id = self.next_id()
        self.send(request_id, "NozzleCheck", PLAIN)
        return self.process.wait_log(
            lambda lines: any("\tNozzleCheck:" in line and line.endswith("\terror: #0x05")
                              for line in lines[before:]),
            "log line of request %d" % request_id, timeout=30)

    def log(self, node):
        """The byte log of lpN, or of the network printer at that address."""
        return self.segment.log() if isinstance(node, str) else self.rig.log()

    def commands(self, node, since, until=None):
        """The commands the printer took after the first `since`; with until,
        once until(those commands) holds, or at the wait's bound."""
        source = self.segment if isinstance(node, str) else self.rig
        log = rig_module.wait_for_log(
            source, lambda log: until is None or until(log.commands(node)[since:]))
        return log.commands(node)[since:]

    def command_count(self, node):
        return len(self.log(node).commands(node))

    def open_count(self, node):
        return len(self.rig.log().events("open", node))


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    if not os.environ.get("ORVIK_PRINTER_PROCESS"):
        pytest.fail("PrinterProcess is not built yet", pytrace=False)
    rig = rig_module.Rig().start()
    segment = rig_module.Segment(str(tmp_path_factory.mktemp("segment"))).start()
    try:
        rig.attach(0, all_errors=[3, 42])
        rig.attach(1, serial="XAB2000002", address=8, faults=[{"mode": "na", "command": "vi"}])
        rig.attach(2, serial="XAB3000003", address=9)
        rig.attach(3, serial="XAB7000007", address=11,
                   replies={"st": status_without_state("XAB7000007")})
        segment.add_one(NET_HOST, rig_module.description(name=NET, serial="XAB9000005"))
        test_session = Session(rig, segment)
        # the network printer's address is also asked for directly
        test_session.send(1, "DiscoverPrinter", NET_ADDRESS)
        # a second request during the search starts nothing
        test_session.send(2, "DiscoverPrinter")
        test_session.process.wait_event("EndDiscoverPrinter", timeout=120)
        yield test_session
    finally:
        rig.stop()
        segment.stop()


def test_discovery_announces_each_readable_printer_once(session):
    messages = session.process.messages()
    answers = [m for m in messages if m.get("methodName") == "DiscoverPrinter"]
    assert answers == [{"ID": 1, "methodName": "DiscoverPrinter", "returnCode": 0},
                       {"ID": 2, "methodName": "DiscoverPrinter", "returnCode": 0}]
    names = [m.get("eventName") for m in messages if "eventName" in m]
    found = [m for m in messages if m.get("eventName") == "PrinterDiscovered"]
    on_network = [m for m in found if m["queueName"] == NET]
    found = [m for m in found if m["queueName"] != NET]
    assert sorted(m["queueName"] for m in found) == sorted([PLAIN, NO_FIRMWARE, SPARE])
    # NO_STATE is found but not announced: its status reads -1
    session.process.wait_log(lambda lines: any(line.endswith("error: #0x00") for line in lines),
                             "the status error of the printer not announced")
    # the search's end comes after every printer it found, and only once
    assert names.count("EndDiscoverPrinter") == 1
    assert names[-1] == "EndDiscoverPrinter"
    for event in found:
        data = event["data"]
        assert data["model"] == data["driver"] == "ORVIK ORVIK-T54"
        assert "ip" not in data
        assert data["status"]["serial"] == event["queueName"][len("ORVIK-T54"):]
        assert ("firmVersion" in data) == (event["queueName"] != NO_FIRMWARE)
    by_key = {m["queueName"]: m["data"] for m in found}
    assert by_key[PLAIN]["firmVersion"]["firm"] == "AB12C3"
    # the network search reports a printer at each answer it takes, the
    # direct query once more, and each report is announced with the address
    assert on_network
    for event in on_network:
        data = event["data"]
        assert data["model"] == data["driver"] == "ORVIK ORVIK-T54"
        assert data["ip"] == NET_ADDRESS
        assert data["status"]["serial"] == "XAB9000005"
        assert data["status"]["attributes"]["tcpip"] is True
        assert data["firmVersion"]["firm"] == "AB12C3"


def test_search_printer_answers_status_firmware_and_model(session):
    request_id, answer = session.request("SearchPrinter", PLAIN)
    assert answer["returnCode"] == 0
    result = answer["result"]
    assert sorted(result) == ["firmVersion", "model", "status"]
    assert result["model"] == "ORVIK ORVIK-T54"
    assert result["firmVersion"]["firm"] == "AB12C3"
    assert result["status"]["serial"] == "XAB1234567"
    # a printer whose firmware does not read is still answered, without it
    _, answer = session.request("SearchPrinter", NO_FIRMWARE)
    assert answer["returnCode"] == 0
    assert sorted(answer["result"]) == ["model", "status"]
    # a network printer's answer adds its address
    _, answer = session.request("SearchPrinter", NET)
    assert answer["returnCode"] == 0
    assert sorted(answer["result"]) == ["firmVersion", "ip", "model", "status"]
    assert answer["result"]["ip"] == NET_ADDRESS
    assert answer["result"]["model"] == "ORVIK ORVIK-T54"
    # a status of -1 is answered 0, without any result
    request_id, answer = session.request("SearchPrinter", NO_STATE)
    assert session.raw_answer(request_id) == a3(request_id, "SearchPrinter", NO_STATE, 0)


def test_a_status_byte_that_is_no_utf8_is_dropped_from_the_answer(session):
    # the first byte of the serial number in the status reply becomes 0xA7
    session.rig.fault(0, "malform", command="st", offset=20, value=0xA7)
    try:
        request_id, answer = session.request("SearchPrinter", PLAIN)
    finally:
        session.rig.clear_faults(0)
    assert answer["returnCode"] == 0
    assert answer["result"]["status"]["serial"] == "AB1234567"
    urllib.parse.unquote_to_bytes(session.raw_answer(request_id)).decode("utf-8")
    # the status text dropped the byte, not the output's last guard
    assert not [line for line in session.log_so_far()
                if line.endswith("bytes that are not UTF-8 dropped from an output line")]
    # the fault gone, the serial number is read whole again into the cache
    _, answer = session.request("SearchPrinter", PLAIN)
    assert answer["result"]["status"]["serial"] == "XAB1234567"


def test_get_all_error_lists_the_printers_codes(session):
    request_id, _ = session.request("GetAllError", PLAIN)
    assert session.raw_answer(request_id) == encode(
        '{"ID":%d,"methodName":"GetAllError","queueName":"%s","result":[3,42],"returnCode":0}'
        % (request_id, PLAIN))
    session.rig.fault(0, "na", command="ex:40", times=1)
    request_id, answer = session.request("GetAllError", PLAIN)
    assert answer["returnCode"] != 0
    assert session.raw_answer(request_id) == encode(
        '{"ID":%d,"methodName":"GetAllError","queueName":"%s","result":[],"returnCode":%d}'
        % (request_id, PLAIN, answer["returnCode"]))


# (method, further fields, the command letters and bytes the printer must take)
MAINTENANCE = [
    ("NozzleCheck", ["1"], [("NC", b"\x00\x01")]),
    ("HeadCleaning", ["16", "2"], [("CH", b"\x00\x12")]),
    ("MultipleHeadCleaning", ['{"Strength":2,"Nozzles":[0,3,15]}'],
     [("CH", b"\x00\x02\x09\x80")]),
    ("CirculateInkCartridge", [], [("CH", b"\x00\x80")]),
    ("PreheatHeater", [], [("EX", b"\x00\x00\x00\x00\x39\x00")]),
    ("SetBuzzer", ["1"], [("EX", b"\x00\x00\x00\x00\x02\x00")]),
    ("SetBuzzer", ["on"], [("EX", b"\x00\x00\x00\x00\x02\x01")]),
    ("SetBuzzer", ["01"], [("EX", b"\x00\x00\x00\x00\x02\x01")]),
    ("SetBuzzer", [""], [("EX", b"\x00\x00\x00\x00\x02\x01")]),
]


def settings(commands):
    """What a maintenance operation sets; the control object's own queries
    are left out."""
    return [(letters, params) for letters, params, _ in commands
            if letters in ("NC", "CH") or (letters == "EX" and params[:4] == bytes(4))]


# (printer key, byte log node): on USB and through the network's transports
TARGETS = [(PLAIN, 0), (NET, NET_ADDRESS)]


@pytest.mark.parametrize("key,node", TARGETS, ids=["usb", "network"])
@pytest.mark.parametrize("method,arguments,expected", MAINTENANCE)
def test_maintenance_sends_the_documented_bytes(session, key, node, method, arguments, expected):
    before = session.command_count(node)
    fields = [urllib.parse.quote(argument, safe="") for argument in arguments]
    request_id, answer = session.request(method, key, *fields)
    assert session.raw_answer(request_id) == a3(request_id, method, key, 0)
    # the network printer parses the job after the process has closed it
    commands = session.commands(node, before,
                                until=lambda commands: len(settings(commands)) >= len(expected))
    assert settings(commands) == expected


# (request line after the ID, the answer's code, whether the printer is
# opened before the answer)
REFUSED = [
    ("HeadCleaning,%s,16" % PLAIN, 5, False),
    ("MultipleHeadCleaning,%s,%%5B1%%2C2%%5D" % PLAIN, 153, False),
    ("MultipleHeadCleaning,%s,not+json" % PLAIN, 153, False),
    ("HeadCleaning,%s,16,x" % PLAIN, 153, True),
    ("Test,%s,test" % PLAIN, 153, False),
    ("Test,%s,7" % PLAIN, 0, True),
    ("test,%s" % PLAIN, 5, False),
]


@pytest.mark.parametrize("line,code,opens", REFUSED)
def test_refused_arguments(session, line, code, opens):
    before = session.command_count(0)
    opened = session.open_count(0)
    request_id = session.next_id()
    session.process.send("%d,%s" % (request_id, line))
    answer = session.process.wait_answer(request_id, 30)
    assert answer["returnCode"] == code
    assert answer["methodName"] == line.split(",")[0]
    assert not [c for c in session.commands(0, before) if c[0] in ("CH", "NC")]
    assert (session.open_count(0) > opened) == opens


def test_flush_answers_one(session):
    request_id, _ = session.request("Flush", PLAIN)
    assert session.raw_answer(request_id) == a3(request_id, "Flush", PLAIN, 1)


def test_a_request_id_that_is_no_number_is_answered_after_the_work(session):
    for text_id in ("x", "2147483648"):
        opened = session.open_count(0)
        session.process.send("%s,Test,%s" % (text_id, PLAIN))
        answer = session.process.wait_answer(text_id, 30)
        assert answer == {"ID": text_id, "methodName": "Test", "returnCode": 153}
        # the printer was opened before the answer was refused
        assert session.open_count(0) > opened


def test_sessions_without_a_session(session):
    rows = [("GetPrinterStatus", 19), ("Update", 33), ("EndPrinter", 0)]
    for method, code in rows:
        request_id, _ = session.request(method, SPARE)
        assert session.raw_answer(request_id) == a3(request_id, method, SPARE, code)


def test_start_and_end_printer(session):
    request_id, answer = session.request("StartPrinter", SPARE, "")
    assert answer["returnCode"] == 0
    request_id, answer = session.request("StartPrinter", SPARE, "")
    assert session.raw_answer(request_id) == a3(request_id, "StartPrinter", SPARE, 27)
    # without the other application's lock the printer is contacted on the
    # first pass only; its status is then stored without "monitoring"
    session.process.wait_event("UpdateStatus", SPARE, timeout=30)
    request_id, answer = session.request("Update", SPARE)
    assert answer["returnCode"] == 0
    end = session.process.wait_event("EndUpdate", SPARE, timeout=30)
    assert end["data"] == {"returnCode": 0}
    request_id, answer = session.request("EndPrinter", SPARE)
    assert session.raw_answer(request_id) == a3(request_id, "EndPrinter", SPARE, 0)
    request_id, answer = session.request("Update", SPARE)
    assert answer["returnCode"] == 33


def start_slow_request(session):
    """A GetAllError that the worker is running when the call returns: the
    printer answers its error query after 3 s."""
    session.rig.fault(0, "delay", command="ex:40", ms=3000, times=1)
    queries = len([c for c in session.commands(0, 0) if c[0] == "ex"])
    slow = session.next_id()
    session.send(slow, "GetAllError", PLAIN)
    assert rig_module.wait_until(
        lambda: len([c for c in session.commands(0, 0) if c[0] == "ex"]) > queries, 10)
    return slow


def test_session_requests_overtake_requests_queued_behind_a_slow_one(session):
    slow = start_slow_request(session)
    queued = session.next_id()
    session.send(queued, "Test", SPARE)
    start = session.next_id()
    session.send(start, "StartPrinter", SPARE, "")
    end = session.next_id()
    session.send(end, "EndPrinter", SPARE)
    for request_id in (slow, queued, start, end):
        session.process.wait_answer(request_id, 60)
    order = [m["ID"] for m in session.process.messages()
             if m.get("ID") in (slow, queued, start, end)]
    assert order == [slow, start, end, queued]


def test_end_of_input_still_runs_a_start_behind_dropped_requests(session):
    """Runs last in the module: it ends the process."""
    opened = session.open_count(2)
    start_slow_request(session)
    dropped = session.next_id()
    session.send(dropped, "Test", SPARE)
    start = session.next_id()
    # with a serial number StartPrinter opens the printer itself
    session.send(start, "StartPrinter", SPARE, "XAB3000003")
    session.process.close_input()
    assert session.process.wait_exit(60) == 0
    assert dropped not in [m.get("ID") for m in session.process.messages()]
    assert session.open_count(2) > opened
