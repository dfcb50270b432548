"""A network printer whose agent is the fault responder: datagrams that are
not the answer reach the process ahead of every answer, as anyone on the
segment could send them with the printer's address, and the process still
finds the printer and reads it.
"""

import os

import pytest

import rig as rig_module

NET = "ORVIK-NET-07"
NET_HOST = 7
NET_ADDRESS = "192.0.2.7"
STATUS_OID = ".1.3.6.1.4.1.32473.1.2.2.1.1.1.4.1"
# One of each kind ahead of every answer: the answer cut short, a later and
# an earlier id, the answer from the printer's second address, bytes, and
# a reply with the answer's id whose identifier does not decode.
STRAYS = {"mode": "flood",
          "kind": ["cut", "later_id", "old_id", "second_address", "garbage", "unterminated_oid"],
          "count": 6}


@pytest.fixture
def segment(tmp_path):
    network = rig_module.Segment(str(tmp_path / "segment")).start()
    try:
        yield network
    finally:
        network.stop()


def test_search_printer_reads_a_printer_behind_stray_datagrams(rig, segment):
    if not os.environ.get("ORVIK_PRINTER_PROCESS"):
        pytest.fail("PrinterProcess is not built yet", pytrace=False)
    responder = segment.add_one(NET_HOST, rig_module.description(name=NET, serial="XAB9000007"),
                                agent="responder")
    responder.set_plan([STRAYS])
    process = rig.start_process()
    process.send("1,DiscoverPrinter,%s" % NET_ADDRESS)
    process.wait_event("EndDiscoverPrinter", timeout=120)
    assert process.wait_answer(1)["returnCode"] == 0
    process.wait_event("PrinterDiscovered", NET)

    process.send("2,SearchPrinter,%s" % NET)
    answer = process.wait_answer(2, timeout=60)
    assert answer["returnCode"] == 0
    result = answer["result"]
    assert result["ip"] == NET_ADDRESS
    assert result["status"]["serial"] == "XAB9000007"
    assert result["firmVersion"]["firm"] == "AB12C3"
    # the status was asked for, and its answers came behind the strays
    status_requests = [entry for entry in responder.responder_log()
                       if entry.get("event") == "request" and entry["oid"] == STATUS_OID]
    assert status_requests
    assert all(entry["mode"] == "flood" for entry in status_requests)
