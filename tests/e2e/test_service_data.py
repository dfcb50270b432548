"""Service data through the real PrinterProcess against the virtual printer:
the Base64 event stream of GetServiceDataBase64 and the file of
GetServiceDataFile, decoded and compared byte for byte with what the printer
served."""

import base64
import math
import os
import struct
import subprocess
import time

import pytest

from rig import description
from vprinter_control import service_data

KEY = "ORVIK-T54XAB1234567"
TOTAL = 65568
CHUNK = 481  # the default chunk: one control-channel packet


@pytest.fixture
def started(rig):
    """Attach the printer with the given service data, start the process and
    let it find the printer."""

    def start(**overrides):
        rig.attach(0, description(**overrides))
        process = rig.start_process()
        process.send("0,DiscoverPrinter")
        process.wait_answer(0, timeout=30)
        process.wait_event("EndDiscoverPrinter", timeout=60)
        return process

    return start


def seeded(size, seed):
    return {"service_data": {"size": size, "seed": seed}}


def download(process, request_id, key=KEY, timeout=60.0):
    """The answer and the events of one download, up to "isCompleted"."""
    process.send(f"{request_id},GetServiceDataBase64,{key}")
    answer = process.wait_answer(request_id)
    events = []
    while not events or not events[-1]["data"].get("isCompleted"):
        events.append(process.wait_event("PrinterServiceData", key, timeout=timeout))
    return answer, [event["data"] for event in events]


def decoded(events):
    return b"".join(base64.b64decode(event["bin"]) for event in events)


def check_block(block, before, after):
    """0xFF fill, six little-endian time fields within [before, after], then
    the identification text."""
    assert block[:-32] == b"\xff" * (len(block) - 32)
    assert block[-8:] == b"ZRT0152 "
    stamp = time.mktime(struct.unpack("<6i", block[-32:-8]) + (0, 0, -1))
    assert math.floor(before) <= stamp <= after


@pytest.mark.parametrize("size,chunks", [(1, 1), (CHUNK, 1), (3 * CHUNK - 100, 3)])
def test_completed_download_is_the_data_then_the_block(started, size, chunks):
    process = started(**seeded(size, size))
    before = time.time()
    answer, events = download(process, 7)
    after = time.time()
    assert answer["returnCode"] == 0 and answer["queueName"] == KEY
    assert len(events) == chunks + math.ceil((TOTAL - size) / 255)
    assert [event["isCompleted"] for event in events] == [False] * (len(events) - 1) + [True]
    assert {(event["returnCode"], event["totalSize"]) for event in events} == {(0, TOTAL)}
    assert all(event["size"] == len(base64.b64decode(event["bin"])) for event in events)
    stream = decoded(events)
    assert len(stream) == TOTAL
    assert stream[:size] == service_data(size, size)
    check_block(stream[size:], before, after)


@pytest.mark.parametrize("fault,code", [
    ({"mode": "silence"}, 29),
    ({"mode": "malform", "offset": 18, "value": 0, "after": 1}, 35),  # second chunk
])
def test_failed_download_ends_with_a_whole_block(started, rig, fault, code):
    process = started(**seeded(2000, 3), faults=[dict(fault, command="ex:36")])
    answer, events = download(process, 8)
    assert answer["returnCode"] == 0
    good = 1 if code == 35 else 0
    assert decoded(events[:good]) == service_data(2000, 3)[:CHUNK * good]
    failed = events[good]
    assert (failed["returnCode"], failed["size"], failed["bin"]) == (code, 0, "")
    trailer = events[good + 1:]
    assert len(trailer) == 258
    assert {event["returnCode"] for event in trailer} == {code}
    assert len(decoded(trailer)) == TOTAL


def test_two_downloads_on_one_printer_take_turns(started):
    process = started(**seeded(5 * CHUNK, 9))
    process.send(f"1,GetServiceDataBase64,{KEY}")
    process.send(f"2,GetServiceDataBase64,{KEY}")
    assert process.wait_answer(1)["returnCode"] == 0
    assert process.wait_answer(2)["returnCode"] == 0
    finished = []
    while len(finished) < 2:
        event = process.wait_event("PrinterServiceData", KEY, timeout=60)
        if event["data"]["isCompleted"]:
            finished.append(event["data"]["returnCode"])
    assert sorted(finished) in ([0, 0], [0, 35], [35, 35])


