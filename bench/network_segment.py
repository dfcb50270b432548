"""Start, memory and stop of a segment of network printers (default 253,
the most a segment holds), each with Debian's snmpd and the vprinter's
network face; then two broadcasts of the device-ID request, as a search
sends it, and the answers that come back (the first starts each agent's
relay). Prints figures; asserts nothing.
Runs itself inside the sandbox.

    ORVIK_BUILD=build/normal /usr/bin/python3 bench/network_segment.py [printers]
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRINTERS = int(sys.argv[1]) if len(sys.argv) > 1 else 253
# SNMPv1 GetRequest, community "quarto", id 7, for 1.3.6.1.4.1.32473.1.2.2.1.1.1.1.1.
DEVICE_ID_REQUEST = bytes.fromhex(
    "302e020100040671756172746fa021020107020100020100"
    "301630140610 2b0601040181fd590102020101010101 0500".replace(" ", ""))


def memory_kib(names):
    """Summed proportional set size (kiB) and count of the processes named."""
    total, count = 0, 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as file:
                if file.read().strip() not in names:
                    continue
            with open(f"/proc/{pid}/smaps_rollup") as file:
                for line in file:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        count += 1
        except OSError:
            continue
    return total, count


def broadcast_answers(timeout=10.0):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        client.settimeout(0.2)
        started = time.monotonic()
        client.sendto(DEVICE_ID_REQUEST, ("255.255.255.255", 161))
        senders, last = set(), started
        while time.monotonic() - started < timeout:
            try:
                _, sender = client.recvfrom(2048)
            except socket.timeout:
                continue
            senders.add(sender[0])
            last = time.monotonic()
        return len(senders), last - started


def main():
    if os.environ.get("ORVIK_SANDBOX") != "1":
        os.execv(os.path.join(ROOT, "tools", "sandbox", "orvik-sandbox"),
                 ["orvik-sandbox", "--", sys.executable, *sys.argv])
    sys.path.insert(0, os.path.join(ROOT, "tools", "sandbox"))
    from peer_network import Segment
    build = os.path.abspath(os.environ.get("ORVIK_BUILD", "build/normal"))
    vprinter = os.path.join(build, "tools", "vprinter", "vprinter")
    with open("/proc/meminfo") as file:
        available_before = int(next(line for line in file if "MemAvailable" in line).split()[1])
    with tempfile.TemporaryDirectory() as work:
        started = time.monotonic()
        segment = Segment(work, vprinter).start()
        segment.add({host: None for host in range(2, 2 + PRINTERS)}, timeout=600)
        up = time.monotonic() - started
        # The first request of each agent starts its relay; the second finds it.
        first = broadcast_answers()
        second = broadcast_answers()
        agents, agent_count = memory_kib({"snmpd"})
        face, face_count = memory_kib({"vprinter"})
        with open("/proc/meminfo") as file:
            available = int(next(line for line in file if "MemAvailable" in line).split()[1])
        started = time.monotonic()
        segment.stop()
        down = time.monotonic() - started
    leftovers = subprocess.run(["pgrep", "-c", "snmpd|vprinter"], capture_output=True,
                               text=True).stdout.strip()
    print(f"network segment of {PRINTERS} printers")
    print(f"  start (bridge, namespaces, agents listening): {up:.1f} s")
    for name, (answered, last) in (("first", first), ("second", second)):
        print(f"  {name} broadcast: {answered} printers answered, the last after"
              f" {last * 1000:.0f} ms")
    print(f"  memory (PSS): snmpd {agent_count} x {agents / max(agent_count, 1) / 1024:.1f} MiB"
          f" = {agents / 1024:.0f} MiB; face and relays ({face_count} processes)"
          f" {face / 1024:.0f} MiB; machine's MemAvailable down"
          f" {(available_before - available) / 1024:.0f} MiB")
    print(f"  stop: {down:.1f} s, processes left: {leftovers or 0}")


if __name__ == "__main__":
    main()
