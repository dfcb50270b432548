"""The media, firmware, service-data, status-sheet and pass-through handlers
through the real PrinterProcess against virtual printers, one that no family
claims, one of the Sign family and a Tavrin and a Kelvane printer: one request
per handler with its answer shape, the operations each family adds with the
bytes they send, the arguments that never reach the printer, and the requests
that meet a printer's monitoring session."""

import json
import urllib.parse

import pytest

from rig import LockHolder, description, every_medium, family_description, stored_status_reports

UNKNOWN = "ORVIK-T54XAB1234567"
SIGN = "Quillon OstrelAD-640XAB0000001"
SIGN_PRINTER = {
    "device_id": "MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:Quillon OstrelAD-640;CLS:PRINTER;"
                 "DES:ORVIK Quillon OstrelAD-640;",
    "serial": "XAB0000001",
    "address": 9,
    "default_media": ["01" + "05" * 17 + "41" * 3 + "20" * 75],
    **every_medium(),
}
TAVRIN = "Quillon Tavrin-1640XAB0000002"
KELVANE = "Quillon Kelvane-1840XAB0000003"
MEDIUM = {
    "version": 0, "No": 3, "BaseMedia": 1, "PlatenGap": 2, "PreHeaterTemperature": 30,
    "PlatenHeaterTemperature": 40, "AfterHeaterTemperature": 50, "DryTime": 6, "DryFeed": 7,
    "Blower": 8, "Tension": 9, "PaperSuction": 10, "CarriageMovement": 11,
    "PrintMultipleLayers": 12, "MediaFeedSpeed": 13, "PressureRollerLoad": 14, "RemoveSkew": 15,
    "PeriodicCLCycle": 17, "CLCycleMode": 2, "CLCycleThreshold": 10, "MediaID": 4294967295,
    "MediaName": "Rig roll", "MediaTable": "AQIDBA==", "ExpandParam": 4660,
    "WindingUpTension": 3, "BlankAreaFeed": 4, "PreventSticking": 5,
    "ColorShadingReducation": 6,
}


@pytest.fixture
def fleet(rig):
    rig.attach(0)
    rig.attach(1, description(**SIGN_PRINTER))
    rig.attach(2, family_description("Tavrin", serial="XAB0000002", address=10))
    kelvane = family_description("Kelvane", serial="XAB0000003", address=12)
    # every category of its list answers, so a request for all sheets completes
    kelvane["status_sheets"] = dict({str(category): [] for category in range(8)},
                                    **kelvane["status_sheets"])
    rig.attach(3, kelvane)
    process = rig.start_process()
    process.send("0,DiscoverPrinter")
    process.wait_answer(0, timeout=30)
    process.wait_event("EndDiscoverPrinter", timeout=90)
    return process


class Asker:
    def __init__(self, process):
        self.process = process
        self.next_id = 100

    def __call__(self, method, key, *fields):
        self.next_id += 1
        encoded = [urllib.parse.quote(field, safe="") for field in (key,) + fields]
        self.process.send(",".join([str(self.next_id), method] + encoded))
        return self.process.wait_answer(self.next_id, timeout=60)


def medium_read_back(result):
    return (result["MediaName"] == "Rig roll" and result["No"] == 3
            and "version" not in result and "updatedCount" not in result)


def test_one_request_per_handler(fleet, rig):
    ask = Asker(fleet)
    medium = json.dumps(MEDIUM)
    correction = '{"No":2,"ExpectedValue":-1,"ActualValue":998}'
    absent = object()
    rows = [
        # the printer no family claims: the base operations
        (UNKNOWN, "GetCurrentMedia", (), 0, {"bankNo": 1}),
        (UNKNOWN, "SetCurrentMedia", ("2",), 0, absent),
        (UNKNOWN, "InitMedia", ("300",), 0, absent),
        (UNKNOWN, "GetFirmVersion", (), 0, {"firm": "AB12C3"}),
        (UNKNOWN, "SetMedia", (medium,), 34, {}),
        (UNKNOWN, "GetMedia", ("3",), 34, absent),
        (UNKNOWN, "SetPaperFeedCorrection", (correction,), 34, absent),
        (UNKNOWN, "GetAllDefaultMediaSettings", (), 34, absent),
        (UNKNOWN, "ResetMediaAmountUsed", (), 34, absent),
        (UNKNOWN, "GetServiceDataBase64", (), 0, absent),
        # the Sign family's codec: the record read back, without the codec's own members
        (SIGN, "SetMedia", (medium,), 0, medium_read_back),
        (SIGN, "GetMedia", ("3",), 0, medium_read_back),
        (SIGN, "GetMedia", ("300",), 29, absent),
        (SIGN, "GetAllDefaultMediaSettings", (),
         0, lambda result: [item["MediaName"] for item in result] == ["AAA"]),
        (SIGN, "GetStatusSheetInfo", (), 34, absent),
    ]
    for key, method, fields, code, result in rows:
        answer = ask(method, key, *fields)
        assert (answer["methodName"], answer["queueName"], answer["returnCode"]) == \
            (method, key, code), (method, fields)
        if result is absent:
            assert "result" not in answer, method
        elif callable(result):
            assert result(answer["result"]), (method, answer)
        else:
            assert answer["result"] == result, method
        if method == "GetServiceDataBase64":
            # the download runs on; let it end before the next printer is asked
            while not fleet.wait_event("PrinterServiceData", key, timeout=120)["data"].get(
                    "isCompleted"):
                pass
    media = rig.state(0)["media"]
    # InitMedia 300 is media 44, sent as 44 - 128
    assert (media["bank"], media["initialised"]) == (2, [(44 - 128) % 256])
    # GetMedia 300 asked for media 44
    reads = [params for letters, params, _ in rig.log().commands(1)
             if letters == "EX" and params[:5] == bytes([1, 0, 0, 0, 0x1B])]
    assert bytes([1, 0, 0, 0, 0x1B, 0x4C, 44, 0]) in reads


