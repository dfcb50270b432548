"""The virtual usblp nodes: presence, opening, ioctls, reads and writes, and
the byte log."""

import errno
import os
import struct
import threading
import time

import pytest

from usb_host import ENTER_REMOTE, EXIT_REMOTE, Node, command, expect_errno, ioc
from vprinter_control import description, wait_until


def test_only_attached_nodes_exist(usb):
    usb.attach(0)
    usb.attach(3)
    assert sorted(os.listdir("/dev/usb")) == ["lp0", "lp3"]
    for index in range(20):
        if index in (0, 3):
            assert os.stat(f"/dev/usb/lp{index}").st_size == 0
        else:
            expect_errno(errno.ENOENT, os.stat, f"/dev/usb/lp{index}")
    expect_errno(errno.ENOENT, os.stat, "/dev/usb/lp20")
    usb.detach(3)
    assert os.listdir("/dev/usb") == ["lp0"]


def test_a_held_node_answers_ebusy_until_closed(usb):
    path = usb.attach(0)
    first = Node(path)
    expect_errno(errno.EBUSY, Node, path)
    first.close()
    Node(path).close()


def test_nodes_do_not_seek(usb):
    with Node(usb.attach(0)) as node:
        expect_errno(errno.ESPIPE, os.lseek, node.fd, 0, os.SEEK_SET)


def test_ioctls_answer_from_the_description(usb):
    device_id = "MFG:ORVIK;CMD:ZCMPL2;MDL:ORVIK-T54;"
    with Node(usb.attach(0, description(device_id=device_id, vid=0xFE1D, pid=0x0A01,
                                        bus=3, address=7))) as node:
        full = struct.pack(">H", len(device_id) + 2) + device_id.encode()
        # the length counts its own two bytes; a short buffer gets a cut copy
        # that still reports the full length
        assert node.device_id(512)[:len(full)] == full
        assert node.device_id(512)[len(full):] == bytes(512 - len(full))
        assert node.device_id(10) == full[:10]
        assert node.two_ints(6) == (0xFE1D, 0x0A01)
        assert node.two_ints(5) == (3, 7)
        node.soft_reset()
        import fcntl
        # unknown number, wrong direction, too small for two ints
        expect_errno(errno.ENOTTY, fcntl.ioctl, node.fd, ioc(2, 9, 8), bytearray(8))
        expect_errno(errno.ENOTTY, fcntl.ioctl, node.fd, ioc(0, 1, 0))
        expect_errno(errno.EINVAL, fcntl.ioctl, node.fd, ioc(2, 6, 4), bytearray(4))


def test_non_blocking_read_with_nothing_answers_eagain(usb):
    with Node(usb.attach(0)) as node:
        expect_errno(errno.EAGAIN, os.read, node.fd, 512)


def test_blocking_read_waits_for_the_reply(usb):
    path = usb.attach(0, description(exclusive_open=False))
    with Node(path, os.O_RDWR) as reader, Node(path) as writer:
        result = {}
        thread = threading.Thread(target=lambda: result.update(data=os.read(reader.fd, 512)))
        thread.start()
        time.sleep(0.1)
        assert thread.is_alive()
        writer.write(ENTER_REMOTE + command("vi", b"\x00") + EXIT_REMOTE)
        thread.join(2)
        assert result["data"] == b"@BDC PS\r\nvi:00:AB12C3;\f"


def test_a_short_read_leaves_the_rest_for_the_next(usb):
    with Node(usb.attach(0)) as node:
        node.write(ENTER_REMOTE + command("vi", b"\x00") + EXIT_REMOTE)
        assert node.read(5) == b"@BDC "
        assert node.read(512) == b"PS\r\nvi:00:AB12C3;\f"
        assert node.read(512) is None


def test_byte_log_records_both_directions_in_order(usb):
    before = time.monotonic()
    with Node(usb.attach(0)) as node:
        block = ENTER_REMOTE + command("vi", b"\x00") + EXIT_REMOTE
        node.write(block)
        reply = node.read()
        node.read()
    log = usb.log()
    assert log.host_bytes(0) == block
    assert log.printer_bytes(0) == reply
    kinds = [entry["ev"] for entry in log.events(node=0)]
    assert kinds == ["attach", "open", "write", "command", "read", "read", "close"]
    assert log.events("read")[-1]["error"] == "EAGAIN"
    times = [entry["t"] for entry in log.entries]
    assert before <= times[0] and times == sorted(times) and times[-1] <= time.monotonic()
    assert log.commands(0) == [("vi", b"\x00", "plain")]


def test_unplugged_node_fails_open_handles_and_disappears(usb):
    path = usb.attach(0)
    with Node(path) as node:
        usb.detach(0)
        expect_errno(errno.ENOENT, os.stat, path)
        expect_errno(errno.ENODEV, os.read, node.fd, 512)
        expect_errno(errno.ENODEV, os.write, node.fd, b"x")
        expect_errno(errno.ENODEV, node.device_id)
    # a new printer may take the node again
    usb.attach(0)
    Node(path).close()


def test_unplug_wakes_a_waiting_read(usb):
    path = usb.attach(0)
    with Node(path, os.O_RDWR) as node:
        result = {}

        def read():
            try:
                os.read(node.fd, 512)
            except OSError as error:
                result["errno"] = error.errno

        thread = threading.Thread(target=read)
        thread.start()
        time.sleep(0.1)
        usb.detach(0, error="EIO")
        thread.join(2)
        assert result == {"errno": errno.EIO}


def test_bad_control_requests_are_refused(usb):
    from vprinter_control import ControlError
    usb.attach(0)
    for request in ({"op": "attach", "node": 0, "description": description()},
                    {"op": "attach", "node": 20, "description": description()},
                    {"op": "attach", "node": 1, "description": {"vid": 1}},
                    {"op": "attach", "node": 1, "description": description(colour=True)},
                    {"op": "fault", "node": 0, "fault": {"mode": "melt"}},
                    {"op": "state", "node": 5},
                    {"op": "dance", "node": 0}):
        with pytest.raises(ControlError):
            usb.request(**request)
    assert wait_until(lambda: usb.state(0)["open"] == 0)


def test_a_child_closing_an_inherited_descriptor_leaves_the_node_held(usb):
    import subprocess
    path = usb.attach(0)
    parent = Node(path)
    # the child gets the descriptor at fork and closes it at exec and at exit
    subprocess.run(["/bin/true"], check=True)
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)
    expect_errno(errno.EBUSY, Node, path)
    parent.close()
    Node(path).close()
