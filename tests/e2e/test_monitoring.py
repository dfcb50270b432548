"""Monitoring sessions at their real 10 s cadence, and the discovery rules
that depend on them, against virtual USB printers.

The other application's lock is played by lock_holder for one serial number,
so that printer carries "monitoring" and is read on every pass. One process
and one first search serve the module; the cases run in order.
"""

import os
import subprocess
import time

import pytest

import rig as rig_module

WATCHED = "ORVIK-T54XAB4000004"   # lp0, its lock lent by the other application
UNREAD = "ORVIK-T54XAB5000005"    # lp1, its status does not read
OTHER = "ORVIK-T54XAB6000006"     # lp2, plain
LOCK_DIRECTORY = "/var/tmp/orvik/quillon/tmp"
PASS = 10.0


class LockHolder:
    """The other application holding a serial number's lock file and
    semaphore until stop()."""

    def __init__(self, serial):
        os.makedirs(LOCK_DIRECTORY, exist_ok=True)
        self._process = subprocess.Popen(
            [os.environ["ORVIK_LOCK_HOLDER"], "%s/QuilAPILockFile_%s" % (LOCK_DIRECTORY, serial),
             "exclusive", "Global_QuilAPILock_%s" % serial, "1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self._process.stdout.readline() == b"ready\n"

    def stop(self):
        self._process.stdin.close()
        self._process.wait(10)


class Module:
    def __init__(self, rig):
        self.rig = rig
        self.process = rig.start_process()
        self._next_id = 100

    def request(self, method, *fields, timeout=30.0):
        self._next_id += 1
        line = ",".join([str(self._next_id), method, *fields])
        self.process.send(line + "," if fields and fields[-1] == "" else line)
        return self._next_id, self.process.wait_answer(self._next_id, timeout)

    def events(self, key, since=0):
        return [m for m in self.process.messages()[since:]
                if "eventName" in m and m.get("queueName") == key]

    def search(self, timeout=120.0):
        """One DiscoverPrinter to its end; the events of that search."""
        since = len(self.process.messages())
        self.request("DiscoverPrinter")
        self.process.wait_event("EndDiscoverPrinter", timeout=timeout)
        return [m for m in self.process.messages()[since:] if "eventName" in m]


@pytest.fixture(scope="module")
def module():
    for tool in ("ORVIK_PRINTER_PROCESS", "ORVIK_LOCK_HOLDER"):
        if not os.environ.get(tool):
            pytest.skip("%s is not built" % tool)
    rig = rig_module.Rig().start()
    holder = None
    try:
        rig.attach(0, serial="XAB4000004", bank=2)
        rig.attach(1, serial="XAB5000005", address=8)
        rig.attach(2, serial="XAB6000006", address=9)
        holder = LockHolder("XAB4000004")
        test_module = Module(rig)
        # found, but its status query is answered "NA"
        rig.fault(1, "na", command="st")
        test_module.first_search = test_module.search()
        yield test_module
    finally:
        rig.stop()
        if holder is not None:
            holder.stop()


def test_a_printer_whose_status_does_not_read_is_not_announced(module):
    announced = [m["queueName"] for m in module.first_search
                 if m["eventName"] == "PrinterDiscovered"]
    assert sorted(announced) == sorted([WATCHED, OTHER])
    assert any(line.endswith("error: #0x1C") for line in module.process.log_lines())


def test_first_pass_announces_then_reports(module):
    since = len(module.process.messages())
    _, answer = module.request("StartPrinter", WATCHED, "")
    assert answer["returnCode"] == 0
    module.process.wait_event("UpdateStatus", WATCHED, timeout=30)
    module.process.wait_event("UpdateStatus", WATCHED, timeout=30)
    events = module.events(WATCHED, since)
    names = [m["eventName"] for m in events]
    assert names == ["UpdateStatus", "UpdateCurrentBank", "UpdateFirmVersion", "UpdateStatus"]
    assert events[0]["data"]["status"] == 4
    assert events[1]["data"] == {"bankNo": 2}
    assert events[2]["data"]["firmVersion"]["firm"] == "AB12C3"
    assert events[3]["data"]["attributes"]["monitoring"] is True
    assert events[3]["data"]["currentBank"] == 2


def test_status_request_answers_from_the_stored_status_before_its_answer(module):
    request_id, answer = module.request("GetPrinterStatus", WATCHED)
    assert answer["returnCode"] == 0
    lines = [m for m in module.process.messages()
             if m.get("ID") == request_id or m.get("queueName") == WATCHED]
    position = lines.index(answer)
    assert lines[position - 1]["eventName"] == "UpdateStatus"
    assert lines[position - 1]["data"]["attributes"]["monitoring"] is True


def test_a_status_change_gives_one_update_and_no_change_none(module):
    since = len(module.process.messages())
    module.rig.update(0, status={"state": 2, "error": 0})
    assert rig_module.wait_until(lambda: module.events(WATCHED, since), PASS + 10)
    # the next pass reads the same status and raises nothing
    time.sleep(PASS + 2)
    events = module.events(WATCHED, since)
    assert [m["eventName"] for m in events] == ["UpdateStatus"]
    assert events[0]["data"]["statusRaw"] == 2


def test_a_monitored_printer_is_not_announced_and_a_search_can_follow_a_search(module):
    events = module.search()
    announced = [m["queueName"] for m in events if m["eventName"] == "PrinterDiscovered"]
    assert announced == [OTHER]
    # a DiscoverPrinter sent as the previous search's end arrives starts anew
    module.request("DiscoverPrinter")
    module.process.wait_event("EndDiscoverPrinter", timeout=120)


def test_nothing_after_end_printer(module):
    _, answer = module.request("EndPrinter", WATCHED)
    assert answer["returnCode"] == 0
    since = len(module.process.messages())
    time.sleep(PASS + 2)
    assert module.events(WATCHED, since) == []


def test_end_of_input_during_a_search_waits_for_it(module):
    """Last: it ends the process. The search's own end event may be discarded
    with the rest of the output queue at stop, its printers are not."""
    since = len(module.process.messages())
    module.process.send("900,DiscoverPrinter")
    module.process.wait_answer(900)
    module.process.close_input()
    assert module.process.wait_exit(120) == 0
    announced = [m["queueName"] for m in module.process.messages()[since:]
                 if m.get("eventName") == "PrinterDiscovered"]
    assert sorted(announced) == sorted([WATCHED, OTHER])
