"""Fixtures of the program-level tests (see rig.py)."""

import os

import pytest

import rig as rig_module
from process_driver import ProcessDriver

if not rig_module.inside_sandbox():
    pytest.exit("program-level tests mount over /dev/usb and write the system's fixed paths: "
                "run them through tools/sandbox/orvik-sandbox (CTest does)", returncode=2)


@pytest.fixture
def rig():
    """The virtual USB bus on /dev/usb, empty; attach printers with rig.attach."""
    test_rig = rig_module.Rig().start()
    try:
        yield test_rig
    finally:
        test_rig.stop()


@pytest.fixture
def printer(rig):
    """The rig with the default printer on lp0."""
    rig.attach(0)
    return rig


@pytest.fixture
def process(printer):
    """PrinterProcess started with the default printer attached."""
    if not os.environ.get("ORVIK_PRINTER_PROCESS"):
        pytest.fail("PrinterProcess is not built yet", pytrace=False)
    return printer.start_process()


@pytest.fixture
def bare_process():
    """PrinterProcess alone: no printer is needed to answer malformed lines."""
    driver = ProcessDriver()
    yield driver
    driver.stop()
