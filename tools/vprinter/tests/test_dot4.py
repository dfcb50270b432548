"""The printer's side of IEEE 1284.4: session set-up, channels, credit both
ways, packets, and the way back to plain mode."""

import struct

import pytest

from usb_host import (CONTROL, DATA, ENTER_PACKET_MODE, ENTER_REMOTE, EXIT_PACKET_MODE,
                      EXIT_REMOTE, Dot4Host, Node, command)
from vprinter_control import description


@pytest.fixture
def host(usb):
    with Node(usb.attach(0)) as node:
        yield Dot4Host(node)


def test_session_set_up_replies(host, usb):
    # enter: 0xC5 of length 8, result 0; Init: 0x80 of length 9, revision
    assert host.enter() == bytes.fromhex("000000080100c500")
    assert host.init() == bytes.fromhex("000000090100" "80" "00" "10")
    # GetSocketID: 0x89 of length name + 9, socket id at offset 8
    assert host.get_socket_id("ORVIK-DATA") == (
        bytes.fromhex("000000130100" "89" "00" "40") + b"ORVIK-DATA")
    assert host.get_socket_id("ORVIK-CTRL")[6:9] == b"\x89\x00\x02"
    assert host.get_socket_id("ORVIK-SCAN")[6:8] == b"\x89\x0a"
    # OpenChannel: sizes cut to what the printer takes, one credit
    assert host.open_channel(DATA, 8192, 512) == (0, 4096, 512, 1)
    assert host.open_channel(CONTROL, 512, 256) == (0, 512, 256, 1)
    assert host.open_channel(CONTROL, 512, 512)[0] == 0x06
    assert host.open_channel(0x30, 512, 512)[0] == 0x09
    assert usb.state(0)["mode"] == "packet"
    assert usb.log().protocol_errors() == []


def test_channel_commands_on_closed_channels_answer_result_8(host):
    host.enter()
    host.init()
    assert host.close_channel(DATA) == 0x08
    assert host.credit(DATA) == 0x08
    assert host.credit_request(DATA) == (0x08, 0)
    host.open_channel(DATA, 4096, 512)
    assert host.close_channel(DATA) == 0


def test_credit_request_grants_at_most_the_description_grant(usb):
    with Node(usb.attach(0, description(channels={"credit_grant": 3}))) as node:
        host = Dot4Host(node)
        host.session()
        assert host.credit_request(DATA, 128) == (0, 3)
        assert host.credit_request(DATA, 2) == (0, 2)
        assert usb.state(0)["channels"]["data"]["host_credit"] == 1 + 3 + 2


def test_remote_command_reply_and_marker_answer_come_in_packets_of_their_own(host, usb):
    host.session()
    host.remote(command("vi", b"\x00"))
    # nothing leaves without credit
    assert host.node.read() is None
    assert host.receive(DATA) == b"@BDC PS\r\nvi:00:AB12C3;\f"
    assert host.receive(DATA) == b"@BDC PS\r\nST:04;\f"
    assert host.credit(DATA) == 0
    assert host.node.read() is None
    assert usb.log().commands(0) == [("vi", b"\x00", "data"), ("ST", b"\x01", "data")]


def test_control_channel_status_request(host):
    host.session()
    host.send(CONTROL, command("st", b"\x01"))
    reply = host.receive(CONTROL)
    assert reply[:10] == b"@BDC ST2\r\n"
    length = struct.unpack("<H", reply[10:12])[0]
    assert length == len(reply) - 12
    assert reply[12:] == bytes.fromhex("010104 020100") + b"\x1f\x0aXAB1234567"


def test_long_reply_goes_out_in_packets_of_the_agreed_size(usb):
    printer = description(device_info=[["NOTE", "x" * 600]])
    with Node(usb.attach(0, printer)) as node:
        host = Dot4Host(node)
        host.enter()
        host.init()
        host.open_channel(CONTROL, 512, 200)
        host.send(CONTROL, command("di", b"\x01"))
        payloads = []
        while not payloads or not payloads[-1].endswith(b"\f"):
            payloads.append(host.receive(CONTROL))
        assert [len(payload) for payload in payloads[:-1]] == [194] * (len(payloads) - 1)
        assert b"".join(payloads).startswith(b"@QJL ID\r\nMFG:ORVIK;")


def test_data_beyond_the_granted_credit_is_a_protocol_error(host, usb):
    host.session()
    host.send(CONTROL, command("st", b"\x01"))
    assert usb.log().protocol_errors() == []
    host.send(CONTROL, command("st", b"\x01"))
    errors = usb.log().protocol_errors()
    assert [error["what"] for error in errors] == ["data packet without credit"]


def test_enter_in_packet_mode_starts_over(host, usb):
    host.session()
    host.remote(command("vi", b"\x00"))
    assert host.enter()[6:8] == b"\xc5\x00"
    assert usb.state(0)["channels"] == {}
    host.init()
    host.open_channel(DATA, 4096, 512)
    host.remote(command("vi", b"\x00"))
    assert host.receive(DATA).startswith(b"@BDC PS\r\nvi:00:")


def test_exit_sequence_on_the_data_channel_returns_to_plain_mode(host, usb):
    host.session()
    host.send(DATA, EXIT_PACKET_MODE + b"\x1b@" + ENTER_REMOTE + command("vi", b"\x00") + EXIT_REMOTE)
    assert usb.state(0)["mode"] == "plain"
    # the rest of the block was read in plain mode and answered plainly
    assert host.node.read() == b"@BDC PS\r\nvi:00:AB12C3;\f"
    # and the enter sequence brings packet mode back
    assert host.enter()[6:8] == b"\xc5\x00"


def test_soft_reset_leaves_packet_mode(host, usb):
    host.session()
    host.node.soft_reset()
    assert usb.state(0)["mode"] == "plain"


def test_printer_without_packet_mode_ignores_the_enter_sequence(usb):
    printer = description(device_id="MFG:ORVIK;CMD:ZCMPL2,END4;MDL:ORVIK-F1;")
    with Node(usb.attach(0, printer)) as node:
        node.write(ENTER_PACKET_MODE)
        # its plain reads bring the status reply unasked
        reply = node.read()
        assert reply.startswith(b"@BDC ST2\r\n")
        assert usb.state(0)["mode"] == "plain"
