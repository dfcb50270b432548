"""A minimal host for the rig's own tests, written apart from the product's
communication library: raw usblp node access and the host's half of IEEE
1284.4, just enough to drive the virtual printer byte by byte."""

import errno
import fcntl
import os
import struct
import time

ENTER_PACKET_MODE = b"\x00\x00\x00\x1b\x01@QJL 1284.4\n@QJL\n@QJL\n"
EXIT_PACKET_MODE = b"\x00\x00\x00\x1b\x01@QJL 1284.4\n@QJL     \n"
ENTER_REMOTE = b"\x1b(R\x08\x00\x00REMOTE1"
EXIT_REMOTE = b"\x1b\x00\x00\x00"
STATUS_MARKER = b"ST\x01\x00\x01"
DATA, CONTROL = 0x40, 0x02


def ioc(direction, number, size):
    """The usblp request: direction (0 none, 2 read), type 'P', number, size."""
    return (direction << 30) | (size << 16) | (ord("P") << 8) | number


def command(letters, params=b""):
    return letters.encode() + struct.pack("<H", len(params)) + params


class Node:
    """An open usblp node, read-write and non-blocking as the host opens it."""

    def __init__(self, path, flags=os.O_RDWR | os.O_NONBLOCK):
        self.fd = os.open(path, flags)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def device_id(self, size=512):
        buffer = bytearray(size)
        fcntl.ioctl(self.fd, ioc(2, 1, size), buffer)
        return bytes(buffer)

    def two_ints(self, number):
        buffer = bytearray(8)
        fcntl.ioctl(self.fd, ioc(2, number, 8), buffer)
        return struct.unpack("ii", buffer)

    def soft_reset(self):
        fcntl.ioctl(self.fd, ioc(0, 7, 0))

    def write(self, data):
        assert os.write(self.fd, data) == len(data)

    def read(self, size=512):
        """One read; None when the printer has nothing (EAGAIN)."""
        try:
            return os.read(self.fd, size)
        except BlockingIOError:
            return None

    def read_wait(self, size=512, timeout=2.0):
        """Reads until something comes; None after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            data = self.read(size)
            if data is not None or time.monotonic() >= deadline:
                return data
            time.sleep(0.005)


class Dot4Host:
    """The host's half of IEEE 1284.4 over a Node."""

    def __init__(self, node):
        self.node = node

    def transact(self, request, expect_reply=True):
        self.node.write(request)
        if not expect_reply:
            return None
        reply = self.node.read_wait()
        assert reply is not None, "no reply to " + request.hex()
        assert reply[:2] == b"\x00\x00", reply.hex()
        return reply

    def request(self, body):
        """A command packet on socket 0: header, then body."""
        return self.transact(struct.pack(">BBHBB", 0, 0, 6 + len(body), 1, 0) + body)

    def enter(self):
        return self.transact(ENTER_PACKET_MODE)

    def init(self):
        return self.request(b"\x00\x10")

    def get_socket_id(self, name):
        return self.request(b"\x09" + name.encode())

    def open_channel(self, socket, to_printer, to_host):
        """(result, size to printer, size to host, credit for the host)."""
        reply = self.request(struct.pack(">BBBHHHH", 1, socket, socket, to_printer, to_host, 0, 0))
        return (reply[7],) + struct.unpack(">HHH", reply[10:16])

    def close_channel(self, socket):
        return self.request(bytes([2, socket, socket, 0]))[7]

    def credit(self, socket, count=1):
        return self.request(struct.pack(">BBBH", 3, socket, socket, count))[7]

    def credit_request(self, socket, count=128):
        """(result, credit granted)."""
        reply = self.request(struct.pack(">BBBHH", 4, socket, socket, count, 0xFFFF))
        return reply[7], struct.unpack(">H", reply[10:12])[0]

    def session(self):
        """Enter, Init and both channels opened with the host's usual sizes."""
        assert self.enter()[6:8] == b"\xc5\x00"
        assert self.init()[6:8] == b"\x80\x00"
        assert self.open_channel(DATA, 4096, 512)[0] == 0
        assert self.open_channel(CONTROL, 512, 512)[0] == 0

    def send(self, socket, payload):
        self.node.write(struct.pack(">BBHBB", socket, socket, 6 + len(payload), 0, 1) + payload)

    def receive(self, socket, timeout=2.0):
        """Grants one credit and reads one packet for socket; its payload."""
        assert self.credit(socket) == 0
        packet = self.node.read_wait(timeout=timeout)
        assert packet is not None, "no packet"
        assert packet[0] == socket and packet[1] == socket, packet.hex()
        assert struct.unpack(">H", packet[2:4])[0] == len(packet)
        return packet[6:]

    def remote(self, *commands):
        """A remote-mode block on the data channel, closed by the status marker."""
        self.send(DATA, ENTER_REMOTE + b"".join(commands) + STATUS_MARKER + EXIT_REMOTE)


def expect_errno(code, function, *args):
    try:
        function(*args)
    except OSError as error:
        assert error.errno == code, f"{errno.errorcode.get(error.errno)} instead of {errno.errorcode[code]}"
        return
    raise AssertionError(f"no {errno.errorcode[code]}")
