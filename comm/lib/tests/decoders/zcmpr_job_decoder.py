"""Reference decoder of the inkjet job stream, written from its byte formats.

A job stream holds, in any order:
- remote-mode blocks: ESC "(" "R" 08 00 00 "REMOTE1", then commands of two
  letters, a 16-bit little-endian length and that many bytes, up to the exit
  ESC 00 00 00 (an ESC "@" reset may stand before a block);
- the language entry ESC "(" "R" 06 00 00 "ZCMPR" (07 00 00 "ZCMPRJ" for
  JPEG jobs);
- job commands: ESC, a command byte, a 32-bit little-endian length, four
  letters, then length bytes of parameters (big-endian values): "setq",
  "setn", "setc", "chku", "seta", "setj", "sets", "sttp", "endp", "endj",
  "dsnd" (column, line, coded flag, data length, data) and "jsnd" (data
  length, data).

Raster lines are run-length coded when their flag is 1: a count byte c
above 127 (as a signed byte, 1 - n for n from 2 to 129) repeats the next
pixel n times; c below 128 is followed by c + 1 literal pixels. A pixel is 3
bytes in full-colour jobs and 1 byte in palette jobs.

Standard input: the stream. Standard output: one JSON object with the
remote-mode commands, the job commands and the pages; raster pages as the
print area (white where no line came), JPEG pages as their joined data, both
in hexadecimal. Malformed input ends decoding with "error".
"""

import json
import struct
import sys

ESC = 0x1B
REMOTE_ENTER = bytes([ESC, 0x28, 0x52, 0x08, 0x00, 0x00]) + b"REMOTE1"
REMOTE_EXIT = bytes([ESC, 0x00, 0x00, 0x00])
LANGUAGE = bytes([ESC, 0x28, 0x52, 0x06, 0x00, 0x00]) + b"ZCMPR"
LANGUAGE_JPEG = bytes([ESC, 0x28, 0x52, 0x07, 0x00, 0x00]) + b"ZCMPRJ"


class DecodeError(Exception):
    pass


def signed(byte):
    return byte - 256 if byte > 127 else byte


def decode_run_length(data, pixel, width_bytes):
    out = bytearray()
    i = 0
    while i < len(data):
        count = signed(data[i])
        i += 1
        if count < 0:
            n = 1 - count
            if i + pixel > len(data):
                raise DecodeError("repeat without its pixel")
            out += data[i:i + pixel] * n
            i += pixel
        else:
            n = (count + 1) * pixel
            if i + n > len(data):
                raise DecodeError("literal pixels beyond the data")
            out += data[i:i + n]
            i += n
    if len(out) > width_bytes:
        raise DecodeError("line of %d bytes in an area of %d" % (len(out), width_bytes))
    return bytes(out)


