"""Reference decoder of compressed bands (mode 20), for the tests.

A band is a run of plane blocks, three per chunk of up to four lines, in
pixel byte-offset order. Each block: a 10-byte big-endian header (block size
with the header, width, lines, plane field), then either the raw plane bytes
or, when the plane field is 32 or more, one canonical code per pixel, packed
least significant bit first, of the prediction differences.

Standard input: one band a line, as hexadecimal. Standard output: one line
a band, "ok BLOCKS ROWS", where BLOCKS lists "size,width,lines,plane field"
of each block separated by ";" and ROWS the decoded lines, top first, 3 bytes
a pixel in byte-offset order, as hexadecimal separated by ","; or "error"
and the reason.
"""

import sys

# Codes of each length 1 to 12.
LENGTH_COUNTS = [0, 1, 2, 2, 4, 4, 7, 9, 14, 17, 24, 172]
HEADER_SIZE = 10
CODED = 32


class DecodeError(Exception):
    pass


def difference_of(n):
    """The difference the n-th canonical code stands for: 0, +1, -1, +2, ..."""
    if n == 0:
        return 0
    return (n + 1) // 2 if n % 2 else 256 - n // 2


def canonical_table():
    """Maps (length, code read most significant bit first) to a difference."""
    table = {}
    code = 0
    n = 0
    for length, count in enumerate(LENGTH_COUNTS, start=1):
        code <<= 1
        for _ in range(count):
            table[(length, code)] = difference_of(n)
            code += 1
            n += 1
    if n != 256:
        raise DecodeError("code table does not hold 256 codes")
    return table


TABLE = canonical_table()


class BitReader:
    def __init__(self, data):
        self.data = data
        self.position = 0

    def bit(self):
        byte = self.position // 8
        if byte >= len(self.data):
            raise DecodeError("coded data ends inside a code")
        value = (self.data[byte] >> (self.position % 8)) & 1
        self.position += 1
        return value

    def code(self):
        code = 0
        for length in range(1, 13):
            code = code << 1 | self.bit()
            if (length, code) in TABLE:
                return TABLE[(length, code)]
        raise DecodeError("no code matches")

    def finish(self):
        used = (self.position + 7) // 8
        if used != len(self.data):
            raise DecodeError("coded data has %d bytes, codes use %d" % (len(self.data), used))
        if self.position % 8 and self.data[-1] >> (self.position % 8):
            raise DecodeError("unused bits of the last byte are not 0")


def decode_coded(data, width, lines):
    reader = BitReader(data)
    plane = []
    for line in range(lines):
        row = []
        left = 0
        for i in range(width):
            predicted = left if line == 0 else (plane[line - 1][i] + left) // 2
            left = (predicted + reader.code()) % 256
            row.append(left)
        plane.append(row)
    reader.finish()
    return plane


def decode_raw(data, width, lines):
    if len(data) != width * lines:
        raise DecodeError("raw block of %d bytes for %d x %d" % (len(data), width, lines))
    return [list(data[line * width:(line + 1) * width]) for line in range(lines)]


def read_block(band, offset):
    if offset + HEADER_SIZE > len(band):
        raise DecodeError("block header cut off")
    header = band[offset:offset + HEADER_SIZE]
    size = int.from_bytes(header[0:4], "big")
    width = int.from_bytes(header[4:6], "big")
    lines = int.from_bytes(header[6:8], "big")
    plane = int.from_bytes(header[8:10], "big")
    if size < HEADER_SIZE or offset + size > len(band):
        raise DecodeError("block size %d does not fit" % size)
    data = band[offset + HEADER_SIZE:offset + size]
    if plane >= CODED:
        pixels = decode_coded(data, width, lines)
    else:
        pixels = decode_raw(data, width, lines)
    return [size, width, lines, plane], pixels


def decode_band(band):
    rows = []
    blocks = []
    offset = 0
    while offset < len(band):
        planes = []
        for _ in range(3):
            block, pixels = read_block(band, offset)
            blocks.append(block)
            planes.append(pixels)
            offset += block[0]
        if {len(p) for p in planes} != {len(planes[0])} or \
                {len(p[0]) for p in planes} != {len(planes[0][0])}:
            raise DecodeError("planes of one chunk differ in shape")
        for line in range(len(planes[0])):
            row = bytearray()
            for i in range(len(planes[0][0])):
                row += bytes(p[line][i] for p in planes)
            rows.append(row.hex())
    return blocks, rows


def describe(band):
    try:
        blocks, rows = decode_band(band)
    except DecodeError as error:
        return "error " + str(error).replace(" ", "_")
    return "ok %s %s" % (";".join(",".join(map(str, b)) for b in blocks), ",".join(rows))


def main():
    for line in sys.stdin.read().split("\n"):
        if line:
            print(describe(bytes.fromhex(line)))


if __name__ == "__main__":
    main()
