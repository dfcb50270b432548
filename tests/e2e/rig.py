"""The program-level test rig: virtual USB printers on /dev/usb and the
PrinterProcess started against them.

    def test_status(rig):
        rig.attach(0, firmware="AB12C3")
        process = rig.start_process()
        process.send("1,GetFirmVersion,ORVIK-T54XAB1234567")
        ...
        assert ("vi", b"\\x00", "control") in rig.log().commands(0)

Everything here mounts over the machine's fixed paths, so it runs only
inside the sandbox (tools/sandbox/orvik-sandbox sets ORVIK_SANDBOX=1).
"""

import contextlib
import ctypes
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "vprinter"))
sys.path.insert(0, os.path.join(ROOT, "tools", "sandbox"))

from peer_network import PeerNetwork, Segment, require_private_network  # noqa: E402,F401
from vprinter_control import ByteLog, ControlError, VirtualUsb, description  # noqa: E402,F401
from vprinter_control import wait_for_log, wait_until  # noqa: E402,F401
from vprinter_control import FAMILY_MODELS, family_description  # noqa: E402,F401


LOCK_DIRECTORY = "/var/tmp/orvik/quillon/tmp"
INSTALL_DIRECTORY = "/usr/sbin/OrvikQuillon/bin"
MODEL_DATABASE = os.path.join(ROOT, "tests", "fixtures", "model_info.json")


def inside_sandbox():
    return os.environ.get("ORVIK_SANDBOX") == "1"


class LockHolder:
    """The other application holding a serial number's lock file and
    semaphore until stop(), so that the printer carries "monitoring".
    semaphore: its count, or "absent" for none."""

    def __init__(self, serial, semaphore="1"):
        self._serial = serial
        os.makedirs(LOCK_DIRECTORY, exist_ok=True)
        self._process = subprocess.Popen(
            [os.environ["ORVIK_LOCK_HOLDER"], "%s/QuilAPILockFile_%s" % (LOCK_DIRECTORY, serial),
             "exclusive", "Global_QuilAPILock_%s" % serial, semaphore],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self._process.stdout.readline() == b"ready\n"

    def stop(self):
        self._process.stdin.close()
        self._process.wait(10)

    def semaphore_value(self):
        return semaphore_value(self._serial)


def semaphore_value(serial):
    """The value of the other application's semaphore for a serial number,
    read without taking a count."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
    semaphore = libc.sem_open(("/Global_QuilAPILock_%s" % serial).encode(), 0)
    if not semaphore:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
    value = ctypes.c_int()
    try:
        if libc.sem_getvalue(ctypes.c_void_p(semaphore), ctypes.byref(value)) != 0:
            error = ctypes.get_errno()
            raise OSError(error, os.strerror(error))
    finally:
        libc.sem_close(ctypes.c_void_p(semaphore))
    return value.value


def every_medium():
    """Description keys giving a record and a table for every media number,
    as a session's first pass reads them all."""
    return {
        "media_records": [[number, (bytes([0x4C, number, 0]) + bytes(range(1, 25))
                                    + (b"Roll %02d" % number).ljust(32)).hex()]
                          for number in range(1, 31)],
        "media_tables": [[number, bytes(224).hex()] for number in range(1, 31)],
    }


# What a monitoring pass raises of its own accord, each only when it finds
# the printer changed; such a pass may land in any request's window.
PASS_EVENTS = ("UpdateStatus", "UpdateMedia", "UpdateCurrentBank", "UpdateFirmVersion",
               "UpdateDefaultMediaSettings")


def stored_status_reports(process, key, since, answer):
    """One printer's events from since (len(process.messages()) before the
    request was sent) to the answer, split into the "UpdateStatus" events
    that repeat the status reported last (what a handler raises from the
    session's stored status; a pass after its first reports only a status
    that changed) and the names of the others that no pass raises."""
    messages = process.messages()
    end = messages.index(answer)
    last = None
    repeats, strays = [], []
    for position, message in enumerate(messages[:end]):
        if message.get("queueName") != key or "eventName" not in message:
            continue
        name = message["eventName"]
        if name == "UpdateStatus":
            if position >= since and message["data"] == last:
                repeats.append(message)
            last = message["data"]
        elif position >= since and name not in PASS_EVENTS:
            strays.append(name)
    return repeats, strays


def install_model_database(installed=True):
    """Puts tests/fixtures/model_info.json into the install directory, where
    the process looks it up (or takes it away)."""
    path = os.path.join(INSTALL_DIRECTORY, "model_info.json")
    if installed:
        os.makedirs(INSTALL_DIRECTORY, exist_ok=True)
        shutil.copyfile(MODEL_DATABASE, path)
    elif os.path.exists(path):
        os.remove(path)


class Rig:
    """One vprinter on /dev/usb and the processes a test started."""

    def __init__(self, mount_point="/dev/usb"):
        if not inside_sandbox():
            raise RuntimeError("the rig mounts over /dev/usb: run it inside tools/sandbox/orvik-sandbox")
        self.usb = VirtualUsb(mount_point=mount_point)
        self.processes = []

    def start(self):
        self.usb.start()
        return self

    def stop(self):
        for process in self.processes:
            process.stop()
        self.processes = []
        self.usb.stop()

    def attach(self, node=0, printer=None, **overrides):
        """Plugs a printer into lpN: the description dict given, or the
        default one with keyword overrides (serial="...", status={...},
        faults=[...]). Returns the node's path."""
        if printer is None:
            printer = description(**overrides)
        elif overrides:
            printer = dict(printer, **overrides)
        return self.usb.attach(node, printer)

    def detach(self, node=0, error=None):
        """Unplugs lpN: the node disappears and open handles answer ENODEV
        (or error: "EIO")."""
        self.usb.detach(node, error)

    def fault(self, node, mode, **rule):
        """Switches on a fault mode for lpN (see tools/vprinter/fault_plan.h):
        rig.fault(0, "delay", command="st", ms=3000, times=1)."""
        self.usb.fault(node, mode, **rule)

    def clear_faults(self, node=0):
        self.usb.clear_faults(node)

    def update(self, node=0, **changes):
        """Changes the printer at run time: rig.update(0, status={"state": 2})."""
        self.usb.update(node, **changes)

    @contextlib.contextmanager
    def hold(self, node=0):
        """Holds lpN open as another program would: opens by others answer
        EBUSY until the block ends."""
        fd = os.open(f"{self.usb.mount_point}/lp{node}", os.O_RDWR | os.O_NONBLOCK)
        try:
            yield
        finally:
            os.close(fd)

    def state(self, node=0):
        return self.usb.state(node)

    def log(self):
        """The byte log so far: ByteLog with host_bytes(), commands(), ..."""
        return self.usb.log()

    def start_process(self, executable=None, extra_env=None, model_database=True,
                      preexec_fn=None):
        """Starts PrinterProcess ($ORVIK_PRINTER_PROCESS unless executable is
        given) through ProcessDriver; it is stopped with the rig. The
        fixture model database is installed first, or removed when
        model_database is false."""
        from process_driver import ProcessDriver

        install_model_database(model_database)
        process = ProcessDriver(executable=executable, extra_env=extra_env,
                                preexec_fn=preexec_fn)
        self.processes.append(process)
        return process