class Job:
    def __init__(self):
        self.remote = []
        self.commands = []
        self.languages = []
        self.setq = None
        self.setj = None
        self.pages = []
        self.page = None
        self.end_values = []
        self.ended = False

    def white_value(self):
        if self.setq is None or self.setq["dataMode"] != 1:
            return 255
        palette = bytes.fromhex(self.setq["palette"])
        for index in range(min(len(palette) // 3, 255)):
            if palette[3 * index:3 * index + 3] == b"\xff\xff\xff":
                return index
        return 255

    def pixel_size(self):
        return 1 if self.setq is not None and self.setq["dataMode"] == 1 else 3

    def start_page(self):
        if self.page is not None:
            raise DecodeError("page start inside a page")
        if self.setj is None:
            raise DecodeError("page start before setj")
        if self.setq is not None and self.setq["dataMode"] == 2:
            self.page = {"kind": "jpeg", "data": bytearray()}
            return
        width = self.setj["areaWidth"] * self.pixel_size()
        rows = [bytearray([self.white_value()]) * width for _ in range(self.setj["areaHeight"])]
        self.page = {"kind": "raster", "rows": rows, "lines": []}

    def raster_line(self, body):
        if self.page is None or self.page["kind"] != "raster":
            raise DecodeError("dsnd outside a raster page")
        if len(body) < 7:
            raise DecodeError("short dsnd")
        column, line, coded, size = struct.unpack(">HHBH", body[:7])
        data = body[7:]
        if size != len(data):
            raise DecodeError("dsnd data length %d, carries %d" % (size, len(data)))
        pixel = self.pixel_size()
        rows = self.page["rows"]
        if line >= len(rows):
            raise DecodeError("line %d beyond the area" % line)
        width = len(rows[line])
        start = column * pixel
        pixels = decode_run_length(data, pixel, width) if coded == 1 else data
        if coded not in (0, 1):
            raise DecodeError("coded flag %d" % coded)
        if start + len(pixels) > width:
            raise DecodeError("line beyond the area's width")
        rows[line][start:start + len(pixels)] = pixels
        self.page["lines"].append(line)

    def jpeg_data(self, body):
        if self.page is None or self.page["kind"] != "jpeg":
            raise DecodeError("jsnd outside a JPEG page")
        if len(body) < 2:
            raise DecodeError("short jsnd")
        (size,) = struct.unpack(">H", body[:2])
        if size != len(body) - 2:
            raise DecodeError("jsnd data length %d, carries %d" % (size, len(body) - 2))
        self.page["data"] += body[2:]

    def end_page(self, body):
        if self.page is None:
            raise DecodeError("page end without a page")
        self.end_values.append(body[0] if body else None)
        page = self.page
        if page["kind"] == "raster":
            self.pages.append({"kind": "raster", "width": self.setj["areaWidth"],
                               "height": self.setj["areaHeight"],
                               "bytesPerPixel": self.pixel_size(),
                               "lines": page["lines"],
                               "data": b"".join(page["rows"]).hex()})
        else:
            self.pages.append({"kind": "jpeg", "data": bytes(page["data"]).hex()})
        self.page = None

    def job_command(self, name, body):
        self.commands.append(name)
        if name == "setq":
            if len(body) < 9:
                raise DecodeError("short setq")
            (length,) = struct.unpack(">H", body[7:9])
            if len(body) != 9 + length:
                raise DecodeError("setq palette length %d in %d bytes" % (length, len(body)))
            self.setq = {"mediaType": body[0], "quality": body[1], "colorMode": body[2],
                         "brightness": signed(body[3]), "contrast": signed(body[4]),
                         "saturation": signed(body[5]), "dataMode": body[6],
                         "palette": body[9:].hex()}
        elif name == "setj":
            if len(body) != 22:
                raise DecodeError("setj of %d bytes" % len(body))
            fields = struct.unpack(">IIhhIIBB", body)
            self.setj = dict(zip(("paperWidth", "paperHeight", "topOffset", "leftOffset",
                                  "areaWidth", "areaHeight", "resolution", "option"), fields))
        elif name == "sttp":
            self.start_page()
        elif name == "endp":
            self.end_page(body)
        elif name == "endj":
            if self.page is not None:
                raise DecodeError("job end inside a page")
            self.ended = True
        elif name == "dsnd":
            self.raster_line(body)
        elif name == "jsnd":
            self.jpeg_data(body)
        else:
            self.commands[-1] = name + ":" + body.hex()

    def result(self):
        return {"remote": self.remote, "languages": self.languages, "commands": self.commands,
                "setq": self.setq, "setj": self.setj, "pages": self.pages,
                "pageEnds": self.end_values, "ended": self.ended}


def remote_block(stream, at, job):
    while True:
        if stream.startswith(REMOTE_EXIT, at):
            return at + len(REMOTE_EXIT)
        if at + 4 > len(stream):
            raise DecodeError("remote-mode block without its exit")
        letters = stream[at:at + 2].decode("latin-1")
        (length,) = struct.unpack("<H", stream[at + 2:at + 4])
        if at + 4 + length > len(stream):
            raise DecodeError("remote command %s beyond the stream" % letters)
        job.remote.append(letters + ":" + stream[at + 4:at + 4 + length].hex())
        at += 4 + length


def decode(stream):
    job = Job()
    at = 0
    while at < len(stream):
        if stream.startswith(bytes([ESC, 0x40]), at):
            at += 2
        elif stream.startswith(REMOTE_ENTER, at):
            at = remote_block(stream, at + len(REMOTE_ENTER), job)
        elif stream.startswith(LANGUAGE_JPEG, at):
            job.languages.append("ZCMPRJ")
            at += len(LANGUAGE_JPEG)
        elif stream.startswith(LANGUAGE, at):
            job.languages.append("ZCMPR")
            at += len(LANGUAGE)
        elif stream[at] == ESC:
            if at + 10 > len(stream):
                raise DecodeError("job command header beyond the stream")
            (length,) = struct.unpack("<I", stream[at + 2:at + 6])
            name = stream[at + 6:at + 10].decode("latin-1")
            if at + 10 + length > len(stream):
                raise DecodeError("%s of %d bytes beyond the stream" % (name, length))
            job.job_command(name, stream[at + 10:at + 10 + length])
            at += 10 + length
        else:
            raise DecodeError("stray byte %02x at %d" % (stream[at], at))
    return job


def main():
    stream = sys.stdin.buffer.read()
    try:
        result = decode(stream).result()
    except DecodeError as error:
        result = {"error": str(error)}
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
