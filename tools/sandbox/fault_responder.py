"""A printer-side SNMP responder that misbehaves on purpose, in place of
snmpd in one printer's namespace: for what a real agent will not do. It
answers on UDP port 161 and passes every request it does not bend to the
printer's network face through the relay socket (pass_persist lines), so a
command of any length still reaches the printer's brain.

    fault_responder.py --relay SOCKET --plan FILE [--community TEXT]
                       [--second-address ADDRESS] [--log FILE]

The plan file (JSON, read again whenever it changes) lists rules; the first
rule whose "oid" is a prefix of the request's first identifier and that has
occasions left ("times", default without end) acts:

    silence          no answer
    wrong_id         the answer carries request id + "delta" (default 1)
    second_address   the answer leaves from --second-address
    flood            "count" datagrams first, then the answer; "kind" (or a
                     list of kinds, taken in turn) says what each is:
                     "old_id" the answer with the previous id, "later_id"
                     with the next, "cut" the answer without its last three
                     bytes, "garbage" bytes, "second_address" the answer from
                     --second-address, or one of MALFORMED's cases
    error_status     "status" (default 5) with error index 1, value NULL
    malformed        one of MALFORMED's cases ("case")
    walk             GetNext answers that "repeat" the requested identifier
                     or go "backwards" to its parent

MIB-II's interface addresses and TCP connection ports it answers from its
own namespace, as snmpd does. Requests of another community get no answer; requests it cannot parse are
logged and dropped. The log (JSON lines) names each request's community, id,
identifier and what the responder did.
"""

import argparse
import fcntl
import json
import socket
import struct
import sys

SEQUENCE, INTEGER, OCTET_STRING, NULL, OBJECT_ID = 0x30, 0x02, 0x04, 0x05, 0x06
GET, GET_NEXT, RESPONSE = 0xA0, 0xA1, 0xA2
NO_SUCH_NAME = 2
MIB2 = [1, 3, 6, 1, 2, 1]
PRINTER_MIB = MIB2 + [43]
IF_PHYS_ADDRESS = MIB2 + [2, 2, 1, 6]
TCP_CONN_LOCAL_PORT = MIB2 + [6, 13, 1, 3]
SIOCGIFHWADDR = 0x8927


# A small BER writer, for the answers.

def ber_length(size):
    if size < 0x80:
        return bytes([size])
    encoded = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(encoded)]) + encoded


def tlv(tag, content):
    return bytes([tag]) + ber_length(len(content)) + content


def ber_integer(value):
    size = 1
    while not -(1 << (8 * size - 1)) <= value < (1 << (8 * size - 1)):
        size += 1
    return tlv(INTEGER, value.to_bytes(size, "big", signed=True))


def ber_oid(arcs):
    encoded = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        group = [arc & 0x7F]
        arc >>= 7
        while arc:
            group.append(0x80 | (arc & 0x7F))
            arc >>= 7
        encoded += bytes(reversed(group))
    return tlv(OBJECT_ID, bytes(encoded))


def response(community, request_id, bindings, status=0, index=0, id_bytes=None):
    """A GetResponse; bindings are (identifier arcs, encoded value)."""
    varbinds = b"".join(tlv(SEQUENCE, ber_oid(arcs) + value) for arcs, value in bindings)
    request = id_bytes if id_bytes is not None else ber_integer(request_id)
    pdu = tlv(RESPONSE, request + ber_integer(status) + ber_integer(index) +
              tlv(SEQUENCE, varbinds))
    return tlv(SEQUENCE, ber_integer(0) + tlv(OCTET_STRING, community) + pdu)


# A small BER reader, for the requests.

def read_tlv(data, position):
    """(tag, content start, content end) of the element at position."""
    if position + 2 > len(data):
        raise ValueError("short element")
    tag, first = data[position], data[position + 1]
    position += 2
    if first & 0x80:
        count = first & 0x7F
        if count == 0 or count > 4 or position + count > len(data):
            raise ValueError("bad length")
        size = int.from_bytes(data[position:position + count], "big")
        position += count
    else:
        size = first
    if position + size > len(data):
        raise ValueError("length beyond the data")
    return tag, position, position + size


