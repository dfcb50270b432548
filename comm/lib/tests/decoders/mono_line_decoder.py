"""Reference decoder of the monochrome driver's coded bit-image lines.

A coded line is a sequence of elements. Two equal bytes v, v are followed by
a count n and stand for n bytes v (a zero run is 0, 0, n); any other byte
stands for itself. The elements cover the line's first bits / 8 bytes; the
rest of the line is white.

Standard input: one line a line, "HEX BITS". Standard output: the decoded
bytes that the elements cover, as hexadecimal, or "error" and the reason.
"""

import sys


class DecodeError(Exception):
    pass


def decode_line(coded, bits):
    out = bytearray()
    i = 0
    while i < len(coded):
        value = coded[i]
        if i + 1 < len(coded) and coded[i + 1] == value:
            if i + 2 >= len(coded):
                raise DecodeError("run without its count")
            count = coded[i + 2]
            if count == 0:
                raise DecodeError("run of no bytes")
            out += bytes([value]) * count
            i += 3
        else:
            out.append(value)
            i += 1
    if bits != 8 * len(out):
        raise DecodeError("elements cover %d bytes, the command says %d bits" % (len(out), bits))
    return bytes(out)


def main():
    for line in sys.stdin.read().split("\n"):
        if not line:
            continue
        coded, bits = line.split(" ")
        try:
            print(decode_line(bytes.fromhex(coded), int(bits)).hex())
        except DecodeError as error:
            print("error " + str(error).replace(" ", "_"))


if __name__ == "__main__":
    main()
