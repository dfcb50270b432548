#!/usr/bin/python3
"""Peer network namespaces for tests inside the sandbox: a namespace joined
to the sandbox's own by a veth pair, where a virtual network printer can run
and answer broadcasts; and a segment of up to 253 network printers on one
bridge, with fault responders and LPRng peers beside them. Addresses come
from 192.0.2.0/24 (TEST-NET-1) and 198.51.100.0/24 (TEST-NET-2), which exist
only inside the sandbox.

The segment has a command-line face for C++ tests and benchmarks:

    peer_network.py segment --work DIR --printers N [--vprinter PATH]
                            [--description FILE] [--community TEXT]
                            [--responder HOST]... [--lprng HOST[=SIZE]]...

prints one JSON line (the face's control socket and byte log; each
printer's host number, address, MAC address and spool directory; each fault
responder's addresses and plan file; each LPRng peer's address) once every
agent answers, and tears the segment down when its standard input ends or
it gets SIGTERM. Printers take the hosts from 2 on; give responders and
LPRng peers hosts above them.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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
SECOND_SUBNET = "198.51.100"
BRIDGE = "orvikbr0"
LPRNG_CONFIGURATION = "/etc/lprng/lpd.conf"
# A listening socket in /proc/<pid>/net/tcp: 0.0.0.0, port 515, state LISTEN.
LPD_LISTENER = " 00000000:0203 00000000:0000 0A "
RESPONDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_responder.py")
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


class SegmentPeer:
    """A namespace on the segment with its address and MAC address."""

    def __init__(self, segment, host, mac, directory):
        self.segment = segment
        self.host = host
        self.address = f"{SUBNET}.{host}"
        self.second_address = f"{SECOND_SUBNET}.{host}"
        self.mac = mac or default_mac(host)
        self.directory = directory
        self.namespace = os.path.join(directory, "netns")

    def namespace_creation(self):
        """The command that makes the namespace, kept by a bind mount on a file."""
        os.makedirs(self.directory, exist_ok=True)
        open(self.namespace, "w").close()
        return ["unshare", f"--net={self.namespace}", "true"], ""

    def link_creation(self):
        """The commands that join the namespace to this one and address it;
        the second address serves the fault responder."""
        return _batch([f"link add eth0 type veth peer name orvikv{self.host} netns {os.getpid()}",
                       f"link set eth0 address {self.mac}",
                       f"addr add {self.address}/24 dev eth0",
                       f"addr add {self.second_address}/32 dev eth0",
                       "link set eth0 up",
                       "link set lo up"], namespace=self.namespace)

    def release_namespace(self):
        if os.path.exists(self.namespace):
            # The namespace, and the veth pair with it, ends with its last holder.
            subprocess.run(["umount", "-n", self.namespace], capture_output=True)


class SegmentPrinter(SegmentPeer):
    """One printer of a segment: its namespace and its SNMP agent, Debian's
    snmpd or the fault responder (fault_responder.py), which also answers
    from a second address, 198.51.100.N."""

    def __init__(self, segment, host, printer, agent="snmpd"):
        if agent not in ("snmpd", "responder"):
            raise ValueError(f"unknown agent {agent}")
        network = printer.get("network", {})
        super().__init__(segment, host, network.get("mac"),
                         os.path.join(segment.work_dir, f"printer-{host}"))
        self.agent_kind = agent
        self.description = printer
        self.community = network.get("community", "quarto")
        self.spool = os.path.join(segment.work_dir, "spool", self.address)
        self.plan = os.path.join(self.directory, "plan.json")
        self.agent = None

    def agent_configuration(self):
        relay = self.segment.face.relay_path(self.host)
        lines = ["agentaddress udp:161", f"rocommunity {self.community}"]
        lines += [f"pass_persist {subtree} {self.segment.vprinter} --relay {relay}"
                  for subtree in PASSED_SUBTREES]
        return "\n".join(lines) + "\n"

    def start_agent(self):
        if self.agent_kind == "responder":
            self.start_responder()
        else:
            self.start_snmpd()

    def start_responder(self):
        self.set_plan([])
        relay = self.segment.face.relay_path(self.host)
        self.agent = subprocess.Popen(
            ["nsenter", f"--net={self.namespace}", "--", sys.executable, RESPONDER,
             "--relay", relay, "--plan", self.plan, "--community", self.community,
             "--second-address", self.second_address,
             "--log", os.path.join(self.directory, "responder.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def set_plan(self, rules):
        """The fault responder's rules (see fault_responder.py); it reads the
        file again at its next request."""
        with open(self.plan + ".new", "w") as file:
            json.dump(rules, file)
        os.replace(self.plan + ".new", self.plan)

    def responder_log(self):
        """The fault responder's log entries: community, id, oid, mode."""
        path = os.path.join(self.directory, "responder.log")
        if not os.path.exists(path):
            return []
        with open(path) as file:
            return [json.loads(line) for line in file if line.strip()]

    def start_snmpd(self):
        """Starts Debian's snmpd in the namespace, reading only our file."""
        configuration = os.path.join(self.directory, "snmpd.conf")
        os.makedirs(os.path.join(self.directory, "persist"), exist_ok=True)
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
        self.release_namespace()


