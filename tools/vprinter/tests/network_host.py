"""Host-side helpers for the network printers' tests, written apart from the
product's SNMP and LPR code: Debian's snmpget and snmpwalk, a GetRequest
writer for what they cannot send, tshark's view of the segment, and a
minimal LPR client."""

import os
import socket
import subprocess
import threading
import time

AGENT_ENVIRONMENT = dict(os.environ, MIBS="")


class NoSuchName(Exception):
    """The agent answered noSuchName."""


class NoAnswer(Exception):
    """The agent stayed silent."""


def _snmp(tool, address, oid, community, timeout, output):
    run = subprocess.run([tool, "-v1", "-c", community, "-On", output, "-t", str(timeout),
                          "-r", "0", address, oid],
                         env=AGENT_ENVIRONMENT, capture_output=True, text=True)
    if "noSuchName" in run.stdout + run.stderr:
        raise NoSuchName(oid)
    if "Timeout" in run.stderr:
        raise NoAnswer(oid)
    if run.returncode != 0:
        raise RuntimeError(run.stderr)
    return run.stdout


def _hex_value(text):
    """A value printed in hex (-Ox), quoted or not."""
    return bytes.fromhex(text.strip().strip('"'))


def _bindings(output):
    """[(oid, value text)] of snmpwalk's or snmpget's -Oq lines; a value in
    hex may go on over following lines."""
    bindings = []
    for line in output.splitlines():
        if line.startswith("."):
            oid, _, value = line.partition(" ")
            bindings.append([oid, value])
        elif bindings:
            bindings[-1][1] += " " + line
    return bindings


def snmp_get(address, oid, community="quarto", timeout=5):
    """The OCTET STRING bytes of one object."""
    return _hex_value(_bindings(_snmp("snmpget", address, oid, community, timeout, "-Oqx"))[0][1])


def snmp_walk(address, oid, community="quarto", timeout=5):
    """[(oid, value text)] of a column, as snmpwalk prints them."""
    return [(oid_text, value.strip())
            for oid_text, value in _bindings(_snmp("snmpwalk", address, oid, community, timeout,
                                                   "-Oq"))]


def control_tunnel(command):
    """The control tunnel's identifier for command bytes."""
    return ".1.3.6.1.4.1.32473.1.2.2.44.1.1.2.1." + ".".join(str(byte) for byte in command)


def data_tunnel(commands):
    """The data tunnel's identifier: length + 3, 08, the length big-endian,
    the command bytes."""
    n = len(commands)
    payload = bytes([(n + 3) & 0xFF, 0x08, n >> 8, n & 0xFF]) + commands
    return ".1.3.6.1.4.1.32473.1.2.2.40.1.1.2." + ".".join(str(byte) for byte in payload)


class LprClient:
    """One connection to a printer's LPD, one subcommand at a time."""

    def __init__(self, address, port=515, timeout=2.0):
        self.socket = socket.create_connection((address, port), timeout=timeout)

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        self.socket.sendall(data)

    def acknowledgement(self):
        """The printer's answer byte; None when it closed the connection,
        "silent" when nothing came in time."""
        try:
            data = self.socket.recv(1)
        except socket.timeout:
            return "silent"
        return data[0] if data else None

    def step(self, data):
        """Sends data and reads the answer byte; None once the printer has
        closed the connection."""
        try:
            self.send(data)
        except OSError:
            return None
        return self.acknowledgement()

    def preamble(self, control_file, data_name, data_length=1073741824000, queue=b"P1"):
        """The four acknowledgements of a job's preamble."""
        control_name = b"cf" + data_name[2:]
        return [self.step(b"\x02" + queue + b"\n"),
                self.step(b"\x02%d %s\n" % (len(control_file), control_name)),
                self.step(control_file + b"\x00"),
                self.step(b"\x03%d %s\n" % (data_length, data_name))]


def _ber(tag, content):
    size = len(content)
    length = bytes([size]) if size < 0x80 else (
        bytes([0x80 | ((size.bit_length() + 7) // 8)]) + size.to_bytes((size.bit_length() + 7) // 8, "big"))
    return bytes([tag]) + length + content


def get_request(oid, request_id, community=b"quarto"):
    """An SNMPv1 GetRequest for one identifier (value NULL), without the
    128-arc limit of Debian's tools."""
    arcs = [int(arc) for arc in oid.strip(".").split(".")]
    encoded = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        groups = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            groups.append(0x80 | (arc & 0x7F))
        encoded += bytes(reversed(groups))
    binding = _ber(0x30, _ber(0x06, bytes(encoded)) + b"\x05\x00")
    pdu = _ber(0xA0, _ber(0x02, request_id.to_bytes(4, "big")) + b"\x02\x01\x00\x02\x01\x00" +
               _ber(0x30, binding))
    return _ber(0x30, b"\x02\x01\x00" + _ber(0x04, community) + pdu)


def exchange(address, request, timeout=5.0):
    """Sends one datagram to port 161; the first datagram back, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(timeout)
        client.sendto(request, (address, 161))
        try:
            return client.recv(65535)
        except socket.timeout:
            return None


class Capture:
    """tshark decoding the SNMP datagrams on the segment's bridge as they
    pass, one dict of FIELDS a datagram; one start per test module, since
    each start costs seconds."""

    FIELDS = ["ip.src", "ip.dst", "udp.srcport", "udp.dstport", "snmp.community",
              "snmp.request_id", "snmp.error_status", "snmp.name", "snmp.version",
              "snmp.data", "_ws.expert.message", "frame.protocols"]

    def __init__(self, interface="orvikbr0"):
        command = ["tshark", "-i", interface, "-l", "-n", "-f", "udp port 161 or udp src port 161",
                   "-T", "fields", "-E", "occurrence=f", "-E", "separator=\t"]
        for field in self.FIELDS:
            command += ["-e", field]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # tshark says it captures a little before it does: probe until an
        # empty broadcast datagram shows
        while "Capturing on" not in self.process.stderr.readline():
            if self.process.poll() is not None:
                raise RuntimeError("tshark did not start")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            for _ in range(100):
                probe.sendto(b"", ("192.0.2.255", 161))
                if self.datagrams(lambda line: line["ip.dst"] == "192.0.2.255", timeout=0.1):
                    return
        raise RuntimeError("tshark captures nothing")

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(dict(zip(self.FIELDS, line.rstrip("\n").split("\t"))))

    def mark(self):
        """A position in the capture, for datagrams(since=...)."""
        return len(self.lines)

    def datagrams(self, condition, count=1, timeout=5.0, since=0):
        """The captured datagrams from since on that meet condition, once
        count of them came (or after timeout)."""
        deadline = time.monotonic() + timeout
        while True:
            found = [line for line in self.lines[since:] if condition(line)]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.02)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self._reader.join(5)
