"""The printer's answers to the command protocol, on the control channel, in
remote-mode blocks and in plain mode."""

import struct

import pytest

from usb_host import CONTROL, DATA, ENTER_REMOTE, EXIT_REMOTE, Dot4Host, Node, command
import vprinter_control
from vprinter_control import description


@pytest.fixture
def host(usb):
    with Node(usb.attach(0)) as node:
        host = Dot4Host(node)
        host.session()
        yield host


def control_reply(host, letters, params):
    host.send(CONTROL, command(letters, params))
    return host.receive(CONTROL)


@pytest.mark.parametrize("letters, params, reply", [
    # device information: the device ID's pairs and the region
    ("di", b"\x01", b"@QJL ID\r\nMFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:ORVIK-T54;CLS:PRINTER;"
                    b"DES:ORVIK-T54;ELG:1234;RID:03;\f"),
    # version, echoing the parameter
    ("vi", b"\x00", b"@BDC PS\r\nvi:00:AB12C3;\f"),
    ("vi", b"\x05", b"@BDC PS\r\nvi:05:AB12C3;\f"),
    # what the printer does not know: "NA" behind the command's echo
    ("zz", b"\x01", b"@BDC PS\r\nzz:NA;\f"),
    ("ex", bytes.fromhex("0100000036"), b"@BDC PS\r\nex36:NA;\f"),
    ("EX", bytes.fromhex("010000005a"), b"@BDC PS\r\nEX:0000005ANA;\f"),
    # the current bank, and the error list: status 00, a count, the codes
    ("EX", bytes.fromhex("010000001c"), b"@BDC PS\r\nEX:0000001C01;\f"),
    ("ex", bytes.fromhex("010000004000"), b"@BDC PS\r\nex40:00\x00;\f"),
])
def test_control_channel_replies(host, letters, params, reply):
    assert control_reply(host, letters, params) == reply


def test_serial_number_reply_layout(host):
    reply = control_reply(host, "cd", b"\x00")
    assert reply.startswith(b"@BDC PS\r\n")
    cd = reply[reply.index(b"cd:"):]
    length = struct.unpack("<H", cd[5:7])[0]
    # a record of that length, then "/", the type and ";\f"; type 0x10 puts
    # the serial number at offset 38
    assert len(cd) == 7 + length + 4 and length > 40
    assert cd[-4:] == b"/\x10;\f"
    assert cd[38:48] == b"XAB1234567"


def test_status_reply_follows_the_description_and_its_updates(host, usb):
    usb.update(0, status={"state": 2, "error": 7, "fields": [[0x0F, "0300616e"], ["0x1f", "41"]]})
    reply = control_reply(host, "st", b"\x01")
    # the description's own serial field replaces the one from "serial"
    assert reply == b"@BDC ST2\r\n" + struct.pack("<H", 15) + bytes.fromhex(
        "010102 020107 0f040300616e 1f0141")


def test_missing_firmware_and_serial_answer_na(usb):
    with Node(usb.attach(0, description(firmware="", serial=""))) as node:
        host = Dot4Host(node)
        host.session()
        assert control_reply(host, "vi", b"\x00") == b"@BDC PS\r\nvi:00:NA;\f"
        assert control_reply(host, "cd", b"\x00") == b"@BDC PS\r\ncd:NA;\f"


def test_action_and_set_commands_get_no_reply(host, usb):
    host.send(DATA, ENTER_REMOTE + command("CH", b"\x00\x10") + EXIT_REMOTE)
    assert usb.state(0)["channels"]["data"]["pending"] == 0
    host.remote(command("EX", bytes.fromhex("000000001c0200")))
    assert host.receive(DATA).startswith(b"@BDC PS\r\nST:")


