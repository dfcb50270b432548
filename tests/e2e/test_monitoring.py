"""Monitoring sessions at their real 10 s cadence, and the discovery rules
that depend on them, against virtual USB printers and a network printer.

The other application's lock is played by lock_holder for one serial number,
so that printer carries "monitoring" and is read on every pass; a network
printer carries it always. One process and one first search serve the
module; the cases run in order.
"""

import os
import time

import pytest

import rig as rig_module

WATCHED = "ORVIK-T54XAB4000004"   # lp0, its lock lent by the other application
UNREAD = "ORVIK-T54XAB5000005"    # lp1, its status does not read
OTHER = "ORVIK-T54XAB6000006"     # lp2, plain
FAMILY = "Quillon OstrelAD-640XAB7000007"  # lp3, a family with media and default media
NET = "ORVIK-NET-06"              # the network printer
NET_HOST = 6
NET_ADDRESS = "192.0.2.6"
PASS = 10.0


def media_printer():
    """A printer of a family with media: a record and a table for every
    media number (a first pass reads them all) and one default medium."""
    return rig_module.family_description(
        "OstrelAD", serial="XAB7000007", address=11,
        default_media=["01" + "05" * 17 + "41" * 3 + "20" * 75], **rig_module.every_medium())


def field(key):
    return key.replace(" ", "%20")


class Module:
    def __init__(self, rig, segment):
        self.rig = rig
        self.segment = segment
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
        """One DiscoverPrinter to its end; the events of that search. The
        network printer's address is asked for after the broadcast search,
        which slow USB probes may have left no time."""
        since = len(self.process.messages())
        self.request("DiscoverPrinter", NET_ADDRESS)
        self.process.wait_event("EndDiscoverPrinter", timeout=timeout)
        return [m for m in self.process.messages()[since:] if "eventName" in m]


@pytest.fixture(scope="module")
def module(tmp_path_factory):
    for tool in ("ORVIK_PRINTER_PROCESS", "ORVIK_LOCK_HOLDER"):
        if not os.environ.get(tool):
            pytest.fail("%s is not built" % tool, pytrace=False)
    rig = rig_module.Rig().start()
    segment = rig_module.Segment(str(tmp_path_factory.mktemp("segment"))).start()
    holder = None
    try:
        rig.attach(0, serial="XAB4000004", bank=2)
        rig.attach(1, serial="XAB5000005", address=8)
        rig.attach(2, serial="XAB6000006", address=9)
        rig.attach(3, media_printer())
        segment.add_one(NET_HOST, rig_module.description(name=NET, serial="XAB9000006"))
        holder = rig_module.LockHolder("XAB4000004")
        test_module = Module(rig, segment)
        # found, but its status query is answered "NA"
        rig.fault(1, "na", command="st")
        test_module.first_search = test_module.search()
        yield test_module
    finally:
        rig.stop()
        segment.stop()
        if holder is not None:
            holder.stop()


def test_a_printer_whose_status_does_not_read_is_not_announced(module):
    announced = [m["queueName"] for m in module.first_search
                 if m["eventName"] == "PrinterDiscovered"]
    # the network search reports its printer at each answer it takes
    assert NET in announced
    assert sorted(key for key in announced if key != NET) == sorted([WATCHED, OTHER, FAMILY])
    module.process.wait_log(lambda lines: any(line.endswith("error: #0x1C") for line in lines),
                            "the status error of the printer not announced")