def file_request(process, request_id, path):
    process.send(f"{request_id},GetServiceDataFile,{KEY},{path}")
    return process.wait_answer(request_id, timeout=60)["returnCode"]


def extended_reads(rig):
    return [params for letters, params, _ in rig.log().commands(0) if letters == "ex"]


def test_file_holds_exactly_the_served_bytes(started, rig, tmp_path):
    process = started(**seeded(1500, 5))
    assert file_request(process, 1, tmp_path / "data.bin") == 0
    assert (tmp_path / "data.bin").read_bytes() == service_data(1500, 5)
    # a second chunk out of sequence: 35, the first chunk kept
    rig.fault(0, "malform", command="ex:36", offset=18, value=0, after=1, times=1)
    assert file_request(process, 2, tmp_path / "cut.bin") == 35
    assert (tmp_path / "cut.bin").read_bytes() == service_data(1500, 5)[:CHUNK]


def test_file_targets_that_cannot_be_made(started, rig, tmp_path):
    process = started(**seeded(100, 6))
    (tmp_path / "present.bin").write_bytes(b"kept")
    (tmp_path / "folder").mkdir()
    os.symlink(tmp_path / "nowhere.bin", tmp_path / "dangling.bin")
    before = len(extended_reads(rig))
    rows = [("present.bin", 18), ("folder", 18), ("dangling.bin", 18), ("absent/data.bin", 153)]
    for request_id, (name, code) in enumerate(rows, start=1):
        assert file_request(process, request_id, tmp_path / name) == code, name
    assert len(extended_reads(rig)) == before
    assert not (tmp_path / "nowhere.bin").exists()
    assert (tmp_path / "present.bin").read_bytes() == b"kept"


def test_full_file_system_keeps_what_was_written(started, tmp_path):
    process = started(**seeded(6000, 7))
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", str(tmp_path)], check=True)
    try:
        assert file_request(process, 1, tmp_path / "full.bin") == 153
        kept = (tmp_path / "full.bin").read_bytes()
        assert 0 < len(kept) < 6000 and kept == service_data(6000, 7)[:len(kept)]
    finally:
        subprocess.run(["umount", str(tmp_path)], check=True)


REFUSED = "error: a file name with a zero byte or bytes that are not UTF-8 refused"


def test_a_file_name_that_is_not_plain_text_is_refused(started, rig, tmp_path):
    # decoded, a zero byte would cut the name short and a byte that is not
    # UTF-8 would go missing from it ("/.%FF./" becoming "/../")
    process = started(**seeded(700, 8))
    (tmp_path / "sub").mkdir()
    before = len(extended_reads(rig))
    for request_id, name in enumerate(["nul.bin%00.txt", "nul.bin%00", "bad%FF.bin",
                                       "sub/.%FF./up.bin"], start=1):
        process.send(f"{request_id},GetServiceDataFile,{KEY},{tmp_path}/{name}")
        answer = process.wait_answer(request_id, timeout=60)
        assert answer == {"ID": request_id, "methodName": "GetServiceDataFile",
                          "queueName": KEY, "returnCode": 153}, name
    assert [path.name for path in tmp_path.iterdir()] == ["sub"]
    assert list((tmp_path / "sub").iterdir()) == []
    assert len(extended_reads(rig)) == before
    process.wait_log(lambda lines: sum(line.endswith("\t" + REFUSED) for line in lines) == 4,
                     "four refusals")
    # a name of several-byte characters, sent encoded and sent as it is
    assert file_request(process, 5, tmp_path / "gr%c3%bc%c3%9f-%e3%81%82.bin") == 0
    assert file_request(process, 6, tmp_path / "\u3042\u00fc.bin") == 0
    assert (tmp_path / "gr\u00fc\u00df-\u3042.bin").read_bytes() == service_data(700, 8)
    assert (tmp_path / "\u3042\u00fc.bin").read_bytes() == service_data(700, 8)