def test_pass_through_and_a_printer_that_refuses(fleet, rig):
    ask = Asker(fleet)
    answer = ask("SendAnyCommand", UNKNOWN, "vi010000", "1")
    reply = bytes.fromhex(answer["result"]["reply"])
    assert answer["returnCode"] == 0
    assert reply.startswith(b"@BDC PS\r\nvi:") and reply.endswith(b"AB12C3")
    rig.fault(0, "na", command="vi")
    answer = ask("GetFirmVersion", UNKNOWN)
    assert (answer["returnCode"], answer["result"]) == (29, {})


def test_arguments_that_never_reach_the_printer(fleet, rig):
    ask = Asker(fleet)
    nodes = (0, 1)
    sent = [len(rig.log().commands(node)) for node in nodes]
    medium = json.dumps(MEDIUM)
    correction = '{"No":2,"ExpectedValue":1000,"ActualValue":998'
    # with the object around it, one level beyond the nesting limit
    too_deep = ',"x":' + "[" * 100 + "1" + "]" * 100 + "}"
    rows = [
        (UNKNOWN, "SetMedia", ("1e999",), 153),  # beyond a double
        (UNKNOWN, "SetMedia", ("[1]",), 153),
        (UNKNOWN, "SetPaperFeedCorrection", ('{"No":2,"ExpectedValue":1e300,"ActualValue":1}',), 153),
        (UNKNOWN, "SetPaperFeedCorrection", ('{"No":3e9,"ExpectedValue":1,"ActualValue":1}',), 153),
        (UNKNOWN, "SetPaperFeedCorrection", ('{"No":2,"ActualValue":1}',), 153),
        (UNKNOWN, "SetPaperFeedCorrection", ("1e999",), 153),
        (UNKNOWN, "SetCurrentMedia", ("x",), 153),
        (UNKNOWN, "GetStatusSheetInfo", ("x",), 153),
        (UNKNOWN, "SendAnyCommand", ("vi0100",), 5),
        (UNKNOWN, "GetServiceDataFile", (), 5),
        # JSON arguments that are not one whole object, to a printer that
        # would take the media commands of what was parsed before the fault
        (SIGN, "SetMedia", (medium[:medium.index('"Rig roll"') + 5],), 153),
        (SIGN, "SetMedia", (medium[:-1],), 153),
        (SIGN, "SetMedia", (medium + "]]]",), 153),
        (SIGN, "SetMedia", (medium + " {}",), 153),
        (SIGN, "SetMedia", (medium[:-1] + too_deep,), 153),
        (SIGN, "SetMedia", (" ",), 153),
        (SIGN, "SetPaperFeedCorrection", (correction + too_deep,), 153),
        (SIGN, "SetPaperFeedCorrection", (correction,), 153),
    ]
    for key, method, fields, code in rows:
        assert ask(method, key, *fields)["returnCode"] == code, (method, fields)
    for node, since in zip(nodes, sent):
        assert [letters for letters, _, _ in rig.log().commands(node)[since:]
                if letters in ("EX", "ex")] == [], node


def sent_params(rig, node, letters, since=0):
    return [params for command, params, _ in rig.log().commands(node)[since:]
            if command == letters]


