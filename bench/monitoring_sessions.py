"""Monitoring sessions of many printers in one PrinterProcess: the time until
every session has reported its first status, the CPU the process uses
between passes, its memory, its stop time, and how long a status change
takes to reach the client. Prints figures; asserts nothing.
Runs itself inside the sandbox.

    ORVIK_BUILD=build/normal /usr/bin/python3 bench/monitoring_sessions.py [printers] [samples]

The USB printers are run twice: once with the other application's lock lent
for every serial number ("monitoring": every pass reads the printer) and
once without (passes only keep the stored status).
"""

import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRINTERS = int(sys.argv[1]) if len(sys.argv) > 1 else 20
SAMPLES = int(sys.argv[2]) if len(sys.argv) > 2 else 20
STEADY_SECONDS = 60
PERIOD = 10.0
LOCK_DIRECTORY = "/var/tmp/orvik/quillon/tmp"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def serial_of(node):
    return "XAB8%06d" % node


def key_of(node):
    return "ORVIK-T54" + serial_of(node)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def memory_kib(pid):
    values = {}
    with open("/proc/%d/status" % pid) as file:
        for line in file:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(rest.split()[0])
    return values


class Run:
    """One process watching printers 0..count-1 of the rig."""

    def __init__(self, rig, count):
        self.rig = rig
        self.count = count
        self.process = rig.start_process()
        self.next_id = 0

    def send(self, method, *fields):
        self.next_id += 1
        line = ",".join([str(self.next_id), method, *fields])
        self.process.send(line + "," if fields and fields[-1] == "" else line)
        return self.next_id

    def start_sessions(self):
        self.process.wait_answer(self.send("DiscoverPrinter"), 60)
        self.process.wait_event("EndDiscoverPrinter", timeout=300)
        started = time.monotonic()
        for node in range(self.count):
            self.send("StartPrinter", key_of(node), "")
        for node in range(self.count):
            self.wait_status(node, None, started + 300)
        return time.monotonic() - started

    def wait_status(self, node, status_raw, deadline, since=0):
        """Waits for an "UpdateStatus" of the node's key carrying a read
        status (with statusRaw status_raw when given); its arrival time."""
        key = key_of(node)
        while time.monotonic() < deadline:
            for message in self.process.messages()[since:]:
                data = message.get("data")
                if (message.get("eventName") == "UpdateStatus" and message.get("queueName") == key
                        and isinstance(data, dict) and "statusRaw" in data
                        and (status_raw is None or data["statusRaw"] == status_raw)):
                    return time.monotonic()
            time.sleep(0.01)
        raise TimeoutError("no status for %s" % key)

    def steady_state(self):
        time.sleep(PERIOD)
        before = cpu_seconds(self.process.pid)
        time.sleep(STEADY_SECONDS)
        used = cpu_seconds(self.process.pid) - before
        return used / STEADY_SECONDS * 100, memory_kib(self.process.pid)

    def latencies(self, nodes, samples):
        figures = []
        states = {node: 4 for node in nodes}
        for _ in range(samples):
            time.sleep(random.uniform(0, PERIOD))
            node = random.choice(nodes)
            states[node] = 2 if states[node] == 4 else 4
            since = len(self.process.messages())
            changed = time.monotonic()
            self.rig.update(node, status={"state": states[node], "error": 0})
            arrived = self.wait_status(node, states[node], changed + 3 * PERIOD, since)
            figures.append(arrived - changed)
        return figures

    def stop(self):
        started = time.monotonic()
        self.process.close_input()
        status = self.process.wait_exit(120)
        return time.monotonic() - started, status


def lend_locks(count):
    os.makedirs(LOCK_DIRECTORY, exist_ok=True)
    holders = []
    for node in range(count):
        serial = serial_of(node)
        holder = subprocess.Popen(
            [os.environ["ORVIK_LOCK_HOLDER"], "%s/QuilAPILockFile_%s" % (LOCK_DIRECTORY, serial),
             "exclusive", "Global_QuilAPILock_%s" % serial, "1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        holder.stdout.readline()
        holders.append(holder)
    return holders


def release_locks(holders):
    for holder in holders:
        holder.stdin.close()
        holder.wait(10)


def steady_run(rig_module, monitored):
    rig = rig_module.Rig().start()
    holders = lend_locks(PRINTERS) if monitored else []
    try:
        for node in range(PRINTERS):
            rig.attach(node, serial=serial_of(node), address=10 + node)
        run = Run(rig, PRINTERS)
        first = run.start_sessions()
        cpu, memory = run.steady_state()
        stop, status = run.stop()
        print("%2d USB printers, %-18s first statuses %6.1f s  CPU %5.2f %% of a core  "
              "VmRSS %6d kiB  VmHWM %6d kiB  stop %5.2f s (exit %d)"
              % (PRINTERS, "with monitoring:" if monitored else "without monitoring:", first,
                 cpu, memory.get("VmRSS", 0), memory.get("VmHWM", 0), stop, status))
    finally:
        rig.stop()
        release_locks(holders)


def latency_run(rig_module, count):
    rig = rig_module.Rig().start()
    holders = lend_locks(count)
    try:
        for node in range(count):
            rig.attach(node, serial=serial_of(node), address=10 + node)
        run = Run(rig, count)
        run.start_sessions()
        figures = run.latencies(list(range(count)), SAMPLES)
        run.stop()
        print("%2d printers: status change to its UpdateStatus over %d samples: median %.2f s, "
              "worst %.2f s (period %.0f s)"
              % (count, len(figures), statistics.median(figures), max(figures), PERIOD))
    finally:
        rig.stop()
        release_locks(holders)


def main():
    if os.environ.get("ORVIK_SANDBOX") != "1":
        os.execv(os.path.join(ROOT, "tools", "sandbox", "orvik-sandbox"),
                 ["orvik-sandbox", "--", sys.executable, *sys.argv])
    build = os.path.abspath(os.environ.get("ORVIK_BUILD", "build/normal"))
    os.environ.setdefault("ORVIK_PRINTER_PROCESS", os.path.join(build, "service", "PrinterProcess"))
    os.environ.setdefault("ORVIK_VPRINTER", os.path.join(build, "tools", "vprinter", "vprinter"))
    os.environ.setdefault("ORVIK_LOCK_HOLDER", os.path.join(build, "control", "tests", "lock_holder"))
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import rig as rig_module

    steady_run(rig_module, True)
    steady_run(rig_module, False)
    latency_run(rig_module, 1)
    latency_run(rig_module, PRINTERS)


if __name__ == "__main__":
    main()
