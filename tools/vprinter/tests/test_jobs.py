"""The data channel inside a print job: behind the language entry the
printer steps over each ESC command by its 32-bit length, so bytes of raster
data that look like control sequences stay data."""

import struct

import pytest

from usb_host import DATA, ENTER_REMOTE, EXIT_REMOTE, Dot4Host, Node, command


def job_command(code, name, params=b""):
    return bytes([0x1B, code]) + struct.pack("<I", len(params)) + name + params


LANGUAGE = b"\x1b(R\x06\x00\x00ZCMPR"
# Raster data holding a remote-mode block, a reset and a packet-mode exit.
TRICKY = ENTER_REMOTE + command("rs", b"\x01") + EXIT_REMOTE + b"\x1b@" + b"\x00\x00\x00\x1b\x01"
LINE = struct.pack(">HHBH", 0, 0, 0, len(TRICKY)) + TRICKY


@pytest.fixture
def host(usb):
    with Node(usb.attach(0)) as node:
        host = Dot4Host(node)
        host.session()
        yield host


@pytest.mark.parametrize("piece", [4096, 25])
def test_job_commands_are_stepped_over_by_their_length(host, usb, piece):
    stream = (LANGUAGE + job_command(0x71, b"setq", bytes(9)) + job_command(0x70, b"sttp")
              + job_command(0x64, b"dsnd", LINE) + job_command(0x70, b"endp", b"\x00")
              + job_command(0x6A, b"endj")
              # behind the job end, remote mode works again
              + ENTER_REMOTE + command("JE", b"\x00") + EXIT_REMOTE)
    for start in range(0, len(stream), piece):
        host.send(DATA, stream[start:start + piece])
    log = usb.log()
    commands = [(letters, channel) for letters, _, channel in log.commands(0)]
    assert commands == [("setq", "data"), ("sttp", "data"), ("dsnd", "data"), ("endp", "data"),
                        ("endj", "data"), ("JE", "data")]
    # What the data channel carried, unwrapped from its packets.
    carried = b"".join(bytes.fromhex(entry["data"]) for entry in log.events("channel", 0)
                       if entry["socket"] == 0x40)
    assert carried == stream


def test_a_reset_between_job_commands_ends_the_job(host, usb):
    stream = (LANGUAGE + job_command(0x70, b"sttp") + b"\x1b@"
              + ENTER_REMOTE + command("JE", b"\x00") + EXIT_REMOTE)
    host.send(DATA, stream)
    assert [letters for letters, _, _ in usb.log().commands(0)] == ["sttp", "JE"]
