"""The rig's fixtures: printers plugged and unplugged at run time, faults,
the byte log, and processes started through ProcessDriver."""

import errno
import os
import socket
import stat
import subprocess
import textwrap

import pytest

from rig import ControlError, PeerNetwork


def node_names():
    return sorted(os.listdir("/dev/usb"))


def test_printers_come_and_go_at_run_time(rig):
    assert node_names() == []
    rig.attach(0)
    rig.attach(2, serial="XAB7654321", faults=[{"mode": "busy"}])
    assert node_names() == ["lp0", "lp2"]
    with pytest.raises(OSError) as busy:
        os.open("/dev/usb/lp2", os.O_RDWR | os.O_NONBLOCK)
    assert busy.value.errno == errno.EBUSY
    rig.detach(2)
    assert node_names() == ["lp0"]
    with pytest.raises(ControlError):
        rig.detach(2)


def test_a_held_node_is_busy_for_others(printer):
    with printer.hold(0):
        with pytest.raises(OSError) as busy:
            os.open("/dev/usb/lp0", os.O_RDWR | os.O_NONBLOCK)
        assert busy.value.errno == errno.EBUSY
    os.close(os.open("/dev/usb/lp0", os.O_RDWR | os.O_NONBLOCK))


def test_faults_updates_and_the_log_reach_the_printer(printer):
    fd = os.open("/dev/usb/lp0", os.O_RDWR | os.O_NONBLOCK)
    try:
        block = b"\x1b(R\x08\x00\x00REMOTE1" + b"vi\x01\x00\x00" + b"\x1b\x00\x00\x00"
        printer.update(0, firmware="ZZ99")
        os.write(fd, block)
        assert os.read(fd, 512) == b"@BDC PS\r\nvi:00:ZZ99;\f"
        printer.fault(0, "na", command="vi", times=1)
        os.write(fd, block)
        assert os.read(fd, 512) == b"@BDC PS\r\nvi:00:NA;\f"
    finally:
        os.close(fd)
    log = printer.log()
    assert log.host_bytes(0) == block * 2
    assert [letters for letters, _, _ in log.commands(0)] == ["vi", "vi"]
    assert printer.state(0)["open"] == 0


STAND_IN = """\
    #!/usr/bin/python3
    # Answers every request line with returnCode 0 and lists /dev/usb on stderr.
    import json, os, sys, urllib.parse
    print(" ".join(sorted(os.listdir("/dev/usb"))), file=sys.stderr, flush=True)
    for line in sys.stdin:
        answer = json.dumps({"ID": int(line.split(",")[0]), "returnCode": 0})
        print(urllib.parse.quote(answer, safe=""), flush=True)
"""


def test_process_starts_through_the_driver_with_printers_attached(printer, tmp_path):
    stand_in = tmp_path / "stand-in"
    stand_in.write_text(textwrap.dedent(STAND_IN))
    stand_in.chmod(stand_in.stat().st_mode | stat.S_IXUSR)
    process = printer.start_process(executable=str(stand_in))
    process.send("7,Test,x")
    assert process.wait_answer(7)["returnCode"] == 0
    process.close_input()
    assert process.wait_exit() == 0
    assert process.log_lines() == ["lp0"]


def test_printer_process_runs_against_the_rig(process):
    process.close_input()
    assert process.wait_exit() == 0
    assert os.listdir("/dev/usb") == ["lp0"]


ECHO = """\
import socket
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("0.0.0.0", 16161))
print("up", flush=True)
data, sender = server.recvfrom(512)
server.sendto(b"echo:" + data, sender)
"""


def test_peer_network_answers_a_broadcast():
    with PeerNetwork() as peer:
        echo = peer.popen(["/usr/bin/python3", "-c", ECHO], stdout=subprocess.PIPE)
        try:
            assert echo.stdout.readline() == b"up\n"
            client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            client.settimeout(5)
            client.sendto(b"hello", ("255.255.255.255", 16161))
            data, sender = client.recvfrom(512)
            assert (data, sender[0]) == (b"echo:hello", "192.0.2.2")
        finally:
            echo.kill()
            echo.wait()
    assert "orvik0" not in [name for _, name in socket.if_nameindex()]
