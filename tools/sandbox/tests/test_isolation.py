"""Runs outside the sandbox: what a sandboxed run does to the system's fixed
paths stays inside it, and the program-level tests refuse to run outside."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SANDBOX = os.path.join(ROOT, "tools", "sandbox", "orvik-sandbox")
WATCHED = ["/dev/usb", "/var/lib/Orvik", "/var/tmp/Orvik", "/var/tmp/orvik",
           "/usr/sbin/OrvikQuillon", "/var/lib/snmp"]
# Named semaphores of the cross-process lock; the rest of /dev/shm is other
# programs' business.
SEMAPHORE_MARK = "QuilAPILock"
# Directories the sandbox lays an overlay over.
OVERLAID = ["/dev", "/var/lib", "/var/tmp", "/usr/sbin", "/tmp"]

# Writes every watched place, as the process and the rig do, and mounts the
# virtual printers on /dev/usb with one printer open.
INSIDE = r"""
import os, subprocess, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tools", "vprinter"))
from vprinter_control import VirtualUsb
for directory, name in [("/var/lib/Orvik/Orvik Quillon/Tmp", "ZcmprSaveFile"),
                        ("/var/tmp/Orvik/ZRT Program Data/tmp/CmdLog", "key 001.bin"),
                        ("/var/tmp/orvik/quillon/commlib_debuglog", "zrt_communication.log"),
                        ("/usr/sbin/OrvikQuillon/bin", "model_info.json"),
                        ("/dev/shm", "sem.Global_QuilAPILock_XAB1234567")]:
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "w") as file:
        file.write("inside")
with VirtualUsb() as usb:
    usb.attach(0)
    fd = os.open("/dev/usb/lp0", os.O_RDWR | os.O_NONBLOCK)
    os.write(fd, b"\x00\x00\x00\x1b\x01@QJL 1284.4\n@QJL\n@QJL\n")
    os.close(fd)
    print("made", os.listdir("/dev/usb"), os.environ.get("ORVIK_SANDBOX"))
# The machine's /tmp shows through (a build tree may live there), but what
# the run writes there stays inside: every sandbox's test is PID 1, and names
# made from it would meet another checkout's.
machine = os.path.join(sys.argv[2], "machine")
with open(machine) as file:
    print("read", file.read())
for path in (machine, os.path.join(sys.argv[2], "inside")):
    with open(path, "w") as file:
        file.write("inside")
print("modes", [oct(os.stat(path).st_mode) for path in sys.argv[3:]])
# A network printer and a client of its agent, both of which keep files of
# their own under /var/lib/snmp.
sys.path.insert(0, os.path.join(sys.argv[1], "tools", "sandbox"))
import tempfile
from peer_network import Segment
with tempfile.TemporaryDirectory() as work, Segment(work) as segment:
    segment.add_one(2)
    subprocess.run(["snmpget", "-v1", "-c", "quarto", "192.0.2.2", ".1.3.6.1.2.1.1.3.0"],
                   env=dict(os.environ, MIBS=""), check=True, capture_output=True)
"""

# A segment with a printer and an LPRng peer, whose spool and configuration
# the rig mounts.
MOUNTING = r"""
import os, sys, tempfile
sys.path.insert(0, os.path.join(sys.argv[1], "tools", "sandbox"))
from peer_network import Segment
with tempfile.TemporaryDirectory() as work, Segment(work) as segment:
    segment.add_one(2)
    segment.add_lprng(20, "1M")
"""


def snapshot():
    state = {}
    for top in WATCHED:
        if not os.path.lexists(top):
            state[top] = None
            continue
        entries = []
        for directory, subdirectories, files in os.walk(top):
            for name in sorted(subdirectories + files):
                path = os.path.join(directory, name)
                info = os.lstat(path)
                entries.append((path, info.st_mode, info.st_size, info.st_mtime_ns))
        state[top] = sorted(entries)
    state["/dev/shm"] = sorted(name for name in os.listdir("/dev/shm") if SEMAPHORE_MARK in name)
    return state


def test_a_sandboxed_run_leaves_the_fixed_paths_untouched():
    assert os.environ.get("ORVIK_SANDBOX") != "1", "this test must run outside the sandbox"
    before = snapshot()
    shared = tempfile.mkdtemp(prefix="orvik-isolation-", dir="/tmp")
    try:
        with open(os.path.join(shared, "machine"), "w") as file:
            file.write("outside")
        run = subprocess.run([SANDBOX, "--", sys.executable, "-c", INSIDE, ROOT, shared,
                              *OVERLAID], capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, run.stderr
        modes = [oct(os.stat(path).st_mode) for path in OVERLAID]
        assert run.stdout.splitlines() == ["made ['lp0'] 1", "read outside", f"modes {modes}"]
        with open(os.path.join(shared, "machine")) as file:
            assert file.read() == "outside"
        assert os.listdir(shared) == ["machine"]
    finally:
        shutil.rmtree(shared)
    assert snapshot() == before


def test_a_sandboxed_run_writes_nothing_in_the_machines_run():
    # /run stays the machine's, shared by every sandbox (the mount table's
    # utab among others): a fresh tmpfs over it, in a mount namespace of this
    # test's own, keeps what the sandbox and the rig's mounts leave there.
    script = 'mount -t tmpfs orvik-run /run && "$@" && find /run -mindepth 1'
    run = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                          "sh", SANDBOX, "--", sys.executable, "-c", MOUNTING, ROOT],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == ""


def test_program_level_tests_refuse_to_run_outside_the_sandbox():
    before = snapshot()
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                          os.path.join(ROOT, "tests", "e2e")],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode != 0
    assert "orvik-sandbox" in run.stdout + run.stderr
    assert snapshot() == before


def test_broadcast_guard_refuses_the_machine_network(tmp_path):
    sys.path.insert(0, os.path.join(ROOT, "tools", "sandbox"))
    from peer_network import Segment, require_private_network
    for refused in (require_private_network, lambda: Segment(str(tmp_path))):
        try:
            refused()
        except RuntimeError as refusal:
            assert "private network namespace" in str(refusal)
        else:
            raise AssertionError("the rig let a test broadcast on the machine's network")
    assert "orvikbr0" not in [name for _, name in socket.if_nameindex()]
