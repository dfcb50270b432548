"""A minute of monitoring sessions under ThreadSanitizer: four printers
watched at once while requests arrive every 100 ms, sessions are started and
ended over and over and searches repeat. Nothing may be reported, every
request must be answered and the process must stop in bound.

ORVIK_SOAK_SECONDS sets the length of the request phase (whole seconds,
default 60), so a long soak needs no edit here.
"""

import os
import re
import time

import pytest

import rig as rig_module

SERIALS = ["XAB700000%d" % node for node in range(4)]
KEYS = ["ORVIK-T54" + serial for serial in SERIALS]
UNWATCHED = "ORVIK-T54XAB7999999"
DEFAULT_SOAK_SECONDS = 60
REQUEST_PERIOD = 0.1
ANSWER_SECONDS = 400


def soak_seconds():
    """ORVIK_SOAK_SECONDS, or the default when it is not set; any other
    value than a whole number of seconds above 0 fails the soak."""
    text = os.environ.get("ORVIK_SOAK_SECONDS")
    if text is None:
        return DEFAULT_SOAK_SECONDS
    if not re.fullmatch(r"[0-9]+", text) or int(text) < 1:
        pytest.fail("ORVIK_SOAK_SECONDS=%r is no whole number of seconds above 0" % text,
                    pytrace=False)
    return int(text)


def test_sessions_soak(rig):
    seconds = soak_seconds()
    for tool in ("ORVIK_PRINTER_PROCESS", "ORVIK_LOCK_HOLDER"):
        if not os.environ.get(tool):
            pytest.fail("%s is not built" % tool, pytrace=False)
    holders = []
    try:
        for node, serial in enumerate(SERIALS):
            rig.attach(node, serial=serial, address=7 + node)
            holders.append(rig_module.LockHolder(serial))
        process = rig.start_process(extra_env={"TSAN_OPTIONS": "halt_on_error=0"})
        sent = []

        def send(method, *fields):
            request_id = len(sent) + 1
            line = ",".join([str(request_id), method, *fields])
            process.send(line + "," if fields and fields[-1] == "" else line)
            sent.append(request_id)

        send("DiscoverPrinter")
        process.wait_event("EndDiscoverPrinter", timeout=300)
        for key in KEYS:
            send("StartPrinter", key, "")

        # One request worker serves them in order, and a request that
        # reaches a printer takes seconds under the sanitizer (a status
        # request also waits for the printer's pass in progress), so those
        # come every 2 s; the rest of the 100 ms beat asks about a printer
        # without a session, which is answered at once.
        opening = ["Test", "GetAllError", "SearchPrinter"]
        deadline = time.monotonic() + seconds
        tick = 0
        while time.monotonic() < deadline:
            key = KEYS[tick % len(KEYS)]
            if tick % 20 == 5:
                send("GetPrinterStatus", key)
            elif tick % 50 == 25:
                send(opening[(tick // 50) % len(opening)], key)
            else:
                send("GetPrinterStatus" if tick % 2 else "Update", UNWATCHED)
            if tick % 30 == 10:
                churned = KEYS[(tick // 30) % len(KEYS)]
                send("EndPrinter", churned)
                send("StartPrinter", churned, "")
            if tick % 150 == 0:
                send("DiscoverPrinter")
            tick += 1
            time.sleep(REQUEST_PERIOD)

        answers_due = time.monotonic() + ANSWER_SECONDS
        for request_id in sent:
            process.wait_answer(request_id, timeout=max(1.0, answers_due - time.monotonic()))
        stopping = time.monotonic()
        process.close_input()
        assert process.wait_exit(120) == 0
        stop_seconds = time.monotonic() - stopping
        reports = [line for line in process.log_lines() if "ThreadSanitizer" in line]
        assert reports == []
        # a stop ends the sessions' waits at once; a search may still run
        assert stop_seconds < 60
    finally:
        for holder in holders:
            holder.stop()
