"""A network printer as SNMP clients see it: Debian's snmpd answering with
the printer's brain through the relay, checked with snmpget and snmpwalk."""

import struct

import pytest

from network_host import (NoAnswer, NoSuchName, control_tunnel, data_tunnel, exchange, get_request,
                          snmp_get, snmp_walk)
from vprinter_control import description, wait_until

DEVICE_ID = (b"MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:ORVIK-T54;CLS:PRINTER;DES:ORVIK-T54;"
             b"ELG:1234;")
STATUS = b"@BDC ST2\r\n\x12\x00" + bytes.fromhex("010104 020100") + b"\x1f\x0aXAB1234567"
PM_REPLY = b"@BDC PM\r\nS\x01T\x00\x87//\r\n"
SOURCE_REPLY = b"@BDC PM\r\nS\x01T\x00\x04//\r\n"
# "cd": the parameter in hex, a 48-byte record with the serial at 31, type 0x10
SERIAL_RECORD = b" " * 31 + b"XAB1234567" + b" " * 7
CD_REPLY = b"@BDC PS\r\ncd:00" + struct.pack("<H", 48) + SERIAL_RECORD + b"/\x10;\f"
EXT_INFO = bytes(range(40))
PRIVATE_ID = ".1.3.6.1.4.1.32473.1.2.2.1.1.1.1.1"
PWG_ID = ".1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1"
STATUS_OID = ".1.3.6.1.4.1.32473.1.2.2.1.1.1.4.1"
NAME_OID = ".1.3.6.1.4.1.32473.1.1.3.1.14.4.1.2.1"
INTERPRETERS = ".1.3.6.1.2.1.43.15.1.1.5.1"


def cmd(letters, params=b""):
    return letters.encode() + struct.pack("<H", len(params)) + params


@pytest.fixture(scope="module")
def printers(segment):
    """.2 the default printer with media information; .3 answering only the
    port-monitor object, with a length prefix, another community and no
    raw port."""
    segment.add({
        2: description(name="Quarto-Net-7", media_info=PM_REPLY.hex(),
                       media_sources=SOURCE_REPLY.hex(), media_ext_info=EXT_INFO.hex()),
        3: description(network={"device_id_objects": ["pwg"], "length_prefix": True,
                                "community": "folio", "listen": [515]}),
    })
    return segment


@pytest.fixture(autouse=True)
def no_faults(printers):
    yield
    for host in printers.printers:
        printers.face.clear_faults(host)


@pytest.mark.parametrize("oid, value", [
    # the device ID under both objects, the status reply, the name
    (PRIVATE_ID, DEVICE_ID),
    (PWG_ID, DEVICE_ID),
    (STATUS_OID, STATUS),
    (NAME_OID, b"Quarto-Net-7"),
    (INTERPRETERS + ".2", b"ZCM-P/L2 Version 1.00"),
    # control tunnel: a leading byte that is no reply text, then the brain's reply
    (control_tunnel(cmd("vi", b"\x05")), b"\x00@BDC PS\r\nvi:05:AB12C3;\f"),
    (control_tunnel(cmd("st", b"\x01")), b"\x00" + STATUS),
    (control_tunnel(cmd("di", b"\x01")), b"\x00@QJL ID\r\n" + DEVICE_ID + b"RID:03;\f"),
    (control_tunnel(cmd("cd", b"\x00")), b"\x00" + CD_REPLY),
    (control_tunnel(cmd("pm", b"\x01")), b"\x00" + PM_REPLY),
    (control_tunnel(cmd("pm", b"\x02")), b"\x00" + SOURCE_REPLY),
    (control_tunnel(cmd("pm", b"\x04")), b"\x00pm:NA;\f"),
    (control_tunnel(cmd("pe", b"\x01")), b"\x00pe:OK;\f"),
    (control_tunnel(cmd("rj", bytes(6) + b"ZCMPRLib")), b"\x00rj:OK;\f"),
    # data tunnel: the data channel's replies; nothing for a command it only acts on
    (data_tunnel(cmd("vi", b"\x00")), b"@BDC PS\r\nvi:00:AB12C3;\f"),
    (data_tunnel(cmd("CH", b"\x00\x10")), b""),
    (data_tunnel(cmd("SV") + cmd("vi", b"\x00")), b"@BDC PS\r\nvi:00:AB12C3;\f"),
], ids=["device-id", "pwg-device-id", "status", "name", "interpreter", "version", "st", "di",
        "cd", "pm-media", "pm-sources", "pm-unknown", "pe", "rj", "data-version", "data-action",
        "data-two"])
def test_objects_of_a_network_printer(printers, oid, value):
    assert snmp_get("192.0.2.2", oid) == value