# (printer, its first pass's events in order, checks on their data)
FIRST_PASSES = [
    (WATCHED, ["UpdateStatus", "UpdateCurrentBank", "UpdateFirmVersion", "UpdateStatus"],
     lambda events: (events[1]["data"] == {"bankNo": 2}
                     and events[2]["data"]["firmVersion"]["firm"] == "AB12C3"
                     and events[3]["data"]["attributes"]["monitoring"] is True
                     and events[3]["data"]["currentBank"] == 2)),
    (FAMILY, ["UpdateStatus", "UpdateMedia", "UpdateCurrentBank", "UpdateFirmVersion",
              "UpdateDefaultMediaSettings", "UpdateStatus"],
     lambda events: ([medium["MediaName"] for medium in events[1]["data"]]
                     == ["Roll %02d" % number for number in range(1, 31)]
                     and not any("version" in medium or "updatedCount" in medium
                                 for medium in events[1]["data"])
                     and events[2]["data"] == {"bankNo": 1}
                     and events[3]["data"]["firmVersion"]["firm"] == "XA0100"
                     and [medium["MediaName"] for medium in events[4]["data"]] == ["AAA"]
                     and events[5]["data"]["attributes"]["has_default_media"] is True)),
    (NET, ["UpdateStatus", "UpdateCurrentBank", "UpdateFirmVersion", "UpdateStatus"],
     lambda events: (events[0]["data"]["attributes"]["tcpip"] is True
                     and events[0]["data"]["attributes"]["monitoring"] is True
                     and events[1]["data"] == {"bankNo": 1}
                     and events[2]["data"]["firmVersion"]["firm"] == "AB12C3"
                     and events[3]["data"]["statusRaw"] == 4
                     and events[3]["data"]["serial"] == "XAB9000006")),
]


def test_first_pass_announces_then_reports(module):
    since = len(module.process.messages())
    # the sessions start together: a first pass that reads 30 media takes a while
    for key, _, _ in FIRST_PASSES:
        _, answer = module.request("StartPrinter", field(key), "")
        assert answer["returnCode"] == 0
    for key, names, check in FIRST_PASSES:
        for name in names:
            module.process.wait_event(name, key, timeout=90)
        events = module.events(key, since)
        assert [m["eventName"] for m in events] == names, key
        assert events[0]["data"]["status"] == 4
        assert check(events), (key, events)


def test_status_request_answers_from_the_stored_status_before_its_answer(module):
    since = len(module.process.messages())
    _, answer = module.request("GetPrinterStatus", WATCHED)
    assert answer["returnCode"] == 0
    # a pass landing beside the request may add what it finds changed
    reports, strays = rig_module.stored_status_reports(module.process, WATCHED, since, answer)
    assert (len(reports), strays) == (1, [])
    assert reports[0]["data"]["attributes"]["monitoring"] is True


def test_a_status_change_gives_one_update_and_no_change_none(module):
    since = len(module.process.messages())
    changes = [(WATCHED, module.rig.update, 0), (NET, module.segment.face.update, NET_HOST)]
    for _, update, node in changes:
        update(node, status={"state": 2, "error": 0})
    for key, _, _ in changes:
        assert rig_module.wait_until(lambda: module.events(key, since), PASS + 10), key
    # the next pass reads the same status and raises nothing
    time.sleep(PASS + 2)
    for key, _, _ in changes:
        events = module.events(key, since)
        assert [m["eventName"] for m in events] == ["UpdateStatus"], key
        assert events[0]["data"]["statusRaw"] == 2


def test_a_monitored_printer_is_not_announced_and_a_search_can_follow_a_search(module):
    events = module.search()
    announced = [m["queueName"] for m in events if m["eventName"] == "PrinterDiscovered"]
    # the monitored network printer too, though its address is asked for
    assert announced == [OTHER]
    # a DiscoverPrinter sent as the previous search's end arrives starts anew
    module.request("DiscoverPrinter")
    module.process.wait_event("EndDiscoverPrinter", timeout=120)


def test_nothing_after_end_printer(module):
    for key in (WATCHED, NET):
        _, answer = module.request("EndPrinter", key)
        assert answer["returnCode"] == 0
    since = len(module.process.messages())
    time.sleep(PASS + 2)
    assert module.events(WATCHED, since) == []
    assert module.events(NET, since) == []


def test_end_of_input_during_a_search_waits_for_it(module):
    """Last: it ends the process. The search's own end event may be discarded
    with the rest of the output queue at stop, its printers are not."""
    since = len(module.process.messages())
    module.process.send("900,DiscoverPrinter," + NET_ADDRESS)
    module.process.wait_answer(900)
    module.process.close_input()
    assert module.process.wait_exit(120) == 0
    announced = [m["queueName"] for m in module.process.messages()[since:]
                 if m.get("eventName") == "PrinterDiscovered"]
    assert NET in announced
    assert sorted(key for key in announced if key != NET) == sorted([WATCHED, OTHER])
