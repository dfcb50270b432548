"""Drives the real PrinterProcess through its pipes, like the client does.

Reader threads drain standard output and standard error all the time, so a
full pipe never blocks the process; every wait is bounded.
"""

import json
import os
import resource
import subprocess
import threading
import time
import urllib.parse


def read_available(descriptor):
    """What the descriptor holds now, without waiting."""
    blocking = os.get_blocking(descriptor)
    os.set_blocking(descriptor, False)
    data = b""
    try:
        while True:
            try:
                chunk = os.read(descriptor, 1 << 16)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            data += chunk
    finally:
        os.set_blocking(descriptor, blocking)
    return data


def decode_line(raw):
    """One output line (bytes, newline removed) as the decoded JSON object.
    Raises ValueError when the line is no UTF-8 JSON, as a client's decoder
    would (json.loads on bytes would also take UTF-16, UTF-32 and encoded
    surrogates)."""
    return json.loads(urllib.parse.unquote_to_bytes(raw).decode("utf-8"))


class UndecodableLine(AssertionError):
    """The process wrote a line that a client cannot decode."""


class ProcessDriver:
    """One running PrinterProcess with its standard streams on pipes."""

    def __init__(self, executable=None, extra_env=None, output=None, log=None,
                 preexec_fn=None):
        """output and log: a descriptor for standard output or standard
        error instead of a pipe the driver reads; nothing is then read from
        that stream. preexec_fn runs in the child before the executable
        (to set a resource limit, say)."""
        executable = executable or os.environ["ORVIK_PRINTER_PROCESS"]
        environment = dict(os.environ)
        environment.update(extra_env or {})
        self._process = subprocess.Popen(
            [executable], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE if output is None else output,
            stderr=subprocess.PIPE if log is None else log, env=environment,
            preexec_fn=preexec_fn)
        self.pid = self._process.pid
        self._changed = threading.Condition()
        self._raw = []
        self._messages = []
        self._logs = []
        # Answers and events already handed out by the waits, so that a
        # repeated ID or event name yields the next one.
        self._taken = set()
        # Lines no client could decode, with the reason: any wait fails on
        # them at once, since the answer it waits for may be one of them.
        self._undecodable = []
        # Cleared while the client reads nothing of standard output.
        self._reading = threading.Event()
        self._reading.set()
        self._readers = []
        if output is None:
            self._readers.append(threading.Thread(target=self._read_output, daemon=True))
        if log is None:
            self._readers.append(threading.Thread(target=self._read_log, daemon=True))
        for reader in self._readers:
            reader.start()

    def send(self, line):
        """Writes one request line; a newline is appended."""
        if isinstance(line, str):
            line = line.encode("utf-8")
        self._process.stdin.write(line + b"\n")
        self._process.stdin.flush()

    def write(self, data):
        """Writes the bytes as they are: part of a line, or several."""
        self._process.stdin.write(data)
        self._process.stdin.flush()

    def limit_address_space(self, headroom):
        """Caps the running process's address space (RLIMIT_AS, as `ulimit -v`
        would) at what it maps now plus headroom bytes, so that the cap does
        not depend on what its libraries and thread stacks map; returns the
        cap."""
        with open("/proc/%d/status" % self.pid) as status:
            mapped = next(int(line.split()[1]) * 1024 for line in status
                          if line.startswith("VmSize:"))
        cap = mapped + headroom
        hard = resource.prlimit(self.pid, resource.RLIMIT_AS)[1]
        resource.prlimit(self.pid, resource.RLIMIT_AS, (cap, hard))
        return cap

    def close_input(self):
        if not self._process.stdin.closed:
            self._process.stdin.close()

    def wait_answer(self, request_id, timeout=10.0):
        """The next answer whose "ID" equals request_id (number or text)."""
        return self._wait_message(
            lambda message: "ID" in message and message["ID"] == request_id,
            "answer with ID %r" % (request_id,), timeout)

    def wait_event(self, event_name, queue_name=None, timeout=10.0):
        """The next event of that name (and printer key, when given)."""
        return self._wait_message(
            lambda message: message.get("eventName") == event_name
            and (queue_name is None or message.get("queueName") == queue_name),
            "event %r for %r" % (event_name, queue_name), timeout)

    def wait_log(self, holds, what, timeout=10.0):
        """The log lines so far, once holds(them) is true."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not holds(self._logs):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError("no %s within %.1f s; log: %r"
                                       % (what, timeout, self._logs[-10:]))
                self._changed.wait(remaining)
            return list(self._logs)

    def wait_exit(self, timeout=10.0):
        """The exit status, once the process and its readers have ended."""
        status = self._process.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        return status

    def messages(self):
        with self._changed:
            return [message for message in self._messages if message is not None]

    def raw_lines(self):
        with self._changed:
            return list(self._raw)

    def log_lines(self):
        with self._changed:
            return list(self._logs)

    def stop(self):
        """Ends the process if it still runs: end of input first, then kill."""
        self.resume_output()
        try:
            self.close_input()
        except OSError:
            pass
        try:
            self._process.wait(5.0)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait(5.0)
        for reader in self._readers:
            reader.join(5.0)
        for stream in (self._process.stdout, self._process.stderr):
            if stream is not None:
                stream.close()

    def _wait_message(self, matches, what, timeout):
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                if self._undecodable:
                    raw, error = self._undecodable[0]
                    raise UndecodableLine("line %r cannot be decoded (%s) while waiting for %s"
                                          % (raw, error, what))
                for index, message in enumerate(self._messages):
                    if index not in self._taken and message is not None and matches(message):
                        self._taken.add(index)
                        return message
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError("no %s within %.1f s; output so far: %r; log: %r"
                                       % (what, timeout, self._raw[-10:], self._logs[-10:]))
                self._changed.wait(remaining)

    def pause_output(self):
        """Reads no more of standard output after the line being read, as a
        client that does not read."""
        self._reading.clear()

    def resume_output(self):
        self._reading.set()

    def _read_output(self):
        while self._reading.wait():
            line = self._process.stdout.readline()
            if not line:
                break
            raw = line.rstrip(b"\n")
            error = None
            try:
                message = decode_line(raw)
            except ValueError as exception:
                message = None
                error = exception
            with self._changed:
                self._raw.append(raw)
                self._messages.append(message)
                if error is not None:
                    self._undecodable.append((raw, error))
                self._changed.notify_all()

    def _read_log(self):
        for line in self._process.stderr:
            with self._changed:
                self._logs.append(line.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