@pytest.mark.parametrize("overrides, letters, params, reply", [
    ({"bank": 0x1F}, "EX", bytes.fromhex("010000001c"), b"@BDC PS\r\nEX:0000001C1F;\f"),
    ({"bank": None}, "EX", bytes.fromhex("010000001c"), b"@BDC PS\r\nEX:0000001CNA;\f"),
    ({"all_errors": [0x11, 0x25]}, "ex", bytes.fromhex("010000004000"),
     b"@BDC PS\r\nex40:00\x02\x11\x25;\f"),
])
def test_bank_and_error_list_follow_the_description(usb, overrides, letters, params, reply):
    with Node(usb.attach(0, description(**overrides))) as node:
        host = Dot4Host(node)
        host.session()
        assert control_reply(host, letters, params) == reply


def test_commands_outside_remote_mode_are_print_data(host, usb):
    host.send(DATA, command("vi", b"\x00"))
    assert usb.state(0)["channels"]["data"]["pending"] == 0
    assert usb.log().commands(0) == []


END4 = description(device_id="MFG:ORVIK;CMD:ZCMPL2,END4;MDL:ORVIK-F1;",
                   pi_data={"0x80": "00" * 700})


def page_request(kind, page, chunk=512):
    return (ENTER_REMOTE + command("PI", struct.pack("<BBHH", 1, kind, page, chunk)) + EXIT_REMOTE)


def read_page_reply(node):
    """Reads past the unasked status replies to the "@BDC PI" reply."""
    for _ in range(5):
        reply = node.read_wait(2048)
        if reply.startswith(b"@BDC PI\r\n"):
            assert struct.unpack("<H", reply[9:11])[0] == len(reply) - 11
            return reply
    raise AssertionError("no PI reply")


def test_plain_mode_page_information(usb):
    with Node(usb.attach(0, END4)) as node:
        assert node.read().startswith(b"@BDC ST2\r\n")
        node.write(page_request(0x80, 0))
        header = read_page_reply(node)
        # two pages of 512 bytes hold the 700 bytes
        assert struct.unpack("<HH", header[21:25]) == (2, 512)
        data = b""
        for page in (1, 2):
            node.write(page_request(0x80, page))
            reply = read_page_reply(node)
            size = struct.unpack("<H", reply[29:31])[0]
            data += reply[35:35 + size]
            assert reply[35 + size:] == b";\f"
        assert data == bytes(700)
        # an unknown kind and a page beyond the last answer "NA" at offset 21
        for request in (page_request(0x81, 0), page_request(0x80, 3)):
            node.write(request)
            assert read_page_reply(node)[21:23] == b"NA"


# Media information as the description gives it: an "@BDC PM" reply with one
# paper-size group, a paper-source reply, and 700 bytes of extended
# information (two pages of 256).
PM_REPLY = b"@BDC PM\r\nS\x01T\x00\x87//M\x00\x01\x00\x00/\r\n"
SOURCE_REPLY = b"@BDC PM\r\nS\x01T\x00\x04//\r\n"
EXT_INFO = bytes(range(256)) + b"\xaa" * 44
MEDIA = description(media_info=PM_REPLY.hex(), media_sources=SOURCE_REPLY.hex(),
                    media_ext_info=EXT_INFO.hex())


@pytest.fixture
def media_host(usb):
    with Node(usb.attach(0, MEDIA)) as node:
        host = Dot4Host(node)
        host.session()
        yield host


@pytest.mark.parametrize("letters, params, reply", [
    # the three media replies, whole, by their parameter
    ("pm", b"\x01", PM_REPLY),
    ("pm", b"\x02", SOURCE_REPLY),
    ("pm", b"\x03", EXT_INFO),
    # paged extended information: "pm:", the request's five bytes, the page
    ("pm", b"\x03\x00\x00\x00\x01", b"pm:\x03\x00\x00\x00\x01" + bytes.fromhex("02000001") + b";\f"),
    ("pm", b"\x03\x02\x00\x00\x01",
     b"pm:\x03\x02\x00\x00\x01" + bytes.fromhex("0200 0200 0001 0000 2c00 00000000")
     + EXT_INFO[256:] + b";\f"),
    # a page beyond the last, a chunk size of 0, an unknown parameter
    ("pm", b"\x03\x03\x00\x00\x01", b"pm:NA;\f"),
    ("pm", b"\x03\x00\x00\x00\x00", b"pm:NA;\f"),
    ("pm", b"\x04", b"pm:NA;\f"),
    # job reset and continue
    ("rj", bytes(6) + b"ZCMPRLib", b"rj:OK;\f"),
    ("pe", b"\x01", b"pe:OK;\f"),
], ids=["media", "sources", "extended", "page-header", "last-page", "page-beyond", "chunk-0",
        "unknown", "reset", "continue"])
