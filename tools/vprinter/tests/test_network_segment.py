"""The segment: one broadcast from the sandbox reaches every printer on the
bridge, and the command-line face sets a segment up and takes it down."""

import json
import os
import socket
import subprocess
import sys
import time

from network_host import snmp_get
from peer_network import Segment
from vprinter_control import description

PEER_NETWORK = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "sandbox", "peer_network.py")

# SNMPv1 GetRequest, community "quarto", request id 7, for the maker's
# device-ID object 1.3.6.1.4.1.32473.1.2.2.1.1.1.1.1 (32473 = 81 FD 59).
DEVICE_ID_REQUEST = bytes.fromhex(
    "302e 020100 0406 71756172746f"
    " a021 020107 020100 020100"
    " 3016 3014 0610 2b06010401 81fd59 0102020101010101 0500")


def test_one_broadcast_reaches_every_printer(tmp_path):
    with Segment(str(tmp_path)) as segment:
        segment.add({host: description(name=f"Quarto-{host}") for host in (2, 3, 4)})
        senders = broadcast(DEVICE_ID_REQUEST, expected=3)
    assert sorted(senders) == ["192.0.2.2", "192.0.2.3", "192.0.2.4"]
    # GetResponse with the request's id and the device ID at its end
    for reply in senders.values():
        assert reply[15:18] == b"\x02\x01\x07" and reply[13] == 0xA2
        assert reply.endswith(b"ELG:1234;")


def broadcast(request, expected):
    """{sender address: reply} of one broadcast, until expected replies came."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        client.settimeout(0.5)
        client.sendto(request, ("255.255.255.255", 161))
        senders = {}
        deadline = time.monotonic() + 3
        while len(senders) < expected and time.monotonic() < deadline:
            try:
                reply, sender = client.recvfrom(2048)
            except socket.timeout:
                continue
            senders[sender[0]] = reply
    return senders


def test_the_command_line_face_sets_up_and_takes_down(tmp_path):
    face = subprocess.Popen(
        [sys.executable, PEER_NETWORK, "segment", "--work", str(tmp_path), "--printers", "2",
         "--community", "folio"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        segment = json.loads(face.stdout.readline())
        assert [(entry["address"], entry["mac"]) for entry in segment["printers"]] == [
            ("192.0.2.2", "02:6f:72:76:00:02"), ("192.0.2.3", "02:6f:72:76:00:03")]
        assert os.path.exists(segment["control"])
        assert snmp_get("192.0.2.3", ".1.3.6.1.4.1.32473.1.1.3.1.14.4.1.2.1",
                        community="folio") == b"ORVIK-T54"
    finally:
        face.stdin.close()
        assert face.wait(30) == 0
    # The kernel removes a namespace's links a moment after the namespace goes.
    assert eventually(lambda: [name for _, name in socket.if_nameindex()
                               if name.startswith("orvik")] == [])
    assert eventually(lambda: subprocess.run(["pgrep", "-x", "snmpd"],
                                             capture_output=True).stdout == b"")


def eventually(check, seconds=10):
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True
