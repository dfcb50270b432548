"""Peer network namespaces for tests inside the sandbox: a namespace joined
to the sandbox's own by a veth pair, where a virtual network printer can run
and answer broadcasts; and a segment of up to 253 network printers on one
bridge. Addresses come from 192.0.2.0/24 (TEST-NET-1), which exists only
inside the sandbox.

The segment has a command-line face for C++ tests and benchmarks:

    peer_network.py segment --work DIR --printers N [--vprinter PATH]
                            [--description FILE] [--community TEXT]

prints one JSON line (the face's control socket and byte log, and each
printer's host number, address, MAC address and spool directory) once every
agent answers, and tears the segment down when its standard input ends or
it gets SIGTERM.
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "vprinter"))
import vprinter_control  # noqa: E402


def require_private_network():
    """Refuses (RuntimeError) unless this is the sandbox's private network
    namespace: only loopback and the rig's own veth links exist there."""
    # /sys shows the namespace that mounted it; the interface list is our own.
    links = [name for _, name in socket.if_nameindex()]
    foreign = [link for link in links if link != "lo" and not link.startswith("orvik")]
    if os.environ.get("ORVIK_SANDBOX") != "1" or foreign:
        raise RuntimeError("broadcast tests need the sandbox's private network namespace; "
                           f"links here: {sorted(links)}")


def _ip(*arguments, namespace=None):
    command = ["ip", *arguments]
    if namespace is not None:
        command = ["nsenter", f"--net={namespace}", "--", *command]
    subprocess.run(command, check=True, capture_output=True)


class PeerNetwork:
    """A peer namespace with the address peer_address, reached from here
    through the link orvik<index> with host_address; broadcasts to
    255.255.255.255 leave through that link."""

    def __init__(self, index=0, host_address="192.0.2.1", peer_address="192.0.2.2"):
        require_private_network()
        self.link = f"orvik{index}"
        self.host_address = host_address
        self.peer_address = peer_address
        self._holder = None

    def start(self):
        # A sleeping process holds the namespace; it ends with stop().
        self._holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "infinity"])
        own = os.readlink("/proc/self/ns/net")
        deadline = time.monotonic() + 5
        while os.readlink(f"/proc/{self._holder.pid}/ns/net") == own:
            if time.monotonic() > deadline:
                raise RuntimeError("the peer namespace did not come up")
            time.sleep(0.005)
        peer_link = self.link + "p"
        _ip("link", "add", self.link, "type", "veth", "peer", "name", peer_link)
        _ip("link", "set", peer_link, "netns", str(self._holder.pid))
        _ip("addr", "add", self.host_address + "/24", "dev", self.link)
        _ip("link", "set", self.link, "up")
        _ip("route", "add", "default", "dev", self.link)
        _ip("addr", "add", self.peer_address + "/24", "dev", peer_link, namespace=self.namespace)
        _ip("link", "set", peer_link, "up", namespace=self.namespace)
        _ip("link", "set", "lo", "up", namespace=self.namespace)
        return self

    @property
    def namespace(self):
        return f"/proc/{self._holder.pid}/ns/net"

    def popen(self, command, **options):
        """Starts command inside the peer namespace."""
        return subprocess.Popen(["nsenter", f"--net={self.namespace}", "--", *command], **options)

    def stop(self):
        if self._holder is not None:
            # The veth pair goes with the namespace.
            self._holder.kill()
            self._holder.wait()
            self._holder = None
            subprocess.run(["ip", "link", "del", self.link], capture_output=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


SUBNET = "192.0.2"
BRIDGE = "orvikbr0"
FIRST_HOST, LAST_HOST = 2, 254
# Subtrees the agent passes to the printer's face; MIB-II stays its own.
PASSED_SUBTREES = (".1.3.6.1.4.1.32473", ".1.3.6.1.4.1.2699", ".1.3.6.1.2.1.43")
# The agent's socket in /proc/<pid>/net/udp: 0.0.0.0, port 161.
AGENT_SOCKET = " 00000000:00A1 "


def _batch(commands, namespace=None):
    """An ip process that runs commands (in namespace when given): its
    command line and its standard input."""
    command = ["ip", "-batch", "-"]
    if namespace is not None:
        command = ["nsenter", f"--net={namespace}", "--", *command]
    return command, "\n".join(commands) + "\n"


def _run_all(runs):
    """Runs (command, input) pairs side by side; raises when one fails."""
    processes = [(subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True), text)
                 for command, text in runs]
    failures = []
    for process, text in processes:
        _, error = process.communicate(text)
        if process.returncode != 0:
            failures.append(f"{process.args}: {error.strip()}")
    if failures:
        raise RuntimeError("; ".join(failures))


