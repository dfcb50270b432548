"""Fault modes, switched on from the description or at run time, each seen
from the host's side."""

import errno
import os
import struct
import time

import pytest

from usb_host import CONTROL, DATA, ENTER_REMOTE, EXIT_REMOTE, Dot4Host, Node, command, expect_errno
from vprinter_control import description

VERSION = b"@BDC PS\r\nvi:00:AB12C3;\f"
STATUS = b"@BDC ST2\r\n\x12\x00" + bytes.fromhex("010104 020100") + b"\x1f\x0aXAB1234567"


def ask(node, letters, params):
    """A plain-mode remote block with one command; every read until quiet."""
    node.write(ENTER_REMOTE + command(letters, params) + EXIT_REMOTE)
    reads = []
    # replies are queued before the write returns, so a short quiet spell ends them
    while (data := node.read_wait(timeout=0.03)) is not None:
        reads.append(data)
    return reads


@pytest.mark.parametrize("rule, letters, params, reads", [
    # silence: no answer, once
    ({"mode": "silence", "command": "vi"}, "vi", b"\x00", []),
    # replies cut, changed, with a wrong length field
    ({"mode": "truncate", "keep": 10}, "vi", b"\x00", [VERSION[:10]]),
    ({"mode": "truncate"}, "st", b"\x01", [STATUS[:len(STATUS) // 2]]),
    ({"mode": "malform", "offset": 1, "value": 0x21}, "vi", b"\x00", [b"@!" + VERSION[2:]]),
    ({"mode": "malform"}, "vi", b"\x00", [b"\xbf" + VERSION[1:]]),
    ({"mode": "wrong_length", "delta": 3}, "st", b"\x01",
     [STATUS[:10] + b"\x15\x00" + STATUS[12:]]),
    ({"mode": "wrong_length", "delta": -18}, "st", b"\x01",
     [STATUS[:10] + b"\x00\x00" + STATUS[12:]]),
    # not available, in each command's form
    ({"mode": "na", "command": "vi"}, "vi", b"\x00", [b"@BDC PS\r\nvi:00:NA;\f"]),
    ({"mode": "na"}, "st", b"\x01", [b"st:NA;\f"]),
    # a reply collected over several reads, or behind an unasked status block
    ({"mode": "split", "pieces": 3}, "vi", b"\x00", [VERSION[:8], VERSION[8:16], VERSION[16:]]),
    ({"mode": "status_block"}, "vi", b"\x00", [STATUS + VERSION]),
    # rules for other commands leave this one alone
    ({"mode": "silence", "command": "di"}, "vi", b"\x00", [VERSION]),
    ({"mode": "na", "command": "ex:36"}, "ex", bytes.fromhex("0100000040"), [b"@BDC PS\r\nex40:00\x00;\f"]),
    ({"mode": "silence", "command": "ex:36"}, "ex", bytes.fromhex("0100000040"),
     [b"@BDC PS\r\nex40:00\x00;\f"]),
    # a rule for a sub-command that answers silences it
    ({"mode": "silence", "command": "ex:40"}, "ex", bytes.fromhex("0100000040"), []),
])
def test_reply_faults(usb, rule, letters, params, reads):
    with Node(usb.attach(0)) as node:
        usb.fault(0, times=1, **rule)
        assert ask(node, letters, params) == reads
        # times: 1 used the rule up
        assert ask(node, "vi", b"\x00") == [VERSION]


def test_sub_command_rule_hits_only_its_sub_command(usb):
    with Node(usb.attach(0)) as node:
        usb.fault(0, "na", command="ex:40")
        assert ask(node, "ex", bytes.fromhex("0100000036")) == [b"@BDC PS\r\nex36:NA;\f"]
        assert ask(node, "ex", bytes.fromhex("0100000040")) == [b"@BDC PS\r\nex40:00NA;\f"]
        assert usb.log().events("fault") == usb.log().events("fault")[:1]


def test_delay_holds_the_reply_back(usb):
    with Node(usb.attach(0)) as node:
        usb.fault(0, "delay", command="vi", ms=300)
        start = time.monotonic()
        node.write(ENTER_REMOTE + command("vi", b"\x00") + EXIT_REMOTE)
        assert node.read() is None
        assert node.read_wait(timeout=2) == VERSION
        assert time.monotonic() - start >= 0.3


def test_delay_wakes_a_blocking_read(usb):
    with Node(usb.attach(0), os.O_RDWR) as node:
        usb.fault(0, "delay", ms=200)
        start = time.monotonic()
        node.write(ENTER_REMOTE + command("vi", b"\x00") + EXIT_REMOTE)
        assert os.read(node.fd, 512) == VERSION
        assert 0.2 <= time.monotonic() - start < 1.5


def test_after_and_times_count_occasions(usb):
    printer = description(faults=[{"mode": "na", "command": "vi", "after": 1, "times": 2}])
    with Node(usb.attach(0, printer)) as node:
        answers = [ask(node, "vi", b"\x00")[0] for _ in range(4)]
        assert answers == [VERSION, b"@BDC PS\r\nvi:00:NA;\f", b"@BDC PS\r\nvi:00:NA;\f", VERSION]


def test_clear_faults_ends_them(usb):
    with Node(usb.attach(0)) as node:
        usb.fault(0, "silence")
        assert ask(node, "vi", b"\x00") == []
        assert usb.log().events("fault")[-1]["mode"] == "silence"
        usb.clear_faults(0)
        assert ask(node, "vi", b"\x00") == [VERSION]


def test_busy_refuses_opens(usb):
    path = usb.attach(0, description(faults=[{"mode": "busy", "times": 2}]))
    expect_errno(errno.EBUSY, Node, path)
    expect_errno(errno.EBUSY, Node, path)
    Node(path).close()
    usb.fault(0, "busy")
    expect_errno(errno.EBUSY, Node, path)


@pytest.mark.parametrize("error, code", [(None, errno.ENODEV), ("EIO", errno.EIO)])
def test_unplug_in_the_middle_of_a_session(usb, error, code):
    rule = {"command": "vi"} if error is None else {"command": "vi", "error": error}
    with Node(usb.attach(0)) as node:
        host = Dot4Host(node)
        host.session()
        usb.fault(0, "unplug", **rule)
        host.send(CONTROL, command("st", b"\x01"))
        assert host.receive(CONTROL).startswith(b"@BDC ST2")
        # the write that carries the command goes through; the node is gone after it
        host.remote(command("vi", b"\x00"))
        expect_errno(errno.ENOENT, os.stat, "/dev/usb/lp0")
        expect_errno(code, os.read, node.fd, 512)
        assert [entry["ev"] for entry in usb.log().events()][-2:] == ["command", "unplug"]


def test_result_fault_refuses_open_channel_twice(usb):
    with Node(usb.attach(0)) as node:
        host = Dot4Host(node)
        host.enter()
        host.init()
        usb.fault(0, "result", command="OpenChannel", result=4, times=2)
        results = [host.open_channel(DATA, 4096, 512)[0] for _ in range(3)]
        assert results == [4, 4, 0]
        usb.fault(0, "result", command="enter", result=2)
        assert host.enter()[6:8] == b"\xc5\x02"


def test_transport_replies_take_the_reply_faults_too(usb):
    with Node(usb.attach(0)) as node:
        host = Dot4Host(node)
        usb.fault(0, "wrong_length", command="Init", delta=1)
        host.enter()
        reply = host.init()
        assert struct.unpack(">H", reply[2:4])[0] == len(reply) + 1


def test_credit_starvation(usb):
    with Node(usb.attach(0)) as node:
        host = Dot4Host(node)
        host.enter()
        host.init()
        usb.fault(0, "credit_starvation")
        assert host.open_channel(CONTROL, 512, 512) == (0, 512, 512, 0)
        assert host.credit_request(CONTROL) == (0, 0)
        usb.clear_faults(0)
        assert host.credit_request(CONTROL) == (0, 8)


def test_write_stall_takes_no_data(usb):
    with Node(usb.attach(0)) as node:
        usb.fault(0, "write_stall", times=2)
        block = ENTER_REMOTE + command("vi", b"\x00") + EXIT_REMOTE
        expect_errno(errno.EAGAIN, os.write, node.fd, block)
        expect_errno(errno.EAGAIN, os.write, node.fd, block)
        node.write(block)
        assert node.read_wait() == VERSION
        assert usb.log().host_bytes(0) == block


MARKER_ANSWER = b"@BDC PS\r\nST:04;\f"


def test_join_sends_a_reply_and_the_next_in_one_piece(usb):
    status_marker = b"ST\x01\x00\x01"
    with Node(usb.attach(0)) as node:
        # plain mode: one read
        usb.fault(0, "join", command="vi", times=1)
        node.write(ENTER_REMOTE + command("vi", b"\x00") + status_marker + EXIT_REMOTE)
        assert node.read_wait() == VERSION + MARKER_ANSWER
        assert node.read_wait(timeout=0.05) is None
        # packet mode: one data packet
        host = Dot4Host(node)
        host.session()
        usb.fault(0, "join", command="vi", times=1)
        host.remote(command("vi", b"\x00"))
        assert host.receive(DATA) == VERSION + MARKER_ANSWER
        # used up: the next replies come apart again
        host.remote(command("vi", b"\x00"))
        assert host.receive(DATA) == VERSION
        assert host.receive(DATA) == MARKER_ANSWER
