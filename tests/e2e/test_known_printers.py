"""A process that starts where an earlier run left off: the known-printer
list's save file names a network printer, and a request for it is answered
before any search. The printer is of a family the model database lists, so
the answer also shows whether the database entry was used.
"""

import os
import struct

import pytest

import rig as rig_module

SAVE_FILE = "/var/lib/Orvik/Orvik Quillon/Tmp/ZcmprSaveFile"
RECORD_SIZE = 1028
KEY = "ORVIK-NET-06"
HOST = 6
SERIAL = "XAB6000006"
# the model database lets this family print three-layer media in region
# "03", the rig printer's region
FAMILY = "ZindarAD"
MODEL = rig_module.FAMILY_MODELS[FAMILY]


def saved_record(key, model, address, mac, serial):
    """A network printer's 1028-byte record as the save file holds it:
    little-endian, texts NUL-terminated and zero-padded."""
    record = bytearray(RECORD_SIZE)

    def text(offset, size, value):
        encoded = value.encode("utf-8")
        assert len(encoded) < size
        record[offset:offset + len(encoded)] = encoded

    struct.pack_into("<HHI", record, 0, 1, 0, 1)          # version, capabilities
    text(8, 64, "ORVIK")                                   # manufacturer
    text(72, 64, model)
    text(136, 64, key)
    text(200, 32, address)
    text(232, 128, "P#0040#D#%s?%s" % (model, mac))      # printer ID
    struct.pack_into("<Ii", record, 360, 0x42, 10)         # kind: LPR, two-way; language
    text(368, 32, mac)
    text(400, 32, serial)
    struct.pack_into("<HHI", record, 456, 515, 0, 0x1234)  # TCP port, model id
    return bytes(record)


@pytest.fixture(scope="module")
def network_printer(tmp_path_factory):
    """The network printer on the segment, for the whole module."""
    segment = rig_module.Segment(str(tmp_path_factory.mktemp("segment"))).start()
    try:
        yield segment.add_one(HOST, rig_module.family_description(FAMILY, name=KEY, serial=SERIAL))
    finally:
        segment.stop()


def write_save_file(records):
    os.makedirs(os.path.dirname(SAVE_FILE), exist_ok=True)
    if os.path.isdir(SAVE_FILE):
        os.rmdir(SAVE_FILE)
    elif os.path.exists(SAVE_FILE):
        os.remove(SAVE_FILE)
    if records:
        with open(SAVE_FILE, "wb") as file:
            file.write(b"".join(records))


@pytest.mark.parametrize("saved,model_database,code,three_layers", [
    # the model's entry allows three-layer media in the printer's region
    (True, True, 0, True),
    # no model database: the default entry, which allows no region
    (True, False, 0, False),
    # without the earlier run's file the printer is unknown until a search: its
    # status cannot be read
    (False, True, 28, None),
], ids=["model-database", "no-model-database", "no-save-file"])
def test_a_saved_network_printer_is_answered_before_any_search(rig, network_printer, saved,
                                                               model_database, code, three_layers):
    if not os.environ.get("ORVIK_PRINTER_PROCESS"):
        pytest.fail("PrinterProcess is not built yet", pytrace=False)
    record = saved_record(KEY, MODEL, network_printer.address, network_printer.mac, SERIAL)
    write_save_file([record] if saved else [])
    process = rig.start_process(model_database=model_database)
    process.send("1,SearchPrinter,%s" % KEY)
    answer = process.wait_answer(1, timeout=60)
    assert answer["returnCode"] == code
    # at its end the process has written all its log lines
    process.close_input()
    assert process.wait_exit(30) == 0
    assert not [m for m in process.messages() if "eventName" in m]
    if code != 0:
        return
    result = answer["result"]
    assert result["ip"] == network_printer.address
    assert result["model"] == "ORVIK " + MODEL
    assert result["status"]["serial"] == SERIAL
    assert result["firmVersion"]["region_id"] == "03"
    assert result["firmVersion"]["attributes"]["three_layers_media_print"] is three_layers
    assert ("file open error." in "\n".join(process.log_lines())) is not model_database


def test_a_save_file_that_cannot_be_read_is_no_save_file(rig):
    """A directory where the save file should be reads as no save file: the
    requests are answered as without one, not refused."""
    write_save_file([])
    os.mkdir(SAVE_FILE)
    process = rig.start_process()
    process.send("1,SearchPrinter,OLD-1")
    process.send("2,Test,x")
    search = process.wait_answer(1, timeout=60)
    test = process.wait_answer(2, timeout=60)
    process.close_input()
    assert process.wait_exit(30) == 0
    os.rmdir(SAVE_FILE)
    assert (search["queueName"], search["returnCode"]) == ("OLD-1", 28)
    assert (test["queueName"], test["returnCode"]) == ("x", 0)
    assert "unknown error occurred." not in "\n".join(process.log_lines())


def test_a_save_file_whose_reads_fail_is_left_as_it_is(rig):
    """A save file that is there but answers every read with an I/O error is
    neither merged nor rewritten by a search that found a printer, so the
    printers only it holds are not lost; the search still announces what it
    found and the log says why the file was left."""
    write_save_file([])
    failing = "/proc/self/mem"  # the process's own: a read at offset 0 fails
    os.symlink(failing, SAVE_FILE)
    try:
        rig.attach(0)
        process = rig.start_process()
        process.send("1,DiscoverPrinter")
        assert process.wait_answer(1, timeout=30)["returnCode"] == 0
        found = process.wait_event("PrinterDiscovered", timeout=90)
        process.wait_event("EndDiscoverPrinter", timeout=90)
        process.close_input()
        assert process.wait_exit(30) == 0
        assert found["queueName"]
        assert os.path.islink(SAVE_FILE) and os.readlink(SAVE_FILE) == failing
        assert "save file cannot be read, left unchanged" in "\n".join(process.log_lines())
    finally:
        os.remove(SAVE_FILE)
