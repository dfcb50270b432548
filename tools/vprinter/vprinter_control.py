"""Client of the virtual USB printers: starts the vprinter process, talks to
its control socket and reads its byte log.

Used by the rig's own tests and by the program-level fixtures; it needs
root and a private mount namespace (the sandbox), since it mounts over the
device directory.
"""

import json
import os
import socket
import subprocess
import tempfile
import time

def description(**overrides):
    """A packet-mode printer description; keyword arguments replace keys."""
    value = {
        "device_id": "MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:ORVIK-T54;CLS:PRINTER;"
                     "DES:ORVIK-T54;ELG:1234;",
        "vid": "0xfe1d",
        "pid": "0x0a01",
        "bus": 3,
        "address": 7,
        "serial": "XAB1234567",
        "firmware": "AB12C3",
        "region": "03",
        "status": {"state": 4, "error": 0},
    }
    value.update(overrides)
    return value


def service_data(size, seed=0):
    """The bytes a description's {"size": size, "seed": seed} serves: bits
    16-23 of each step of x = x * 1103515245 + 12345 (32 bits) from seed."""
    data = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        data[i] = (x >> 16) & 0xFF
    return bytes(data)


class ControlError(RuntimeError):
    """The vprinter refused a control request."""


class VirtualUsb:
    """One vprinter process serving the nodes under mount_point."""

    def __init__(self, executable=None, mount_point="/dev/usb", work_dir=None):
        self.executable = executable or os.environ["ORVIK_VPRINTER"]
        self.mount_point = mount_point
        self._own_dir = None
        if work_dir is None:
            self._own_dir = tempfile.TemporaryDirectory(prefix="vprinter-")
            work_dir = self._own_dir.name
        self.work_dir = work_dir
        self.control_path = os.path.join(work_dir, "control.sock")
        self.log_path = os.path.join(work_dir, "bytes.log")
        self.process = None
        self._socket = None
        self._reader = None

    def start(self, timeout=10.0):
        self.process = subprocess.Popen(
            [self.executable, *self._mode_arguments(), "--control", self.control_path,
             "--log", self.log_path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline()
        if line.strip() != b"ready":
            self.process.wait(timeout)
            raise RuntimeError("vprinter did not start: " + self.process.stderr.read().decode())
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.settimeout(timeout)
        self._socket.connect(self.control_path)
        self._reader = self._socket.makefile("rb")
        return self

    def _mode_arguments(self):
        os.makedirs(self.mount_point, exist_ok=True)
        return ["--mount", self.mount_point]

    def stop(self):
        if self._socket is not None:
            self._reader.close()
            self._socket.close()
            self._socket = None
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._own_dir is not None:
            self._own_dir.cleanup()
            self._own_dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def request(self, **fields):
        """Sends one control request; returns the answer, raises ControlError."""
        self._socket.sendall(json.dumps(fields).encode() + b"\n")
        answer = json.loads(self._reader.readline())
        if not answer["ok"]:
            raise ControlError(answer["error"])
        return answer

    def attach(self, node, printer=None):
        """Attaches a printer (a description dict; the default one when None)."""
        self.request(op="attach", node=node, description=printer or description())
        return f"{self.mount_point}/lp{node}"

    def detach(self, node, error=None):
        """Unplugs: the node disappears; open handles answer ENODEV (or error)."""
        fields = {"op": "detach", "node": node}
        if error is not None:
            fields["error"] = error
        self.request(**fields)

    def fault(self, node, mode, **rule):
        """Switches on a fault mode; rule keys as in a description's "faults"."""
        rule["mode"] = mode
        self.request(op="fault", node=node, fault=rule)

    def clear_faults(self, node):
        self.request(op="clear_faults", node=node)

    def update(self, node, **changes):
        """Replaces top-level description keys (status, firmware, ...)."""
        self.request(op="update", node=node, changes=changes)

    def state(self, node):
        return self.request(op="state", node=node)["state"]

    def log(self):
        return ByteLog(self.log_path)


class VirtualNetwork(VirtualUsb):
    """One vprinter process serving network printers (its --network mode);
    tools/sandbox/peer_network.py's Segment starts it and attaches the
    printers with their namespaces. Nodes are the printers' host numbers,
    log names their addresses."""

    def __init__(self, executable=None, work_dir=None):
        super().__init__(executable, mount_point=None, work_dir=work_dir)

    def _mode_arguments(self):
        return ["--network", self.work_dir]

    def relay_path(self, node):
        return os.path.join(self.work_dir, f"relay-{node}.sock")

    def attach(self, node, printer=None, namespace=None, name=None):
        fields = {"op": "attach", "node": node, "description": printer or description(),
                  "namespace": namespace}
        if name is not None:
            fields["name"] = name
        self.request(**fields)


class ByteLog:
    """The vprinter's log: one dict per line with "t" (time.monotonic()
    seconds), "node" ("lp0"), "ev" and the event's own keys."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as file:
            self.entries = [json.loads(line) for line in file if line.strip()]

    def events(self, ev=None, node=None):
        return [entry for entry in self.entries
                if (ev is None or entry["ev"] == ev)
                and (node is None or entry["node"] == _node_name(node))]

    def host_bytes(self, node=None):
        """Every byte the host wrote, joined."""
        return b"".join(bytes.fromhex(entry["data"]) for entry in self.events("write", node))

    def printer_bytes(self, node=None):
        """Every byte the host read, joined."""
        return b"".join(bytes.fromhex(entry["data"]) for entry in self.events("read", node))

    def commands(self, node=None, channel=None):
        """(letters, parameter bytes, channel) of every command the printer took."""
        return [(entry["cmd"], bytes.fromhex(entry["params"]), entry["channel"])
                for entry in self.events("command", node)
                if channel is None or entry["channel"] == channel]

    def protocol_errors(self, node=None):
        return self.events("protocol_error", node)


def _node_name(node):
    return node if isinstance(node, str) else f"lp{node}"


def wait_until(condition, timeout=5.0, step=0.01):
    """Polls condition until it is true; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def wait_for_log(source, holds, timeout=10.0, step=0.02):
    """source.log() once holds(log) is true, or the last one read when
    timeout seconds have passed, so the caller's assert shows what it holds.
    A network printer records an LPR job's bytes after the host has let go
    of them: the data file runs until the connection closes, and the host is
    done once it has written and closed, while the printer may still be
    reading."""
    deadline = time.monotonic() + timeout
    log = source.log()
    while not holds(log) and time.monotonic() < deadline:
        time.sleep(step)
        log = source.log()
    return log


FAMILY_MODELS = {
    "OstrelAD": "Quillon OstrelAD-640",
    "PravoAD": "Quillon PravoAD-540",
    "ZindarAD": "Quillon ZindarAD-760",
    "Tavrin": "Quillon Tavrin-1640",
    "Kelvane": "Quillon Kelvane-1840",
}


def family_description(family, **overrides):
    """A printer of one of the five families ("Tavrin", ...): its model text
    in the device ID, media amount used 10000 in unit 1, and the family's
    own answers: ink slots (colour codes 1, 3, 6) and status-sheet categories
    0 and 3 for Tavrin and Kelvane, a cleaning notice of 90 s and 30 for
    Kelvane, cleaning value 128 of 61 s for ZindarAD."""
    model = FAMILY_MODELS[family]
    value = description(
        device_id=f"MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:{model};CLS:PRINTER;DES:ORVIK {model};ELG:1234;",
        vid="0xf00d",
        pid="0x1%d40" % list(FAMILY_MODELS).index(family),
        firmware="XA0100",
        status={"state": 4, "error": 0, "fields": [[73, "0110270000"]]},
    )
    if family in ("Tavrin", "Kelvane"):
        value["ink_slots"] = {"common": "01000080",
                              "slots": ["0101020332000500", "0301020314000501", "0601020300010500"]}
        value["status_sheets"] = {"0": [[1, "180C1F173B3B"], [7, "C0A80105"]],
                                  "3": [[1, "10270000"], [2, "01000001"]]}
    if family == "Kelvane":
        value["cleaning_notice"] = {"time": 90, "length": 30}
    if family == "ZindarAD":
        value["cleaning_values"] = [[128, 61]]
    value.update(overrides)
    return value