def read_oid(content):
    if not content or content[-1] & 0x80:
        raise ValueError("bad identifier")
    arcs = [content[0] // 40, content[0] % 40]
    arc = 0
    for byte in content[1:]:
        arc = (arc << 7) | (byte & 0x7F)
        if not byte & 0x80:
            arcs.append(arc)
            arc = 0
    return arcs


def parse_request(data):
    """(community, PDU tag, request id, [identifier arcs])."""
    tag, start, end = read_tlv(data, 0)
    if tag != SEQUENCE:
        raise ValueError("not a message")
    elements = []
    position = start
    while position < end and len(elements) < 3:
        element = read_tlv(data, position)
        elements.append(element)
        position = element[2]
    (_, _, _), (community_tag, cs, ce), (pdu_tag, ps, pe) = elements
    if community_tag != OCTET_STRING or pdu_tag not in (GET, GET_NEXT):
        raise ValueError("not a request")
    fields = []
    position = ps
    for _ in range(4):
        element = read_tlv(data, position)
        fields.append(element)
        position = element[2]
    _, is_, ie = fields[0]
    request_id = int.from_bytes(data[is_:ie], "big", signed=True)
    oids = []
    _, bs, be = fields[3]
    position = bs
    while position < be:
        _, vs, ve = read_tlv(data, position)
        _, os_, oe = read_tlv(data, vs)
        oids.append(read_oid(data[os_:oe]))
        position = ve
    return data[cs:ce], pdu_tag, request_id, oids


# Malformed answers, each built from a correct one.
def _malformed_cases(community, request_id, arcs, value):
    good = response(community, request_id, [(arcs, value)])
    return {
        # a message length beyond the datagram
        "length_beyond": good[:1] + ber_length(len(good) + 40)[:1] + good[2:],
        # a length written with five length bytes
        "length_of_five_bytes": bytes([SEQUENCE, 0x85, 0, 0, 0, 0, len(good) - 2]) + good[2:],
        # the datagram cut in the middle
        "truncated": good[:len(good) // 2],
        # no SEQUENCE around it
        "not_a_sequence": bytes([OCTET_STRING]) + good[1:],
        # version 1 (SNMPv2c)
        "wrong_version": good.replace(b"\x02\x01\x00", b"\x02\x01\x01", 1),
        # a request id of six bytes
        "long_integer": response(community, request_id, [(arcs, value)],
                                 id_bytes=tlv(INTEGER, request_id.to_bytes(6, "big"))),
        # a request id of no bytes
        "empty_integer": response(community, request_id, [(arcs, value)],
                                  id_bytes=tlv(INTEGER, b"")),
        # an identifier whose last arc never ends
        "unterminated_oid": good.replace(ber_oid(arcs), tlv(OBJECT_ID, ber_oid(arcs)[2:-1] +
                                                             bytes([ber_oid(arcs)[-1] | 0x80]))),
        # an identifier of no bytes
        "empty_oid": good.replace(ber_oid(arcs), tlv(OBJECT_ID, b"")),
        # an arc above 32 bits
        "huge_arc": good.replace(ber_oid(arcs), ber_oid(arcs[:-1] + [1 << 36])),
        # a PDU tag that is no response
        "not_a_response": good.replace(bytes([RESPONSE]), bytes([GET]), 1),
    }


MALFORMED = sorted(_malformed_cases(b"c", 1, [1, 3, 6], tlv(NULL, b"")))


# MIB-II as the namespace has it.

def hardware_address(name):
    """An interface's MAC address; empty for one of zeros (the loopback)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        request = struct.pack("256s", name.encode()[:15])
        address = fcntl.ioctl(probe.fileno(), SIOCGIFHWADDR, request)[18:24]
    return b"" if address == bytes(6) else address


def tcp_connections():
    """(local address and port, remote address and port) of each IPv4 TCP
    socket, as arcs: four address bytes, then the port."""
    def arcs(field):
        address, port = field.split(":")
        return list(int(address, 16).to_bytes(4, "little")) + [int(port, 16)]
    with open("/proc/self/net/tcp") as table:
        next(table)
        return [(arcs(line.split()[1]), arcs(line.split()[2])) for line in table if line.strip()]


def namespace_objects():
    """(identifier arcs, value TLV) of the interfaces' addresses and the TCP
    connections' local ports, in identifier order."""
    objects = [(IF_PHYS_ADDRESS + [index], tlv(OCTET_STRING, hardware_address(name)))
               for index, name in socket.if_nameindex()]
    objects += [(TCP_CONN_LOCAL_PORT + local + remote, ber_integer(local[4]))
                for local, remote in tcp_connections()]
    return sorted(objects)


class Relay:
    """The printer's face, spoken to as the agent speaks to it."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)
        self.reader = self.socket.makefile("rb")

    def ask(self, kind, arcs):
        """(identifier arcs, value bytes) or None for noSuchName."""
        self.socket.sendall(f"{kind}\n.{'.'.join(map(str, arcs))}\n".encode())
        first = self.reader.readline().strip()
        if first == b"NONE":
            return None
        self.reader.readline()  # the type: always "octet"
        value = bytes.fromhex(self.reader.readline().decode().replace(" ", "").strip())
        return [int(arc) for arc in first.decode().strip(".").split(".")], value


class Responder:
    def __init__(self, arguments):
        self.arguments = arguments
        self.community = arguments.community.encode()
        self.relay = Relay(arguments.relay)
        self.socket = self._agent_socket("0.0.0.0")
        # Answers from the second address leave its port 161 too, as an
        # agent listening there would send them.
        self.second = None
        if arguments.second_address:
            self.second = self._agent_socket(arguments.second_address)
        self.plan_text = None
        self.rules = []
        self.log = open(arguments.log, "a") if arguments.log else None

    @staticmethod
    def _agent_socket(address):
        agent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        agent.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        agent.bind((address, 161))
        return agent

    def load_plan(self):
        try:
            with open(self.arguments.plan) as file:
                text = file.read()
        except FileNotFoundError:
            text = "[]"
        if text != self.plan_text:
            self.plan_text = text
            self.rules = json.loads(text or "[]")

    def rule_for(self, arcs):
        dotted = "." + ".".join(map(str, arcs))
        for rule in self.rules:
            if dotted.startswith(rule.get("oid", "")) and rule.get("times", -1) != 0:
                if rule.get("times", -1) > 0:
                    rule["times"] -= 1
                return rule
        return None

    def note(self, **fields):
        if self.log:
            self.log.write(json.dumps(fields) + "\n")
            self.log.flush()

    def serve(self):
        print("ready", flush=True)
        while True:
            data, sender = self.socket.recvfrom(65535)
            self.load_plan()
            try:
                community, pdu, request_id, oids = parse_request(data)
            except (ValueError, IndexError):
                self.note(event="unparsed", data=data.hex())
                continue
            dotted = "." + ".".join(map(str, oids[0])) if oids else ""
            if community != self.community or not oids:
                self.note(event="dropped", community=community.decode("latin-1"), id=request_id,
                          oid=dotted)
                continue
            rule = self.rule_for(oids[0])
            mode = rule["mode"] if rule else "answer"
            self.note(event="request", community=community.decode("latin-1"), id=request_id,
                      oid=dotted, arcs=len(oids[0]), mode=mode)
            try:
                self.answer(rule, pdu, request_id, oids[0], sender)
            except ValueError as error:
                self.note(event="plan refused", error=str(error))

    def answer(self, rule, pdu, request_id, arcs, sender):
        mode = rule["mode"] if rule else "answer"
        if mode == "silence":
            return
        if mode == "error_status":
            self.socket.sendto(response(self.community, request_id, [(arcs, tlv(NULL, b""))],
                                        status=rule.get("status", 5), index=1), sender)
            return
        if mode == "walk" and pdu == GET_NEXT:
            value = tlv(OCTET_STRING, b"walk")
            target = arcs if rule.get("kind", "repeat") == "repeat" else arcs[:-1]
            self.socket.sendto(response(self.community, request_id, [(target, value)]), sender)
            return
        found = self.lookup(pdu, arcs)
        if found is None:
            reply = response(self.community, request_id, [(arcs, tlv(NULL, b""))],
                             status=NO_SUCH_NAME, index=1)
            self.socket.sendto(reply, sender)
            return
        answered, value = found
        if mode == "malformed":
            reply = _malformed_cases(self.community, request_id, answered, value)[rule["case"]]
            self.socket.sendto(reply, sender)
            return
        if mode == "flood":
            kinds = rule.get("kind", "old_id")
            kinds = [kinds] if isinstance(kinds, str) else kinds
            for number in range(rule.get("count", 100)):
                out, junk = self.stray(kinds[number % len(kinds)], number, request_id, answered,
                                       value)
                out.sendto(junk, sender)
        reply_id = request_id + rule.get("delta", 1) if mode == "wrong_id" else request_id
        reply = response(self.community, reply_id, [(answered, value)])
        out = self.second if mode == "second_address" and self.second else self.socket
        out.sendto(reply, sender)

    def lookup(self, pdu, arcs):
        """(identifier arcs, value TLV), or None for noSuchName: MIB-II
        outside the Printer MIB from the namespace, the rest from the face."""
        own = namespace_objects()
        if pdu == GET and arcs[:len(MIB2)] == MIB2 and arcs[:len(PRINTER_MIB)] != PRINTER_MIB:
            return next((entry for entry in own if entry[0] == arcs), None)
        found = self.relay.ask("get" if pdu == GET else "getnext", arcs)
        candidates = [(found[0], tlv(OCTET_STRING, found[1]))] if found else []
        if pdu == GET_NEXT:
            candidates += [entry for entry in own if entry[0] > arcs][:1]
        return min(candidates) if candidates else None

    def stray(self, kind, number, request_id, arcs, value):
        """(socket, bytes) of one flood datagram of that kind."""
        answer = response(self.community, request_id, [(arcs, value)])
        if kind == "old_id":
            return self.socket, response(self.community, request_id - 1, [(arcs, value)])
        if kind == "later_id":
            return self.socket, response(self.community, request_id + 1, [(arcs, value)])
        if kind == "cut":
            return self.socket, answer[:-3]
        if kind == "garbage":
            return self.socket, bytes((number * 37 + i) & 0xFF for i in range(40))
        if kind == "second_address" and self.second:
            return self.second, answer
        if kind in MALFORMED:
            return self.socket, _malformed_cases(self.community, request_id, arcs, value)[kind]
        raise ValueError(f"flood kind {kind} cannot be sent")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--relay", required=True, help="the printer's relay socket in the face")
    parser.add_argument("--plan", required=True, help="JSON list of fault rules")
    parser.add_argument("--community", default="quarto")
    parser.add_argument("--second-address", help="another address of this namespace")
    parser.add_argument("--log", help="JSON-lines log of the requests")
    Responder(parser.parse_args()).serve()


if __name__ == "__main__":
    sys.exit(main())
