"""The fault responder in place of snmpd, each case checked twice: by the
client that meets it and in one tshark capture of the module's traffic."""

import socket
import struct
import subprocess

import pytest

from fault_responder import MALFORMED, ber_integer
from network_host import (AGENT_ENVIRONMENT, Capture, NoAnswer, control_tunnel, data_tunnel,
                          exchange, get_request, snmp_get)

ADDRESS = "192.0.2.9"
NAME_OID = ".1.3.6.1.4.1.32473.1.1.3.1.14.4.1.2.1"
STATUS_OID = ".1.3.6.1.4.1.32473.1.2.2.1.1.1.4.1"


@pytest.fixture(scope="module")
def responder(segment):
    return segment.add_one(9, agent="responder")


@pytest.fixture(scope="module")
def capture(responder):
    tshark = Capture()
    yield tshark
    tshark.stop()


@pytest.fixture(autouse=True)
def no_plan(responder):
    yield
    responder.set_plan([])


def last_request(responder):
    """The request id and identifier the responder logged last."""
    entry = responder.responder_log()[-1]
    return int(entry["id"]), entry["oid"]


def replies(capture, **fields):
    """Datagrams from the printer's side whose fields have these values."""
    def matches(line):
        return line["udp.srcport"] == "161" and all(
            line[name.replace("__", ".")] == str(value) for name, value in fields.items())
    return matches


def test_passes_requests_to_the_printer(responder, capture):
    assert snmp_get(ADDRESS, NAME_OID) == b"ORVIK-T54"
    request_id, oid = last_request(responder)
    assert oid == NAME_OID
    assert capture.datagrams(replies(capture, snmp__request_id=request_id,
                                     snmp__community="quarto"))


def test_silence_for_one_object(responder, capture):
    responder.set_plan([{"oid": NAME_OID, "mode": "silence"}])
    with pytest.raises(NoAnswer):
        snmp_get(ADDRESS, NAME_OID, timeout=0.5)
    assert snmp_get(ADDRESS, STATUS_OID).startswith(b"@BDC ST2\r\n")
    request_id = responder.responder_log()[-2]["id"]
    assert capture.datagrams(replies(capture, snmp__request_id=request_id), timeout=1) == []


def test_another_request_id(responder, capture):
    responder.set_plan([{"oid": NAME_OID, "mode": "wrong_id", "delta": 5}])
    with pytest.raises(NoAnswer):
        snmp_get(ADDRESS, NAME_OID, timeout=0.5)
    request_id, _ = last_request(responder)
    assert capture.datagrams(replies(capture, snmp__request_id=request_id + 5))


def test_a_reply_from_a_second_address(responder, capture):
    responder.set_plan([{"oid": NAME_OID, "mode": "second_address"}])
    assert exchange(ADDRESS, get_request(NAME_OID, 1001)).endswith(b"ORVIK-T54")
    [reply] = capture.datagrams(replies(capture, snmp__request_id=1001))
    assert reply["ip.src"] == "198.51.100.9"


def from_printer(line):
    return line["ip.src"] == ADDRESS and line["udp.srcport"] == "161"


def not_snmp(line, _):
    return line["frame.protocols"].endswith(":data")


@pytest.mark.parametrize("kind", ["old_id", "garbage"])
def test_a_flood_before_the_answer(responder, capture, kind):
    request_id = {"old_id": 2000, "garbage": 3000}[kind]
    flooded = {"old_id": lambda line: line["snmp.request_id"] == str(request_id - 1),
               "garbage": lambda line: not_snmp(line, None)}[kind]
    responder.set_plan([{"oid": NAME_OID, "mode": "flood", "kind": kind, "count": 30}])
    since = capture.mark()
    assert exchange(ADDRESS, get_request(NAME_OID, request_id)) is not None
    answers = capture.datagrams(lambda line: from_printer(line) and (
        flooded(line) or line["snmp.request_id"] == str(request_id)), count=31, since=since)
    # thirty first, the answer last
    assert [flooded(line) for line in answers] == [True] * 30 + [False]


