"""Reference reader of a page-printer job stream, for the tests.

A job is a QJL header (lines after ESC 0x01), ZCM/PAGE commands and a QJL
job end. A command is GS (0x1D), its parameters and its name, which ends
with the first upper-case letter. Commands whose name holds "{" and that
carry data ("cr{I", "cu{I", "plr{E", "bct{I", "bi{I") are followed by as
many data bytes as their first parameter says. Outside commands, 0x0C is a
form feed and 0x0D a carriage return.

Standard input: one job as hexadecimal. Standard output, one event a line:
  qjl TEXT              a QJL line (blanks as "_")
  cmd NAME PARAMS       a command without data
  ff / cr               form feed, carriage return
  palette HEX           the palette command's data
  band Y WIDTH LINES HEXROWS   a band of the colour driver ("scrI" and its
                        "cr{I" or "cu{I"), rows top first, comma separated
  bits Y BITS HEX       a line of the monochrome driver ("bi{I"), decoded
  error REASON
"""

import sys

import band_decoder
import mono_line_decoder

GS = 0x1D
ESC = 0x1B
WITH_DATA = ("cr{I", "cu{I", "plr{E", "bct{I", "bi{I")


class StreamError(Exception):
    pass


def read_command(job, at):
    """The command at job[at] (GS): name, parameters, data, next offset."""
    end = at + 1
    while end < len(job) and not (0x41 <= job[end] <= 0x5A):
        end += 1
    if end >= len(job):
        raise StreamError("command without its name at %d" % at)
    text = job[at + 1:end + 1].decode("latin-1")
    start = 0
    while start < len(text) and (text[start].isdigit() or text[start] in ";."):
        start += 1
    name = text[start:]
    params = text[:start]
    data = b""
    offset = end + 1
    if name in WITH_DATA:
        length = int(params.split(";")[0])
        data = job[offset:offset + length]
        if len(data) != length:
            raise StreamError("%s data cut off" % name)
        offset += length
    return name, params, data, offset


def read_qjl(job, at):
    end = job.index(b"\n", at)
    return job[at:end].decode("latin-1").replace(" ", "_"), end + 1


class Reader:
    def __init__(self):
        self.events = []
        self.y = 0
        self.band = None  # width, lines, palette data of the last "scrI"

    def band_data(self, name, params, data):
        if self.band is None:
            raise StreamError(name + " without scrI")
        width, lines, pixel = self.band
        count = int(params.split(";")[1])
        if count != lines:
            raise StreamError("%s lines %d, scrI said %d" % (name, count, lines))
        if name == "cr{I":
            blocks, rows = band_decoder.decode_band(data)
            if any(b[1] != width for b in blocks):
                raise StreamError("band blocks of another width")
        else:
            row = width * pixel
            if len(data) != row * lines:
                raise StreamError("cu{I of %d bytes for %d lines" % (len(data), lines))
            rows = [data[i * row:(i + 1) * row].hex() for i in range(lines)]
        self.events.append("band %d %d %d %s" % (self.y, width, lines, ",".join(rows)))
        self.band = None

    def command(self, name, params, data):
        if name == "Y":
            self.y = int(params)
            self.events.append("cmd Y " + params)
        elif name == "scrI":
            values = params.split(";")
            pixel = 1 if values[1] == "204" else 3
            self.band = (int(values[4]), int(values[5]), pixel)
            self.events.append("cmd scrI " + params)
        elif name in ("cr{I", "cu{I"):
            self.band_data(name, params, data)
        elif name == "plr{E":
            self.events.append("palette " + data.hex())
        elif name == "bi{I":
            bits = int(params.split(";")[1])
            line = mono_line_decoder.decode_line(data, bits)
            self.events.append("bits %d %d %s" % (self.y, bits, line.hex()))
        elif name == "bct{I":
            self.events.append("cmd bct{I %s %s" % (params, data.hex()))
        else:
            self.events.append("cmd %s %s" % (name, params))

    def read(self, job):
        at = 0
        while at < len(job):
            byte = job[at]
            if byte == GS:
                name, params, data, at = read_command(job, at)
                self.command(name, params, data)
            elif byte == ESC and job[at + 1:at + 2] == b"\x01":
                text, at = read_qjl(job, at + 2)
                self.events.append("qjl " + text)
            elif byte == 0x0C:
                self.events.append("ff")
                at += 1
            elif byte == 0x0D:
                self.events.append("cr")
                at += 1
            elif job[at:at + 4] == b"@QJL":
                text, at = read_qjl(job, at)
                self.events.append("qjl " + text)
            else:
                raise StreamError("stray byte %02x at %d" % (byte, at))
        return self.events


def main():
    job = bytes.fromhex(sys.stdin.read().strip())
    try:
        events = Reader().read(job)
    except (StreamError, band_decoder.DecodeError, mono_line_decoder.DecodeError,
            ValueError) as error:
        events = ["error " + str(error).replace(" ", "_")]
    print("\n".join(events))


if __name__ == "__main__":
    main()
