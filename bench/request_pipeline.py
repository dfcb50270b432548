"""Throughput and idle latency of the request pipeline, and the cost of one
long field, measured through the real PrinterProcess. Prints figures;
asserts nothing.

    ORVIK_BUILD=build/normal /usr/bin/python3 bench/request_pipeline.py [lines]
"""

import json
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


UNRESERVED = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-._~"
# urllib.parse.quote's way (one table look-up a byte), with the process's
# escapes: lower-case hexadecimal without a leading zero
ESCAPES = [chr(byte) if byte in UNRESERVED else "%%%x" % byte for byte in range(256)]
MIB = 1 << 20


def python_answer(request_id, key):
    """The answer line as Python writes it, and the seconds that took."""
    began = time.perf_counter()
    text = json.dumps({"ID": request_id, "methodName": "Test", "queueName": key,
                       "returnCode": 0}, separators=(",", ":"), sort_keys=True,
                      ensure_ascii=False)
    line = "".join([ESCAPES[byte] for byte in text.encode("utf-8")]).encode("ascii")
    return line, time.perf_counter() - began


def peak_memory(pid):
    """VmHWM of a running process in bytes."""
    with open("/proc/%d/status" % pid) as status:
        for entry in status:
            if entry.startswith("VmHWM:"):
                return int(entry.split()[1]) * 1024
    return 0


def long_key(key, encoded_key):
    """One Test request whose printer key is long: seconds from the first
    byte written to the answer read, VmHWM, the line's length, whether the
    answer is Python's, and Python's time for it."""
    line = b"1,Test," + encoded_key + b"\n"
    process = start()
    began = time.perf_counter()
    process.stdin.write(line)
    process.stdin.flush()
    answer = process.stdout.readline().rstrip(b"\n")
    elapsed = time.perf_counter() - began
    peak = peak_memory(process.pid)
    process.stdin.close()
    process.wait(120)
    expected, python_seconds = python_answer(1, key)
    return elapsed, peak, len(line), answer == expected, python_seconds


def print_long_key(label, key, encoded_key):
    elapsed, peak, length, same, python_seconds = long_key(key, encoded_key)
    print("%-16s %6.2f s  VmHWM %7.1f MiB = %5.1f x the line  (Python writes it in %.2f s%s)"
          % (label, elapsed, peak / MIB, peak / length, python_seconds,
             "" if same else "; the answers differ"))


def distinct_keys(count, size):
    """Seconds until every one of count Test requests with distinct keys of
    size bytes is answered, and VmHWM."""
    lines = [b"%d,Test,%08d%s" % (i, i, b"k" * (size - 8)) for i in range(count)]
    process = start()
    done = threading.Event()
    answered = [0]

    def read():
        for _ in process.stdout:
            answered[0] += 1
            if answered[0] == count:
                break
        done.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    began = time.perf_counter()
    process.stdin.write(b"\n".join(lines) + b"\n")
    process.stdin.flush()
    done.wait(600)
    elapsed = time.perf_counter() - began
    peak = peak_memory(process.pid)
    process.stdin.close()
    process.wait(120)
    return elapsed, peak, answered[0]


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

    # one Test request with a long printer key, answered whole
    for size in (1, 4, 16):
        key = "a" * (size * MIB)
        print_long_key("key of %2d MiB:" % size, key, key.encode())
    print_long_key("50 MiB of %00:", "\0" * (50 * MIB), b"%00" * (50 * MIB))

    elapsed, peak, answered = distinct_keys(1000, 100 * 1000)
    print("1000 keys of 100 KB: %6.2f s  VmHWM %7.1f MiB  (%d answered)"
          % (elapsed, peak / MIB, answered))


if __name__ == "__main__":
    main()