def default_mac(host):
    return f"02:6f:72:76:00:{host:02x}"


class SegmentPrinter:
    """One printer of a segment: its namespace and its SNMP agent."""

    def __init__(self, segment, host, printer):
        self.segment = segment
        self.host = host
        self.address = f"{SUBNET}.{host}"
        self.description = printer
        network = printer.get("network", {})
        self.mac = network.get("mac") or default_mac(host)
        self.community = network.get("community", "quarto")
        self.directory = os.path.join(segment.work_dir, f"printer-{host}")
        self.namespace = os.path.join(self.directory, "netns")
        self.spool = os.path.join(segment.work_dir, "spool", self.address)
        self.agent = None

    def namespace_creation(self):
        """The command that makes the namespace, kept by a bind mount on a file."""
        os.makedirs(os.path.join(self.directory, "persist"), exist_ok=True)
        open(self.namespace, "w").close()
        return ["unshare", f"--net={self.namespace}", "true"], ""

    def link_creation(self):
        """The commands that join the namespace to this one and address it."""
        return _batch([f"link add eth0 type veth peer name orvikv{self.host} netns {os.getpid()}",
                       f"link set eth0 address {self.mac}",
                       f"addr add {self.address}/24 dev eth0",
                       "link set eth0 up",
                       "link set lo up"], namespace=self.namespace)

    def agent_configuration(self):
        relay = self.segment.face.relay_path(self.host)
        lines = ["agentaddress udp:161", f"rocommunity {self.community}"]
        lines += [f"pass_persist {subtree} {self.segment.vprinter} --relay {relay}"
                  for subtree in PASSED_SUBTREES]
        return "\n".join(lines) + "\n"

    def start_agent(self):
        """Starts Debian's snmpd in the namespace, reading only our file."""
        configuration = os.path.join(self.directory, "snmpd.conf")
        with open(configuration, "w") as file:
            file.write(self.agent_configuration())
        environment = dict(os.environ, MIBS="",
                           SNMP_PERSISTENT_DIR=os.path.join(self.directory, "persist"))
        self.agent = subprocess.Popen(
            ["nsenter", f"--net={self.namespace}", "--", "snmpd", "-f", "-C", "-c",
             configuration, "-Lf", os.path.join(self.directory, "snmpd.log")],
            env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

    def agent_listening(self):
        """True once the agent's UDP socket is bound (its own namespace's table)."""
        try:
            with open(f"/proc/{self.agent.pid}/net/udp") as table:
                return any(AGENT_SOCKET in line for line in table)
        except (FileNotFoundError, ProcessLookupError):
            return False

    def stop_agent(self):
        """Asks the agent to end; stop() waits for it."""
        if self.agent is not None and self.agent.poll() is None:
            self.agent.terminate()

    def stop(self):
        self.stop_agent()
        if self.agent is not None:
            try:
                self.agent.wait(10)
            except subprocess.TimeoutExpired:
                self.agent.kill()
                self.agent.wait()
            self.agent = None
        if os.path.exists(self.namespace):
            # The namespace, and the veth pair with it, ends with its last holder.
            subprocess.run(["umount", self.namespace], capture_output=True)


class Segment:
    """A bridge in this namespace (192.0.2.1/24 and the default route, so one
    send to 255.255.255.255 reaches every printer) and network printers on
    it, .2 to .254, each in its own namespace with Debian's snmpd and the
    vprinter's network face (one face process serves them all)."""

    def __init__(self, work_dir, vprinter=None, host_address=f"{SUBNET}.1"):
        require_private_network()
        self.work_dir = work_dir
        self.vprinter = vprinter or os.environ["ORVIK_VPRINTER"]
        self.host_address = host_address
        self.face = vprinter_control.VirtualNetwork(self.vprinter, work_dir=work_dir)
        self.printers = {}

    def start(self):
        os.makedirs(self.work_dir, exist_ok=True)
        _run_all([_batch([f"link add {BRIDGE} type bridge",
                           f"addr add {self.host_address}/24 dev {BRIDGE}",
                           f"link set {BRIDGE} up",
                           f"route add default dev {BRIDGE}"])])
        self.face.start()
        return self

    def add(self, printers, timeout=60.0):
        """Adds printers ({host: description}) and waits until each agent
        listens. Returns the SegmentPrinter objects in host order."""
        added = []
        for host, printer in sorted(printers.items()):
            if not FIRST_HOST <= host <= LAST_HOST or host in self.printers:
                raise ValueError(f"host {host} is out of range or taken")
            entry = SegmentPrinter(self, host, printer or vprinter_control.description())
            self.printers[host] = entry
            added.append(entry)
        # Namespaces and links of many printers are made side by side.
        _run_all([entry.namespace_creation() for entry in added])
        _run_all([entry.link_creation() for entry in added])
        _run_all([_batch([f"link set orvikv{entry.host} master {BRIDGE} up" for entry in added])])
        for entry in added:
            self.face.attach(entry.host, entry.description, namespace=entry.namespace,
                             name=entry.address)
            entry.start_agent()
        deadline = time.monotonic() + timeout
        for entry in added:
            while not entry.agent_listening():
                if entry.agent.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"snmpd for {entry.address} did not start; see "
                                       f"{entry.directory}/snmpd.log")
                time.sleep(0.01)
        return added

    def add_one(self, host, printer=None):
        return self.add({host: printer})[0]

    def remove(self, host):
        entry = self.printers.pop(host)
        entry.stop()
        self.face.detach(host)

    def stop(self):
        for entry in self.printers.values():
            entry.stop_agent()
        for entry in self.printers.values():
            entry.stop()
        self.printers = {}
        self.face.stop()
        subprocess.run(["ip", "link", "del", BRIDGE], capture_output=True)

    def log(self):
        return self.face.log()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def _segment_command(arguments):
    printer = vprinter_control.description()
    if arguments.description:
        with open(arguments.description) as file:
            printer = json.load(file)
    if arguments.community:
        printer = dict(printer, network=dict(printer.get("network", {}),
                                             community=arguments.community))
    signal.signal(signal.SIGTERM, _stop_on_signal)
    with Segment(arguments.work, arguments.vprinter) as segment:
        hosts = range(FIRST_HOST, FIRST_HOST + arguments.printers)
        added = segment.add({host: printer for host in hosts})
        print(json.dumps({
            "control": segment.face.control_path, "log": segment.face.log_path,
            "printers": [{"host": entry.host, "address": entry.address, "mac": entry.mac,
                          "spool": entry.spool} for entry in added]}), flush=True)
        while sys.stdin.buffer.read(4096):
            pass


def _stop_on_signal(*_):
    # Leaves the blocking read of standard input; the segment's with-block
    # tears everything down on the way out.
    raise SystemExit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    segment = commands.add_parser("segment", help="a segment of network printers")
    segment.add_argument("--work", required=True, help="work directory (created)")
    segment.add_argument("--printers", type=int, default=1,
                         help=f"printers from .{FIRST_HOST} on (at most 253)")
    segment.add_argument("--vprinter", help="the vprinter executable (default $ORVIK_VPRINTER)")
    segment.add_argument("--description", help="JSON description every printer gets")
    segment.add_argument("--community", help="community of every printer's agent")
    arguments = parser.parse_args()
    if not 1 <= arguments.printers <= LAST_HOST - FIRST_HOST + 1:
        parser.error("--printers takes 1 to 253")
    _segment_command(arguments)


if __name__ == "__main__":
    main()
