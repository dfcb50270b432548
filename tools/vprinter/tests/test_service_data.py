"""Service data in chunks through "ex" 36 10: the read position per
printer, the description keys, and the faults that reach the reply's fields."""

import struct

import pytest

from usb_host import CONTROL, Dot4Host, Node, command
from vprinter_control import description, service_data


def page_request(follow):
    return command("ex", bytes([1, 0, 0, 0, 0x36, 0x10, 0xFE, 0x00, follow]))


def read_page(host, follow):
    """(flag, total, offset, length, chunk) of one reply, checking its frame."""
    host.send(CONTROL, page_request(follow))
    reply = host.receive(CONTROL)
    assert reply[:14] == b"@BDC PS\r\nex36:" and reply[14] == 0x10, reply[:16]
    assert reply.endswith(b";\f")
    flag, total, offset, length = struct.unpack("<BHHH", reply[15:22])
    return flag, total, offset, length, reply[23:-2]


@pytest.fixture
def host(usb, request):
    with Node(usb.attach(0, description(**request.param))) as node:
        dot4 = Dot4Host(node)
        dot4.session()
        yield dot4


@pytest.mark.parametrize("host", [{"service_data": {"size": 1000, "seed": 7}}], indirect=True)
def test_default_chunks_fit_one_packet_and_f_restarts(host, usb):
    data = service_data(1000, 7)
    # 512-byte packets to the host: 6 header bytes, 25 of the reply's own
    assert read_page(host, 0) == (1, 1000, 0, 481, data[:481])
    assert read_page(host, 1) == (1, 1000, 481, 481, data[481:962])
    assert read_page(host, 1) == (0, 1000, 962, 38, data[962:])
    # past the end: an empty last chunk; f = 00 starts again
    assert read_page(host, 1) == (0, 1000, 1000, 0, b"")
    assert read_page(host, 0)[:4] == (1, 1000, 0, 481)
    assert usb.state(0)["service_data"] == {"size": 1000, "chunk": 0, "position": 481}


@pytest.mark.parametrize("host", [{"service_data": "0102030405", "service_data_chunk": 2}],
                         indirect=True)
def test_hex_data_and_chunk_size(host, usb):
    assert [read_page(host, follow) for follow in (0, 1, 1)] == [
        (1, 5, 0, 2, b"\x01\x02"), (1, 5, 2, 2, b"\x03\x04"), (0, 5, 4, 1, b"\x05")]
    # an update of the data starts the position again; other keys keep it
    read_page(host, 0)
    usb.update(0, firmware="ZZ01")
    assert read_page(host, 1)[2] == 2
    usb.update(0, service_data="aabb")
    assert read_page(host, 1) == (0, 2, 0, 2, b"\xaa\xbb")


@pytest.mark.parametrize("host", [{}], indirect=True)
def test_printer_without_service_data(host):
    assert read_page(host, 0) == (0, 0, 0, 0, b"")


@pytest.mark.parametrize("host", [{"service_data": {"size": 100, "seed": 1}}], indirect=True)
def test_faults_reach_the_reply_fields(host, usb):
    usb.fault(0, "wrong_length", command="ex:36", delta=5, times=1)
    assert read_page(host, 0)[3:] == (105, service_data(100, 1))
    usb.fault(0, "malform", command="ex:36", offset=18, value=9, times=1)
    assert read_page(host, 0)[2] == 9
    usb.fault(0, "na", command="ex:36", times=1)
    host.send(CONTROL, page_request(0))
    assert host.receive(CONTROL) == b"@BDC PS\r\nex36:NA;\f"


@pytest.mark.parametrize("bad", [{"service_data": "0g"}, {"service_data": {"size": 65536}},
                                 {"service_data": {"seed": 3}},
                                 {"service_data_chunk": -1}])
def test_bad_keys_are_refused(usb, bad):
    with pytest.raises(Exception, match="service_data"):
        usb.attach(0, description(**bad))


def test_default_media_still_answers_beside_service_data(usb):
    with Node(usb.attach(0, description(default_media=["0102"], service_data="ff"))) as node:
        host = Dot4Host(node)
        host.session()
        host.send(CONTROL, command("ex", bytes([1, 0, 0, 0, 0x36, 0x11, 1])))
        assert host.receive(CONTROL) == b"@BDC PS\r\nex36:\x11\x01\x02;\f"
        assert read_page(host, 0) == (0, 1, 0, 1, b"\xff")