class LprngPeer(SegmentPeer):
    """Debian's LPRng lpd on the segment: queue P1, its spool on a tmpfs of
    spool_size (a tmpfs charges only what is written, so "2T" costs
    nothing), configured by an lpd.conf bind-mounted over the package's
    inside the sandbox. It acknowledges a job's preamble as far as its spool
    allows and drops a job whose connection closes before the data's end."""

    def __init__(self, segment, host, spool_size):
        # lpd works as the daemon user: its files sit in a directory that
        # user can reach, outside the test's private work directory.
        super().__init__(segment, host, None, tempfile.mkdtemp(prefix="orvik-lprng-"))
        os.chmod(self.directory, 0o755)
        self.spool_size = spool_size
        self.spool = os.path.join(self.directory, "spool")
        self.process = None
        self.mounts = []

    def start(self, timeout=20.0):
        os.makedirs(self.spool)
        self._mount(["-t", "tmpfs", "-o", f"size={self.spool_size},mode=0755", "orvik-lprng",
                     self.spool])
        queue = os.path.join(self.spool, "P1")
        os.makedirs(queue)
        shutil.chown(self.spool, "daemon", "lp")
        shutil.chown(queue, "daemon", "lp")
        files = {
            "lpd.conf": (f"printcap_path={self.directory}/printcap\n"
                         f"perms_path={self.directory}/lpd.perms\n"
                         f"lockfile={self.directory}/lpd.lock\n"
                         "lpd_listen_port=515\nunix_socket_path=off\n"),
            "printcap": f"P1:sd={queue}:lp=/dev/null\n",
            "lpd.perms": "DEFAULT ACCEPT\n",
        }
        for name, text in files.items():
            with open(os.path.join(self.directory, name), "w") as file:
                file.write(text)
        self._mount(["--bind", os.path.join(self.directory, "lpd.conf"), LPRNG_CONFIGURATION])
        self.process = subprocess.Popen(
            ["nsenter", f"--net={self.namespace}", "--", "lpd", "-F"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.directory, "lpd.err"), "w"))
        deadline = time.monotonic() + timeout
        while not self.listening():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"lpd on {self.address} did not start; see {self.directory}")
            time.sleep(0.01)

    def listening(self):
        try:
            with open(f"/proc/{self.process.pid}/net/tcp") as table:
                return any(LPD_LISTENER in line for line in table)
        except (FileNotFoundError, ProcessLookupError):
            return False

    def _mount(self, arguments):
        # -n: /run stays the machine's in the sandbox; its mount table is not ours.
        subprocess.run(["mount", "-n", *arguments], check=True, capture_output=True)
        self.mounts.append(arguments[-1])

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None
        for target in reversed(self.mounts):
            subprocess.run(["umount", "-n", target], capture_output=True)
        self.mounts = []
        self.release_namespace()
        shutil.rmtree(self.directory, ignore_errors=True)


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
        self.lprng = {}

    def start(self):
        os.makedirs(self.work_dir, exist_ok=True)
        _run_all([_batch([f"link add {BRIDGE} type bridge",
                           f"addr add {self.host_address}/24 dev {BRIDGE}",
                           f"link set {BRIDGE} up",
                           f"route add default dev {BRIDGE}"])])
        self.face.start()
        return self

    def add(self, printers, timeout=60.0, agent="snmpd"):
        """Adds printers ({host: description}) and waits until each agent
        (agent: "snmpd" or "responder") listens. Returns the SegmentPrinter
        objects in host order."""
        added = []
        for host, printer in sorted(printers.items()):
            entry = SegmentPrinter(self, self._take(host),
                                   printer or vprinter_control.description(), agent)
            self.printers[host] = entry
            added.append(entry)
        self._join(added)
        for entry in added:
            self.face.attach(entry.host, entry.description, namespace=entry.namespace,
                             name=entry.address)
            entry.start_agent()
        deadline = time.monotonic() + timeout
        for entry in added:
            while not entry.agent_listening():
                if entry.agent.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"the agent of {entry.address} did not start; see "
                                       f"{entry.directory}/snmpd.log")
                time.sleep(0.01)
        return added

    def add_one(self, host, printer=None, agent="snmpd"):
        return self.add({host: printer}, agent=agent)[0]

    def add_lprng(self, host, spool_size="2T"):
        """An LPRng daemon on its own address (queue P1); see LprngPeer."""
        peer = LprngPeer(self, self._take(host), spool_size)
        self.lprng[host] = peer
        self._join([peer])
        peer.start()
        return peer

    def _take(self, host):
        if not FIRST_HOST <= host <= LAST_HOST or host in self.printers or host in self.lprng:
            raise ValueError(f"host {host} is out of range or taken")
        return host

    def _join(self, peers):
        # Namespaces and links of many peers are made side by side.
        _run_all([peer.namespace_creation() for peer in peers])
        _run_all([peer.link_creation() for peer in peers])
        _run_all([_batch([f"link set orvikv{peer.host} master {BRIDGE} up" for peer in peers])])

    def remove(self, host):
        entry = self.printers.pop(host)
        entry.stop()
        self.face.detach(host)

    def stop(self):
        for entry in self.printers.values():
            entry.stop_agent()
        for entry in [*self.printers.values(), *self.lprng.values()]:
            entry.stop()
        self.printers = {}
        self.lprng = {}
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
        responders = segment.add({host: printer for host in arguments.responder},
                                 agent="responder")
        spools = [_lprng_argument(text) for text in arguments.lprng]
        lprng = [segment.add_lprng(host, size) for host, size in spools]
        print(json.dumps({
            "control": segment.face.control_path, "log": segment.face.log_path,
            "printers": [{"host": entry.host, "address": entry.address, "mac": entry.mac,
                          "spool": entry.spool} for entry in added],
            "responders": [{"host": entry.host, "address": entry.address,
                            "second_address": entry.second_address, "plan": entry.plan}
                           for entry in responders],
            "lprng": [{"host": peer.host, "address": peer.address} for peer in lprng]}),
            flush=True)
        while sys.stdin.buffer.read(4096):
            pass


def _lprng_argument(text):
    host, _, size = text.partition("=")
    return int(host), size or "2T"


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
    segment.add_argument("--responder", type=int, action="append", default=[], metavar="HOST",
                         help="a printer whose agent is the fault responder (repeatable)")
    segment.add_argument("--lprng", action="append", default=[], metavar="HOST[=SIZE]",
                         help="an LPRng peer with a spool of SIZE, default 2T (repeatable)")
    arguments = parser.parse_args()
    if not 1 <= arguments.printers <= LAST_HOST - FIRST_HOST + 1:
        parser.error("--printers takes 1 to 253")
    _segment_command(arguments)


if __name__ == "__main__":
    main()
