"""Throughput and idle latency of the request pipeline, measured through the
real PrinterProcess. Prints figures; asserts nothing.

    ORVIK_BUILD=build/normal /usr/bin/python3 bench/request_pipeline.py [lines]
"""

import os
import statistics
import subprocess
import sys
import threading
import time

LINES = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
LATENCY_SAMPLES = 500


def start():
    executable = os.path.join(os.environ.get("ORVIK_BUILD", "build/normal"),
                              "service", "PrinterProcess")
    return subprocess.Popen([executable], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)


def throughput(lines, answers_expected):
    """Lines per second from the first byte written to the last answer read."""
    process = start()
    done = threading.Event()
    count = [0]

    def read():
        for _ in process.stdout:
            count[0] += 1
            if count[0] == answers_expected:
                done.set()
        done.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    payload = ("\n".join(lines) + "\n").encode()
    began = time.perf_counter()
    process.stdin.write(payload)
    process.stdin.flush()
    done.wait(120)
    elapsed = time.perf_counter() - began
    process.stdin.close()
    process.wait(30)
    return len(lines) / elapsed, count[0]


def idle_latency():
    """Median time from writing one request to reading its answer."""
    process = start()
    samples = []
    for i in range(LATENCY_SAMPLES):
        began = time.perf_counter()
        process.stdin.write(b"%d,NoSuchMethod,P1\n" % i)
        process.stdin.flush()
        process.stdout.readline()
        samples.append(time.perf_counter() - began)
        time.sleep(0.002)
    process.stdin.close()
    process.wait(30)
    return statistics.median(samples)


def main():
    unknown = ["%d,NoSuchMethod,P1" % i for i in range(LINES)]
    rate, answered = throughput(unknown, LINES)
    print("unknown method:  %8d lines  %10.0f lines/s  (%d answered)" % (LINES, rate, answered))

    # valid IDs mixed with text IDs, one-field lines, encoded fields and
    # empty lines (which get no answer)
    shapes = ["{i},NoSuchMethod,P1", "{i}", "id{i},GetPrinterStatus,P1",
              "{i},Get%2cStatus,Printer+%c3%bc", ""]
    mixed = [shapes[i % len(shapes)].format(i=i) for i in range(LINES)]
    expected = sum(1 for line in mixed if line)
    rate, answered = throughput(mixed, expected)
    print("mixed lines:     %8d lines  %10.0f lines/s  (%d answered)" % (LINES, rate, answered))

    print("idle latency:    median %.3f ms over %d requests"
          % (idle_latency() * 1000, LATENCY_SAMPLES))


if __name__ == "__main__":
    main()