def test_printing_replies_on_the_control_channel(media_host, letters, params, reply):
    assert control_reply(media_host, letters, params) == reply


def test_media_replies_missing_from_the_description_answer_na(host):
    for params in (b"\x01", b"\x02", b"\x03", b"\x03\x00\x00\x00\x01"):
        assert control_reply(host, "pm", params) == b"pm:NA;\f"


def test_job_reset_answers_na_under_its_fault(media_host, usb):
    usb.fault(0, "na", command="rj", times=1)
    assert control_reply(media_host, "rj", bytes(6) + b"ZCMPRLib") == b"rj:NA;\f"
    assert control_reply(media_host, "rj", bytes(6) + b"ZCMPRLib") == b"rj:OK;\f"


# Canned replies stand in for the table's answer, byte for byte.
CANNED = {
    # a reply without its ";\f" terminator
    "vi": {"text": "@BDC PS\r\nvi:00:AB12"},
    # "NA" behind the echo of one extended sub-command only
    "ex:40": {"text": "@BDC PS\r\nex40:NA;\f"},
    # longer than one packet towards the host (512 bytes with the header)
    "di": "40514a4c2049440d0a" + "41" * 600 + "0c",
    # a remote-mode command the table does not know
    "XY": {"text": "@BDC PS\r\nXY:NA;NA;\f"},
}


@pytest.fixture
def canned_host(usb):
    with Node(usb.attach(0, description(replies=CANNED))) as node:
        host = Dot4Host(node)
        host.session()
        yield host


@pytest.mark.parametrize("letters, params, reply", [
    ("vi", b"\x00", b"@BDC PS\r\nvi:00:AB12"),
    ("ex", bytes.fromhex("0100000040"), b"@BDC PS\r\nex40:NA;\f"),
    # another sub-command of the same letters still gets the table's answer
    ("ex", bytes.fromhex("0100000041"), b"@BDC PS\r\nex41:NA;\f"),
    ("st", b"\x01", None),
])
def test_canned_replies_on_the_control_channel(canned_host, letters, params, reply):
    got = control_reply(canned_host, letters, params)
    if reply is None:
        assert got.startswith(b"@BDC ST2\r\n")
    else:
        assert got == reply


def test_canned_reply_longer_than_a_packet_arrives_in_pieces(canned_host):
    canned_host.send(CONTROL, command("di", b"\x01"))
    first = canned_host.receive(CONTROL)
    second = canned_host.receive(CONTROL)
    assert len(first) == 512 - 6
    assert first + second == b"@QJL ID\r\n" + b"A" * 600 + b"\f"


def test_canned_reply_in_a_remote_mode_block_and_after_an_update(canned_host, usb):
    canned_host.remote(command("XY", b"\x00"))
    assert canned_host.receive(DATA) == b"@BDC PS\r\nXY:NA;NA;\f"
    assert canned_host.receive(DATA).startswith(b"@BDC PS\r\nST:")
    usb.update(0, replies={"XY": "4f4b"})
    canned_host.remote(command("XY", b"\x00"))
    assert canned_host.receive(DATA) == b"OK"


def test_na_fault_wins_over_a_canned_reply(canned_host, usb):
    usb.fault(0, mode="na", command="vi")
    assert control_reply(canned_host, "vi", b"\x00") == b"@BDC PS\r\nvi:00:NA;\f"


def test_malformed_replies_key_is_refused(usb):
    for replies in ({"vi": "zz"}, {"vi": {"hex": "00"}}, ["vi"]):
        with pytest.raises(vprinter_control.ControlError):
            usb.attach(0, description(replies=replies))
