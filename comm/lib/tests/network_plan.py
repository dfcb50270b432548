"""Starts a segment of network printers with a description of its own for
each host, for the communication library's sandboxed tests:

    network_plan.py PLAN.json

PLAN.json: {"work": DIR, "vprinter": PATH, "printers": {"HOST": {key: value}}},
each printer the rig's default description with those keys replaced. Prints
the segment's ready line as `peer_network.py segment` does and takes the
segment down when standard input ends or on SIGTERM.
"""

import json
import os
import signal
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools")
sys.path.insert(0, os.path.join(TOOLS, "sandbox"))
sys.path.insert(0, os.path.join(TOOLS, "vprinter"))
import peer_network  # noqa: E402
import vprinter_control  # noqa: E402


def _stop(*_):
    raise SystemExit(0)


def main():
    with open(sys.argv[1]) as file:
        plan = json.load(file)
    signal.signal(signal.SIGTERM, _stop)
    printers = {int(host): vprinter_control.description(**changes)
                for host, changes in plan["printers"].items()}
    with peer_network.Segment(plan["work"], plan["vprinter"]) as segment:
        added = segment.add(printers)
        print(json.dumps({
            "control": segment.face.control_path, "log": segment.face.log_path,
            "printers": [{"host": entry.host, "address": entry.address, "mac": entry.mac,
                          "spool": entry.spool} for entry in added]}), flush=True)
        while sys.stdin.buffer.read(4096):
            pass


if __name__ == "__main__":
    main()