def test_family_operations_answer_and_send_their_commands(fleet, rig):
    ask = Asker(fleet)
    sign_sent, tavrin_sent, kelvane_sent = (len(rig.log().commands(node)) for node in (1, 2, 3))
    answer = ask("SetPaperFeedCorrection", SIGN, '{"No":258,"ExpectedValue":-1,"ActualValue":998}')
    assert (answer["returnCode"], "result" in answer) == (0, False)
    # media 258 is sent as its low byte; -1 as FF FF FF FF
    assert sent_params(rig, 1, "EX", sign_sent) == [
        bytes([0, 0, 0, 0, 0x1B, 0x4C, 2, 0x11]) + b"\xff" * 4 + (998).to_bytes(4, "little")]
    assert ask("ResetMediaAmountUsed", SIGN)["returnCode"] == 34
    for key, node, sent in ((TAVRIN, 2, tavrin_sent), (KELVANE, 3, kelvane_sent)):
        answer = ask("ResetMediaAmountUsed", key)
        assert (answer["returnCode"], "result" in answer) == (0, False), key
        assert sent_params(rig, node, "EX", sent) == [bytes([0, 0, 0, 0, 0x48, 0, 0, 0])], key

    # category 3's second item is known to the Kelvane list only
    amount = {"key": 1, "value": 10000}
    rows = [
        (TAVRIN, 2, ("3",),
         [{"category": 3, "data": [amount, {"key": 2, "rawValue": "01000001"}]}]),
        (KELVANE, 3, ("3",),
         [{"category": 3, "data": [amount, {"key": 2, "value": 16777217}]}]),
        (TAVRIN, 2, ("9",), []),
    ]
    for key, node, fields, sheets in rows:
        sent = len(rig.log().commands(node))
        answer = ask("GetStatusSheetInfo", key, *fields)
        assert (answer["returnCode"], answer["result"]) == (0, sheets), (key, fields, answer)
        assert sent_params(rig, node, "ss", sent) == [bytes([1, int(fields[0])])][:len(sheets)]
    # no category: every sheet of the list, in order
    sent = len(rig.log().commands(3))
    answer = ask("GetStatusSheetInfo", KELVANE)
    assert answer["returnCode"] == 0
    assert [sheet["category"] for sheet in answer["result"]] == list(range(8))
    assert answer["result"][0]["data"][0] == {"key": 1, "value": "241231235959"}
    assert sent_params(rig, 3, "ss", sent) == [bytes([1, category]) for category in range(8)]


def announced_media(process, since):
    return [medium["No"] for m in process.messages()[since:]
            if m.get("eventName") == "UpdateMedia" and m["queueName"] == SIGN
            for medium in m["data"]]


def test_media_requests_beside_a_watched_printer(fleet, rig):
    """The Sign printer's lock is lent by the other application, so its
    session carries "monitoring" and reports a status on request."""
    ask = Asker(fleet)
    holder = LockHolder(SIGN_PRINTER["serial"])
    try:
        # a trailing empty field is dropped: the second one stands for the first
        assert ask("StartPrinter", SIGN, "", "")["returnCode"] == 0
        # the first pass: a status, all 30 media, ..., the status with its attributes
        fleet.wait_event("UpdateStatus", SIGN, timeout=30)
        assert len(fleet.wait_event("UpdateMedia", SIGN, timeout=90)["data"]) == 30
        fleet.wait_event("UpdateStatus", SIGN, timeout=30)

        def reports_before_answer(method, *fields):
            since = len(fleet.messages())
            answer = ask(method, SIGN, *fields)
            return (answer,) + stored_status_reports(fleet, SIGN, since, answer)

        # A refused bank reports nothing; an accepted one reports the stored
        # status before answering. A pass may land in either window and
        # announce what it finds changed.
        rig.fault(1, "na", command="EX", times=1)
        answer, reports, strays = reports_before_answer("SetCurrentMedia", "2")
        assert (answer["returnCode"] != 0, reports, strays) == (True, [], [])
        answer, reports, strays = reports_before_answer("SetCurrentMedia", "2")
        assert (answer["returnCode"], len(reports), strays) == (0, 1, [])
        # The printer shows bank 3 only at the last read-back, so the request
        # holds it longer than a pass interval: the pass waiting for it
        # stores the new bank's status before the handler reports.
        rig.update(1, bank=2, bank_changes_after_reads=7)
        answer, reports, strays = reports_before_answer("SetCurrentMedia", "3")
        assert (answer["returnCode"], len(reports), strays) == (0, 1, [])
        assert reports[0]["data"]["currentBank"] == 3

        # a medium the client just wrote is not announced again
        since = len(fleet.messages())
        assert ask("SetMedia", SIGN, json.dumps(MEDIUM))["returnCode"] == 0
        assert ask("Update", SIGN)["returnCode"] == 0
        assert fleet.wait_event("EndUpdate", SIGN, timeout=60)["data"] == {"returnCode": 0}
        assert announced_media(fleet, since) == []
        # while one the printer changed on its own is
        counts = rig.state(1)["media"]["update_counts"]
        assert dict(counts).get(3), counts
        # a pass of its own may announce it before the Update's pass does
        since = len(fleet.messages())
        rig.update(1, update_counts=counts + [[5, 1]])
        assert ask("Update", SIGN)["returnCode"] == 0
        fleet.wait_event("EndUpdate", SIGN, timeout=60)
        assert announced_media(fleet, since) == [5]
        assert ask("EndPrinter", SIGN)["returnCode"] == 0
    finally:
        holder.stop()