def test_paged_extended_media_information(printers):
    # 40 bytes in chunks of 16: three pages; the value's first byte is no reply text
    header = snmp_get("192.0.2.2", control_tunnel(cmd("pm", b"\x03\x00\x00\x10\x00")))
    assert struct.unpack_from("<HH", header, 9) == (3, 16)
    data = b""
    for page in (1, 2, 3):
        reply = snmp_get("192.0.2.2", control_tunnel(cmd("pm", b"\x03" + struct.pack("<HH", page, 16))))
        length = struct.unpack_from("<H", reply, 17)[0]
        data += reply[23:23 + length]
    assert data == EXT_INFO
    assert snmp_get("192.0.2.2", control_tunnel(cmd("pm", b"\x03\x04\x00\x10\x00"))) == b"\x00pm:NA;\f"


@pytest.mark.parametrize("oid", [
    ".1.3.6.1.4.1.32473.1.2.2.1.1.1.1.2",  # an unknown private object
    ".1.3.6.1.4.1.2699.1.2.1.2.1.1.3.2",
    control_tunnel(cmd("vi", b"\x00")[:-1] + b"\x01\x00"),  # length says 1, 0 bytes follow
    control_tunnel(cmd("vi", b"\x00")) + ".256",  # an arc above 255
    data_tunnel(cmd("vi", b"\x00")).replace(".2.8.8.", ".2.9.8.", 1),  # length + 3 wrong
])
def test_unknown_objects_answer_no_such_name(printers, oid):
    with pytest.raises(NoSuchName):
        snmp_get("192.0.2.2", oid)


def test_objects_follow_the_description(printers):
    # .3 answers only the port-monitor object, with a 16-bit length in front
    with pytest.raises(NoSuchName):
        snmp_get("192.0.2.3", PRIVATE_ID, community="folio")
    assert snmp_get("192.0.2.3", PWG_ID, community="folio") == (
        struct.pack(">H", len(DEVICE_ID) + 2) + DEVICE_ID)
    printers.face.update(2, status={"state": 16, "error": 0})
    try:
        assert snmp_get("192.0.2.2", STATUS_OID)[10:15] == bytes.fromhex("1200 010110")
    finally:
        printers.face.update(2, status={"state": 4, "error": 0})


def test_another_community_gets_no_answer(printers):
    with pytest.raises(NoAnswer):
        snmp_get("192.0.2.2", PRIVATE_ID, community="folio", timeout=0.5)
    with pytest.raises(NoAnswer):
        snmp_get("192.0.2.3", PWG_ID, timeout=0.5)


def test_walks_of_the_agents_own_and_passed_columns(printers):
    # interpreters through GetNext; the namespace's interfaces: lo empty, then the link
    assert snmp_walk("192.0.2.2", INTERPRETERS) == [
        (INTERPRETERS + ".1", '"ZCM-P/R Version 1.00"'),
        (INTERPRETERS + ".2", '"ZCM-P/L2 Version 1.00"')]
    macs = snmp_walk("192.0.2.2", ".1.3.6.1.2.1.2.2.1.6")
    assert [value.strip('" ') for _, value in macs] == ["", "02 6F 72 76 00 02"]
    # the real listeners: the agent's 199, then 515 and 9100 where the printer listens
    ports = {host: [int(value) for _, value in
                    snmp_walk(f"192.0.2.{host}", ".1.3.6.1.2.1.6.13.1.3", community=community)]
             for host, community in ((2, "quarto"), (3, "folio"))}
    assert ports == {2: [199, 515, 9100], 3: [199, 515]}


def test_requests_reach_the_byte_log_and_faults(printers):
    printers.face.fault(2, "na", command="vi", times=1)
    assert snmp_get("192.0.2.2", control_tunnel(cmd("vi", b"\x05"))) == b"\x00@BDC PS\r\nvi:05:NA;\f"
    printers.face.fault(2, "truncate", command="ST2", keep=10, times=1)
    assert snmp_get("192.0.2.2", STATUS_OID) == STATUS[:10]
    log = printers.log()
    assert {"oid": control_tunnel(cmd("vi", b"\x05")), "op": "get"}.items() <= \
        log.events("snmp", "192.0.2.2")[-2].items()
    assert ("vi", b"\x05", "control") in log.commands("192.0.2.2")


def test_a_silenced_answer_comes_too_late_for_the_host(printers):
    # the agent waits for its relay, so silence holds the answer back past
    # the host's time-out; the agent answers again after it
    printers.face.fault(2, "silence", command="name", times=1, ms=1500)
    with pytest.raises(NoAnswer):
        snmp_get("192.0.2.2", NAME_OID, timeout=1)
    assert wait_until(lambda: _answers(NAME_OID), timeout=10) == b"Quarto-Net-7"


def _answers(oid):
    try:
        return snmp_get("192.0.2.2", oid, timeout=1)
    except NoAnswer:
        return None


@pytest.mark.parametrize("size, answered", [(110, True), (111, False)])
def test_the_agent_drops_identifiers_beyond_128_arcs(printers, size, answered):
    # 14 arcs of the tunnel, 4 of its payload header, one a command byte
    command = cmd("zz", bytes(size - 4))
    reply = exchange("192.0.2.2", get_request(data_tunnel(command), 77),
                     timeout=5 if answered else 0.5)
    assert (reply is not None) == answered
    if answered:
        assert reply.endswith(b"@BDC PS\r\nzz:NA;\f")
