"""The printer families' own commands as the printer answers them: status
sheets, ink slots, the cleaning notice, paper-feed corrections and the media
amount reset."""

import struct

import pytest

from usb_host import CONTROL, Dot4Host, Node, command
from vprinter_control import family_description

SLOTS = bytes.fromhex("0101020332000500" "0301020314000501" "0601020300010500")
NOTICE = command("ex", bytes([1, 0, 0, 0, 0x4A, 0xC0]))


@pytest.fixture
def printer(usb, request):
    family, overrides = getattr(request, "param", ("Kelvane", {}))
    with Node(usb.attach(0, family_description(family, **overrides))) as node:
        host = Dot4Host(node)
        host.session()
        yield host


def ask(host, letters, params):
    host.send(CONTROL, command(letters, params))
    return host.receive(CONTROL)


def test_status_sheet_categories(printer):
    items = bytes.fromhex("010410270000" "020401000001")
    assert ask(printer, "ss", b"\x01\x03") == (
        b"@BDC PS\r\nss:\x01\x03" + struct.pack("<H", len(items)) + items + b";\f")
    assert ask(printer, "ss", b"\x01\x01") == b"@BDC PS\r\nss:NA;\f"


@pytest.mark.parametrize("printer, notice", [
    (("Kelvane", {}), struct.pack("<ii", 90, 30)),
    (("Kelvane", {"cleaning_notice": {"time": -1, "length": -1}}), b"\xff" * 8),
    (("Tavrin", {}), b"\xff\xff\xff\x7f" * 2),
], indirect=["printer"])
def test_ink_slots_and_cleaning_notice(printer, notice):
    assert ask(printer, "ex", bytes([1, 0, 0, 0, 0x47])) == (
        b"@BDC PS\r\nex47:" + bytes([2 + 4 + len(SLOTS), 4]) + b"\x01\x00\x00\x80\x08" + SLOTS +
        b";\f")
    assert ask(printer, "ex", bytes([1, 0, 0, 0, 0x4A, 0xC0])) == (
        b"@BDC PS\r\nex:0000004A\x00\x00" + notice + b";\f")


@pytest.mark.parametrize("printer", [("ZindarAD", {})], indirect=True)
def test_other_families_lack_the_queries(printer, usb):
    assert ask(printer, "ex", bytes([1, 0, 0, 0, 0x47])) == b"@BDC PS\r\nex47:NA;\f"
    assert ask(printer, "ch", bytes([1, 0x80, 0x80])) == b"@BDC PS\r\nch:\x80\x80\x3d\x00\x00\x00;\f"
    usb.fault(0, "na", command="ex:4A", times=1)
    assert ask(printer, "ex", bytes([1, 0, 0, 0, 0x4A, 0xC0])) == b"@BDC PS\r\nex:0000004ANA;\f"


def test_paper_feed_and_media_amount_reset_change_the_printer(printer, usb):
    feed = bytes([0, 0, 0, 0, 0x1B, 84, 44, 0x11]) + struct.pack("<ii", 1000, -2)
    printer.send(CONTROL, command("EX", feed))
    printer.send(CONTROL, command("EX", bytes([0, 0, 0, 0, 0x48, 0, 0, 0])))
    status = ask(printer, "st", b"\x01")
    assert status.endswith(bytes.fromhex("49050100000000") + b"\x1f\x0aXAB1234567")
    assert usb.state(0)["family"] == {
        "paper_feed_corrections": [{"media": 44, "expected": 1000, "actual": -2}],
        "media_amount_resets": 1,
    }
