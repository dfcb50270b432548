"""Peer network namespaces for tests inside the sandbox: a namespace joined
to the sandbox's own by a veth pair, where a virtual network printer can run
and answer broadcasts. Addresses come from 192.0.2.0/24 (TEST-NET-1), which
exists only between the two namespaces."""

import os
import socket
import subprocess
import time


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
