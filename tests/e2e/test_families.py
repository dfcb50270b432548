"""The five printer families through PrinterProcess: the session's status
events carry each family's own keys, and the maintenance requests answer as
the family allows."""

import os

import pytest

from rig import FAMILY_MODELS, family_description

SERIAL = "XAB1234567"
INT_MAX = 2147483647


def key_of(family):
    return FAMILY_MODELS[family] + SERIAL


def request(family, request_id, method, *fields):
    encoded = key_of(family).replace(" ", "%20")
    return ",".join([str(request_id), method, encoded] + [str(field) for field in fields])


@pytest.fixture
def family_process(rig, request):
    if not os.environ.get("ORVIK_PRINTER_PROCESS"):
        pytest.fail("PrinterProcess is not built yet", pytrace=False)
    family, overrides = request.param
    rig.attach(0, family_description(family, **overrides))
    process = rig.start_process()
    # the process knows a printer once a search found it
    process.send("0,DiscoverPrinter")
    assert process.wait_answer(0)["returnCode"] == 0
    found = process.wait_event("PrinterDiscovered", timeout=30.0)
    assert found["queueName"] == key_of(family)
    process.wait_event("EndDiscoverPrinter", timeout=60.0)
    return family, process


@pytest.mark.parametrize("family_process, slots, notice", [
    (("OstrelAD", {}), None, None),
    (("PravoAD", {}), None, None),
    (("ZindarAD", {}), None, None),
    (("Tavrin", {}), [0, 1, 18], None),
    (("Kelvane", {}), [13, 1, 14], {"noticeLength": 30, "noticeTime": 2}),
], indirect=["family_process"])
def test_status_events_carry_the_familys_keys(family_process, slots, notice):
    family, process = family_process
    process.send(request(family, 1, "StartPrinter", SERIAL))
    assert process.wait_answer(1)["returnCode"] == 0
    # the session's first event may come before its first pass read the printer
    status = {}
    for _ in range(3):
        status = process.wait_event("UpdateStatus", key_of(family), timeout=30.0)["data"]
        if "statusRaw" in status:
            break
    assert status["serial"] == SERIAL
    assert status["mediaAmountUsed"] == {"amountUsed": 10000, "unitType": 1}
    if slots is None:
        assert "inkSlotInfo" not in status
    else:
        assert status["inkSlotInfo"]["commonInfo"] == 2147483649
        assert [slot["color"] for slot in status["inkSlotInfo"]["slotInfo"]] == slots
    assert status.get("cleaningNoticeInfo") == notice
    process.send(request(family, 2, "EndPrinter"))
    assert process.wait_answer(2, timeout=30.0)["returnCode"] == 0


@pytest.mark.parametrize("family_process, circulation", [
    (("OstrelAD", {}), 34),
    (("PravoAD", {}), 34),
    (("ZindarAD", {}), 0),
    (("Tavrin", {}), 34),
    (("Kelvane", {"cleaning_notice": {"time": INT_MAX, "length": INT_MAX}}), 34),
], indirect=["family_process"])
def test_maintenance_answers_per_family(family_process, circulation, rig):
    family, process = family_process
    process.send(request(family, 1, "CirculateInkCartridge"))
    assert process.wait_answer(1, timeout=30.0)["returnCode"] == circulation
    if family == "Kelvane":
        # no cleaning notice from the printer: a cleaning of target 192 is refused
        process.send(request(family, 2, "HeadCleaning", 192, 1))
        assert process.wait_answer(2, timeout=30.0)["returnCode"] == 80
    sent = [letters for letters, _, _ in rig.log().commands(0)]
    assert ("CH" in sent) == (circulation == 0)
