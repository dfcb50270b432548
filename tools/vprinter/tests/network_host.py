"""Host-side helpers for the network printers' tests, written apart from the
product's SNMP and LPR code: Debian's snmpget and snmpwalk, and a minimal
LPR client."""

import os
import socket
import subprocess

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


def snmp_get(address, oid, community="quarto", timeout=2):
    """The OCTET STRING bytes of one object."""
    return _hex_value(_bindings(_snmp("snmpget", address, oid, community, timeout, "-Oqx"))[0][1])


def snmp_walk(address, oid, community="quarto", timeout=2):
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
