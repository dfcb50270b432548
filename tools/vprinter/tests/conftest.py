"""Fixtures of the rig's own tests: a vprinter on /dev/usb inside the sandbox."""

import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import vprinter_control  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "sandbox"))
import peer_network  # noqa: E402

if os.environ.get("ORVIK_SANDBOX") != "1":
    pytest.exit("these tests mount over /dev/usb: run them through tools/sandbox/orvik-sandbox",
                returncode=2)


@pytest.fixture
def usb():
    with vprinter_control.VirtualUsb() as bus:
        yield bus


@pytest.fixture(scope="module")
def segment(tmp_path_factory):
    """A network segment without printers; tests add theirs."""
    with peer_network.Segment(str(tmp_path_factory.mktemp("segment"))) as network:
        yield network
