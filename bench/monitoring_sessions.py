"""Monitoring sessions of many printers in one PrinterProcess: the time until
every session has reported its first status, the CPU the process uses
between passes, its memory, its stop time, and how long a status change
takes to reach the client. Prints figures; asserts nothing.
Runs itself inside the sandbox.

    ORVIK_BUILD=build/normal /usr/bin/python3 bench/monitoring_sessions.py \
        [usb printers] [samples] [network printers]

Defaults: 20 USB printers, 20 samples, 44 network printers. The USB printers
are run twice: once with the other application's lock lent for every serial
number ("monitoring": every pass reads the printer) and once without (passes
only keep the stored status); network printers always carry "monitoring".
A status change that no "UpdateStatus" follows within 60 s counts as missed.
Sessions run on the printers the search announced: one search's 20000 ms
budget ends after the first USB nodes, as each costs about 2.8 s of the
library's own waits; the network printers' addresses are named in the
search, so they are found beside them.
"""

import os
import random
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRINTERS = int(sys.argv[1]) if len(sys.argv) > 1 else 20
SAMPLES = int(sys.argv[2]) if len(sys.argv) > 2 else 20
NETWORK_PRINTERS = int(sys.argv[3]) if len(sys.argv) > 3 else 44
STEADY_SECONDS = 60
PERIOD = 10.0
MISSED_AFTER = 60.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
FIRST_HOST = 2


def serial_of(node):
    return "XAB8%06d" % node


def network_serial_of(host):
    return "XAB9%06d" % host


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


class Printer:
    """One watched printer: its key, how its status is changed and, on the
    network, its address."""

    def __init__(self, key, change, address=None):
        self.key = key
        self.change = change
        self.address = address


class Fleet:
    """USB printers on the rig's bus and network printers on a segment,
    all started in the sandbox; stop() takes everything down."""

    def __init__(self, rig_module, usb, network, monitored):
        self.rig = rig_module.Rig().start()
        self.segment = None
        self.holders = ([rig_module.LockHolder(serial_of(node)) for node in range(usb)]
                        if monitored else [])
        self.printers = []
        self._work = tempfile.TemporaryDirectory(prefix="monitoring-bench-")
        for node in range(usb):
            self.rig.attach(node, serial=serial_of(node), address=10 + node)
            self.printers.append(Printer("ORVIK-T54" + serial_of(node), self._usb_change(node)))
        if network:
            self.segment = rig_module.Segment(os.path.join(self._work.name, "segment")).start()
            hosts = range(FIRST_HOST, FIRST_HOST + network)
            self.segment.add({host: rig_module.description(
                name="ORVIK-NET-%03d" % host, serial=network_serial_of(host)) for host in hosts},
                timeout=600)
            for host in hosts:
                self.printers.append(Printer("ORVIK-NET-%03d" % host, self._network_change(host),
                                             "192.0.2.%d" % host))

    def _usb_change(self, node):
        return lambda state: self.rig.update(node, status={"state": state, "error": 0})

    def _network_change(self, host):
        return lambda state: self.segment.face.update(host, status={"state": state, "error": 0})

    def stop(self):
        self.rig.stop()
        if self.segment is not None:
            self.segment.stop()
        for holder in self.holders:
            holder.stop()
        self._work.cleanup()


