"""Media records, tables, ExpandParams, banks, counters, default media and
cleaning values, as the printer keeps and answers them."""

import pytest

from usb_host import CONTROL, DATA, Dot4Host, Node, command
from vprinter_control import description

HEAD = b"@BDC PS\r\nEX:0000001B"
SIGN_RECORD = bytes([0x4C, 3, 0]) + bytes(range(1, 25)) + b"Roll".ljust(32, b" ")


def media_read(number, kind, model=0x4C):
    return command("EX", bytes([1, 0, 0, 0, 0x1B, model, number, kind]))


def media_write(number, kind, data, model=0x4C):
    return command("EX", bytes([0, 0, 0, 0, 0x1B, model, number, kind]) + data)


def bank_select(bank):
    return command("EX", bytes([0, 0, 0, 0, 0x1C, bank, 0]))


BANK_READ = command("EX", bytes([1, 0, 0, 0, 0x1C]))
COUNTER_READ = command("EX", bytes([1, 0, 0, 0, 0x1C, 1]))


@pytest.fixture
def printer(usb, request):
    overrides = getattr(request, "param", {})
    with Node(usb.attach(0, description(**overrides))) as node:
        host = Dot4Host(node)
        host.session()
        yield host


def ask(host, *commands):
    """One remote-mode block; the replies before the status marker's."""
    host.remote(*commands)
    replies = []
    while True:
        reply = host.receive(DATA)
        if reply.startswith(b"@BDC PS\r\nST:"):
            return replies
        replies.append(reply)


def test_written_record_comes_back_with_the_printers_bytes(printer, usb):
    assert ask(printer, media_write(3, 0, SIGN_RECORD[3:]), media_write(3, 0, SIGN_RECORD[3:])) == []
    [reply] = ask(printer, media_read(3, 0))
    expected = bytearray(SIGN_RECORD)
    expected[25] = 0x5A  # the printer's own byte
    expected[26] = 2     # two writes
    assert reply == HEAD + bytes(expected).hex().upper().encode() + b";\f"
    assert usb.state(0)["media"]["records"] == [[3, SIGN_RECORD.hex()]]


def test_table_and_expand_param_per_media_number(printer):
    table = bytes(range(224))
    ask(printer, media_write(5, 0x80, table), media_write(5, 0x08, b"\x34\x12"))
    assert ask(printer, media_read(5, 0x80), media_read(5, 0x08), media_read(6, 0x08)) == [
        HEAD + b"\x4c\x05\x80" + table + b";\f",
        HEAD + b"4C05083412;\f",
        HEAD + b"4C06080000;\f",
    ]


@pytest.mark.parametrize("printer", [{"no_expand_param": True}], indirect=True)
def test_not_available_forms(printer):
    replies = ask(printer, media_read(7, 0), media_read(7, 0x80), media_read(7, 0x08))
    assert replies == [HEAD + b"4C0700NA;\f", HEAD + b"\x4c\x07\x80NA;\f", HEAD + b"4C0708NA;\f"]
    assert replies[0].index(b"NA;\f") == 26 and replies[1].index(b"NA;\f") == 23


@pytest.mark.parametrize("printer", [{"media_never_stores": True,
                                      "media_records": [[3, SIGN_RECORD.hex()]]}], indirect=True)
def test_printer_that_never_stores(printer, usb):
    changed = SIGN_RECORD[:10] + b"\x63" + SIGN_RECORD[11:]
    ask(printer, media_write(3, 0, changed[3:]))
    [reply] = ask(printer, media_read(3, 0))
    assert bytes.fromhex(reply[20:-2].decode())[10] == SIGN_RECORD[10]
    assert usb.state(0)["media"]["update_counts"] == []


def test_counters_follow_the_record_writes(printer):
    ask(printer, media_write(1, 0, SIGN_RECORD[3:]), media_write(30, 0, SIGN_RECORD[3:]),
        media_write(30, 0, SIGN_RECORD[3:]), media_write(31, 0, SIGN_RECORD[3:]))
    [reply] = ask(printer, COUNTER_READ)
    assert reply == b"@BDC PS\r\nEX:0000001C01" + b"00" * 28 + b"02;\f"


@pytest.mark.parametrize("printer", [{"bank": 2}], indirect=True)
def test_bank_select(printer, usb):
    assert ask(printer, BANK_READ) == [b"@BDC PS\r\nEX:0000001C02;\f"]
    assert ask(printer, bank_select(4), BANK_READ) == [b"@BDC PS\r\nEX:0000001C04;\f"]
    usb.update(0, bank_changes_after_reads=2)
    replies = ask(printer, bank_select(9), BANK_READ, BANK_READ, BANK_READ)
    assert replies == [b"@BDC PS\r\nEX:0000001C" + digits + b";\f" for digits in
                       (b"02", b"02", b"09")]  # the update reseeded the bank


def test_default_media_list_and_its_end(usb):
    records = ["0102", "0304"]
    with Node(usb.attach(0, description(default_media=records))) as node:
        host = Dot4Host(node)
        host.session()

        def walk(index):
            host.send(CONTROL, command("ex", bytes([1, 0, 0, 0, 0x36, 0x11, index])))
            return host.receive(CONTROL)

        assert walk(1) == b"@BDC PS\r\nex36:\x11\x01\x02;\f"
        assert walk(2) == b"@BDC PS\r\nex36:\x11\x03\x04;\f"
        end = walk(3)
        assert end[14] != 17 and end.index(b"NA;\f") == 18


def test_cleaning_values_and_maintenance_actions(usb):
    with Node(usb.attach(0, description(cleaning_values=[[0x80, 10000]]))) as node:
        host = Dot4Host(node)
        host.session()
        host.send(CONTROL, command("ch", bytes([1, 0x80, 0x80])))
        assert host.receive(CONTROL) == b"@BDC PS\r\nch:\x80\x80\x10\x27\x00\x00;\f"
        host.send(CONTROL, command("ch", bytes([1, 0x80, 0x81])))
        assert host.receive(CONTROL) == b"@BDC PS\r\nch:\x80\x81NA;\f"
        assert ask(host, command("EX", bytes([0, 0, 0, 0, 0x1E, 0x4C, 0x83])),
                   command("EX", bytes([0, 0, 0, 0, 0x39, 0])),
                   command("EX", bytes([0, 0, 0, 0, 0x02, 1]))) == []
        media = usb.state(0)["media"]
        assert (media["initialised"], media["preheats"], media["buzzer"]) == ([0x83], 1, 1)
