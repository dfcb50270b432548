"""The media, firmware, service-data, status-sheet and pass-through handlers
through the real PrinterProcess against two virtual printers, one that no
family claims and one of the Sign family: one request per handler with its
answer shape, then the arguments that never reach the printer."""

import json
import urllib.parse

import pytest

from rig import description

UNKNOWN = "ORVIK-T54XAB1234567"
SIGN = "Quillon OstrelAD-640XAB0000001"
SIGN_PRINTER = {
    "device_id": "MFG:ORVIK;CMD:ZCMPL2,ZCMPR7;MDL:Quillon OstrelAD-640;CLS:PRINTER;"
                 "DES:ORVIK Quillon OstrelAD-640;",
    "serial": "XAB0000001",
    "address": 9,
    "default_media": ["01" + "05" * 17 + "41" * 3 + "20" * 75],
}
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
    answer = ask("SendAnyCommand", UNKNOWN, "vi0100", "1")
    reply = bytes.fromhex(answer["result"]["reply"])
    assert answer["returnCode"] == 0
    assert reply.startswith(b"@BDC PS\r\nvi:") and reply.endswith(b"AB12C3")
    rig.fault(0, "na", command="vi")
    answer = ask("GetFirmVersion", UNKNOWN)
    assert (answer["returnCode"], answer["result"]) == (29, {})


def test_arguments_that_never_reach_the_printer(fleet, rig):
    ask = Asker(fleet)
    sent = len(rig.log().commands(0))
    rows = [
        ("SetMedia", ("1e999",), 153),  # beyond a double
        ("SetMedia", ("[1]",), 153),
        ("SetPaperFeedCorrection", ('{"No":2,"ExpectedValue":1e300,"ActualValue":1}',), 153),
        ("SetPaperFeedCorrection", ('{"No":3e9,"ExpectedValue":1,"ActualValue":1}',), 153),
        ("SetPaperFeedCorrection", ('{"No":2,"ActualValue":1}',), 153),
        ("SetPaperFeedCorrection", ("1e999",), 153),
        ("SetCurrentMedia", ("x",), 153),
        ("GetStatusSheetInfo", ("x",), 153),
        ("SendAnyCommand", ("vi0100",), 5),
        ("GetServiceDataFile", (), 5),
    ]
    for method, fields, code in rows:
        assert ask(method, UNKNOWN, *fields)["returnCode"] == code, (method, fields)
    assert [letters for letters, _, _ in rig.log().commands(0)[sent:]
            if letters in ("EX", "ex")] == []