def test_strays_of_every_kind_before_the_answer(responder):
    request_id = 6000
    kinds = ["cut", "later_id", "old_id", "second_address", "garbage", "truncated"]
    responder.set_plan([{"oid": NAME_OID, "mode": "flood", "kind": kinds, "count": 7}])
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(5)
        client.sendto(get_request(NAME_OID, request_id), (ADDRESS, 161))
        arrived = [client.recvfrom(65535) for _ in range(8)]
    # the answer: this id, from the printer's address
    [answer] = [data for data, source in arrived
                if source == (ADDRESS, 161) and ber_integer(request_id) in data
                and data.endswith(b"ORVIK-T54")]
    with_id = lambda other: answer.replace(ber_integer(request_id), ber_integer(other), 1)
    # the kinds in turn, the first again to make up the count (compared
    # unordered: datagrams from two sockets may pass each other)
    expected = [(answer[:-3], (ADDRESS, 161)),
                (with_id(request_id + 1), (ADDRESS, 161)),
                (with_id(request_id - 1), (ADDRESS, 161)),
                (answer, ("198.51.100.9", 161)),
                (bytes((4 * 37 + i) & 0xFF for i in range(40)), (ADDRESS, 161)),
                (answer[:len(answer) // 2], (ADDRESS, 161)),
                (answer[:-3], (ADDRESS, 161)),
                (answer, (ADDRESS, 161))]
    assert sorted(arrived) == sorted(expected)


def test_error_status_five(responder, capture):
    responder.set_plan([{"oid": NAME_OID, "mode": "error_status"}])
    run = subprocess.run(["snmpget", "-v1", "-c", "quarto", "-t", "1", "-r", "0", ADDRESS,
                          NAME_OID], env=AGENT_ENVIRONMENT, capture_output=True, text=True)
    assert "genError" in run.stdout + run.stderr
    request_id, _ = last_request(responder)
    assert capture.datagrams(replies(capture, snmp__request_id=request_id, snmp__error_status=5))


# How tshark reads each malformed answer (request id rid).
TSHARK_VIEWS = {
    # not as SNMP at all
    "empty_oid": not_snmp,
    "length_beyond": not_snmp,
    "not_a_sequence": not_snmp,
    "truncated": not_snmp,
    # as SNMP it flags
    "empty_integer": lambda line, _: "request-id" in line["_ws.expert.message"],
    "huge_arc": lambda line, _: "invalid oid" in line["_ws.expert.message"],
    # as SNMP with the odd part in view: BER that a strict reader refuses
    "length_of_five_bytes": lambda line, rid: line["snmp.request_id"] == str(rid),
    "long_integer": lambda line, rid: line["snmp.request_id"] == str(rid),
    "not_a_response": lambda line, _: line["snmp.data"] == "0",
    "unterminated_oid": lambda line, _: line["snmp.name"] == NAME_OID.strip(".")[:-2],
    "wrong_version": lambda line, _: line["snmp.version"] == "1",
}


def test_every_malformed_case_has_its_view():
    assert sorted(TSHARK_VIEWS) == MALFORMED


@pytest.mark.parametrize("case", MALFORMED)
def test_malformed_answers(responder, capture, case):
    request_id = 4000 + MALFORMED.index(case)
    responder.set_plan([{"oid": NAME_OID, "mode": "malformed", "case": case}])
    since = capture.mark()
    assert exchange(ADDRESS, get_request(NAME_OID, request_id)) is not None
    [answer] = capture.datagrams(from_printer, since=since)
    assert TSHARK_VIEWS[case](answer, request_id), answer


@pytest.mark.parametrize("kind", ["repeat", "backwards"])
def test_walks_that_do_not_advance(responder, capture, kind):
    responder.set_plan([{"oid": ".1.3.6.1.2.1.43", "mode": "walk", "kind": kind}])
    run = subprocess.run(["snmpwalk", "-v1", "-c", "quarto", "-t", "1", "-r", "0", ADDRESS,
                          ".1.3.6.1.2.1.43.15.1.1.5.1"],
                         env=AGENT_ENVIRONMENT, capture_output=True, text=True)
    assert "OID not increasing" in run.stdout + run.stderr
    request_id, oid = last_request(responder)
    [reply] = capture.datagrams(replies(capture, snmp__request_id=request_id))
    expected = oid if kind == "repeat" else oid.rsplit(".", 1)[0]
    assert "." + reply["snmp.name"] == expected


def test_identifiers_beyond_128_arcs_reach_the_brain(responder, capture, segment):
    # a 150-byte command: 168 arcs, which snmpd would drop
    command = b"zz" + struct.pack("<H", 146) + bytes(range(146))
    reply = exchange(ADDRESS, get_request(data_tunnel(command), 5000))
    assert reply.endswith(b"@BDC PS\r\nzz:NA;\f")
    assert ("zz", bytes(range(146)), "data") in segment.log().commands(ADDRESS)
    [request] = capture.datagrams(lambda line: line["snmp.request_id"] == "5000"
                                  and line["udp.dstport"] == "161")
    assert len(request["snmp.name"].split(".")) == 14 + 4 + 150