class Run:
    """One process watching the printers given."""

    def __init__(self, fleet, printers):
        self.printers = printers
        self.process = fleet.rig.start_process()
        self.next_id = 0

    def send(self, method, *fields):
        self.next_id += 1
        line = ",".join([str(self.next_id), method, *fields])
        self.process.send(line + "," if fields and fields[-1] == "" else line)
        return self.next_id

    def start_sessions(self):
        """Searches, then starts a session on every printer the search
        announced (the search's budget may end before the last USB node);
        the search's length and the time from the first StartPrinter to the
        last first status."""
        searched = time.monotonic()
        # Named addresses are asked directly, with a budget of their own that
        # slow USB probes cannot use up before the broadcast.
        addresses = [printer.address for printer in self.printers if printer.address]
        self.process.wait_answer(self.send("DiscoverPrinter", *addresses), 60)
        self.process.wait_event("EndDiscoverPrinter", timeout=900)
        announced = {message.get("queueName") for message in self.process.messages()
                     if message.get("eventName") == "PrinterDiscovered"}
        self.printers = [printer for printer in self.printers if printer.key in announced]
        started = time.monotonic()
        for printer in self.printers:
            self.send("StartPrinter", printer.key, "")
        for printer in self.printers:
            if self.wait_status(printer, None, started + 300) is None:
                raise TimeoutError("no first status for %s" % printer.key)
        return started - searched, time.monotonic() - started

    def wait_status(self, printer, status_raw, deadline, since=0):
        """Waits for an "UpdateStatus" of the printer carrying a read status
        (with statusRaw status_raw when given); its arrival time, or None
        at the deadline."""
        while time.monotonic() < deadline:
            for message in self.process.messages()[since:]:
                data = message.get("data")
                if (message.get("eventName") == "UpdateStatus"
                        and message.get("queueName") == printer.key
                        and isinstance(data, dict) and "statusRaw" in data
                        and (status_raw is None or data["statusRaw"] == status_raw)):
                    return time.monotonic()
            time.sleep(0.01)
        return None

    def steady_state(self):
        time.sleep(PERIOD)
        before = cpu_seconds(self.process.pid)
        time.sleep(STEADY_SECONDS)
        used = cpu_seconds(self.process.pid) - before
        return used / STEADY_SECONDS * 100, memory_kib(self.process.pid)

    def latencies(self, samples):
        """Delays from a status change at a random moment to its
        "UpdateStatus", and the number of changes that got none in time."""
        figures, missed = [], 0
        states = {printer.key: 4 for printer in self.printers}
        for _ in range(samples):
            time.sleep(random.uniform(0, PERIOD))
            printer = random.choice(self.printers)
            states[printer.key] = 2 if states[printer.key] == 4 else 4
            since = len(self.process.messages())
            changed = time.monotonic()
            printer.change(states[printer.key])
            arrived = self.wait_status(printer, states[printer.key], changed + MISSED_AFTER, since)
            if arrived is None:
                missed += 1
            else:
                figures.append(arrived - changed)
        return figures, missed

    def stop(self):
        started = time.monotonic()
        self.process.close_input()
        status = self.process.wait_exit(120)
        return time.monotonic() - started, status


def found(run, fleet):
    return "%d of %d found" % (len(run.printers), len(fleet.printers))


def describe(usb, network):
    parts = []
    if usb:
        parts.append("%d USB" % usb)
    if network:
        parts.append("%d network" % network)
    return " + ".join(parts) + " printers"


def steady_run(rig_module, monitored):
    fleet = Fleet(rig_module, PRINTERS, NETWORK_PRINTERS, monitored)
    try:
        run = Run(fleet, fleet.printers)
        search, first = run.start_sessions()
        cpu, memory = run.steady_state()
        stop, status = run.stop()
        print("%s, USB %-18s search %6.1f s  %s  first statuses %6.1f s  CPU %5.2f %% of a "
              "core  VmRSS %6d kiB  VmHWM %6d kiB  stop %5.2f s (exit %d)"
              % (describe(PRINTERS, NETWORK_PRINTERS),
                 "with monitoring:" if monitored else "without monitoring:", search,
                 found(run, fleet), first, cpu, memory.get("VmRSS", 0), memory.get("VmHWM", 0),
                 stop, status), flush=True)
    finally:
        fleet.stop()


def latency_run(rig_module, usb, network):
    fleet = Fleet(rig_module, usb, network, True)
    try:
        run = Run(fleet, fleet.printers)
        run.start_sessions()
        figures, missed = run.latencies(SAMPLES)
        stop, status = run.stop()
        summary = ("median %.2f s, worst %.2f s" % (statistics.median(figures), max(figures))
                   if figures else "no update arrived")
        print("%s (%s): status change to its UpdateStatus over %d samples: %s, missed (none "
              "within %.0f s) %d (period %.0f s; exit %d after %.2f s)"
              % (describe(usb, network), found(run, fleet), SAMPLES, summary, MISSED_AFTER, missed,
                 PERIOD, status, stop), flush=True)
    finally:
        fleet.stop()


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
    latency_run(rig_module, 1, 0)
    latency_run(rig_module, PRINTERS, 0)
    if NETWORK_PRINTERS:
        latency_run(rig_module, 0, 1)
        latency_run(rig_module, 0, NETWORK_PRINTERS)


if __name__ == "__main__":
    main()
