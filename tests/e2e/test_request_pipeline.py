"""Request lines in, answer lines and log lines out, seen from the client's
side of the pipes."""

import datetime
import json
import re
import urllib.parse

import pytest

from process_driver import decode_line

UNRESERVED = set(b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-._~")


def encode(json_text):
    """The line the process must write for this compact JSON text."""
    return "".join(chr(byte) if byte in UNRESERVED else "%%%x" % byte
                   for byte in json_text.encode("utf-8")).encode("ascii")


def test_one_field_is_answered_with_the_documented_bytes(bare_process):
    bare_process.send("7")
    assert bare_process.wait_answer(7) == {"ID": 7, "returnCode": 5}
    assert bare_process.raw_lines() == [b"%7b%22ID%22%3a7%2c%22returnCode%22%3a5%7d"]


# (request line, the answer's compact JSON exactly as it must be serialised;
# Python's own escapes such as \u00fc stand for the raw character)
MALFORMED_AND_UNKNOWN = [
    # unknown methods, letter case included
    ("7,NoSuchMethod,P1", '{"ID":7,"methodName":"NoSuchMethod","returnCode":5}'),
    ("8,getprinterstatus,P1", '{"ID":8,"methodName":"getprinterstatus","returnCode":5}'),
    # commas: one alone, a trailing one, two trailing ones
    (",", '{"ID":"","returnCode":5}'),
    ("9,", '{"ID":9,"returnCode":5}'),
    ("10,,", '{"ID":10,"methodName":"","returnCode":5}'),
    # percent-decoding of fields: an encoded comma stays in its field, "+"
    # is a blank, UTF-8 passes, control bytes and "/" are escaped
    ("11,Get%2cStatus,P1", '{"ID":11,"methodName":"Get,Status","returnCode":5}'),
    ("12,No+Such", '{"ID":12,"methodName":"No Such","returnCode":5}'),
    ("13,%c3%bc%E3%81%82", '{"ID":13,"methodName":"\u00fc\u3042","returnCode":5}'),
    ("14,a/b%22%5c", '{"ID":14,"methodName":"a\\/b\\"\\\\","returnCode":5}'),
    ("15,%01%09%7f", '{"ID":15,"methodName":"\\u0001\\t\\u007f","returnCode":5}'),
    # IDs: leading digits, leading blank, negative, not a number, too large
    ("16abc,X", '{"ID":16,"methodName":"X","returnCode":5}'),
    (" 17,X", '{"ID":17,"methodName":"X","returnCode":5}'),
    ("-1,X", '{"ID":1.8446744073709552e+19,"methodName":"X","returnCode":5}'),
    ("-2147483648", '{"ID":1.8446744071562068e+19,"returnCode":5}'),
    ("x,X", '{"ID":"x","methodName":"X","returnCode":5}'),
    ("2147483648", '{"ID":"2147483648","returnCode":5}'),
    # what is not "Exit" is a request like any other
    ("exit", '{"ID":"exit","returnCode":5}'),
    ("Exi", '{"ID":"Exi","returnCode":5}'),
    (" Exit", '{"ID":" Exit","returnCode":5}'),
]


@pytest.mark.parametrize("line,expected", MALFORMED_AND_UNKNOWN,
                         ids=[row[0] for row in MALFORMED_AND_UNKNOWN])
def test_malformed_lines_and_unknown_methods_answer_5(bare_process, line, expected):
    expected_answer = json.loads(expected)
    bare_process.send(line)
    assert bare_process.wait_answer(expected_answer["ID"]) == expected_answer
    assert bare_process.raw_lines() == [encode(expected)]
    assert decode_line(bare_process.raw_lines()[0]) == expected_answer


def test_empty_lines_produce_nothing(bare_process):
    for line in ["", "", "1", "", "2,NoSuchMethod", ""]:
        bare_process.send(line)
    bare_process.wait_answer(1)
    bare_process.wait_answer(2)
    bare_process.close_input()
    assert bare_process.wait_exit() == 0
    assert [message["ID"] for message in bare_process.messages()] == [1, 2]


def test_answers_keep_the_order_of_their_requests(bare_process):
    bare_process.send("\n".join("%d,NoSuchMethod,P%d" % (i, i) for i in range(500)))
    bare_process.wait_answer(499)
    assert [message["ID"] for message in bare_process.messages()] == list(range(500))


def test_a_line_of_many_fields_holds_up_no_later_request(bare_process):
    # 800,000 fields in 1.6 MB; splitting that must not take the process away
    # from the requests behind it.
    bare_process.send("5,NoSuchMethod," + ",".join(["x"] * 800000))
    bare_process.send("6,NoSuchMethod,P1")
    assert bare_process.wait_answer(5, timeout=20.0) == {
        "ID": 5, "methodName": "NoSuchMethod", "returnCode": 5}
    assert bare_process.wait_answer(6, timeout=20.0) == {
        "ID": 6, "methodName": "NoSuchMethod", "returnCode": 5}


def test_a_deeply_nested_argument_is_answered_and_the_process_goes_on(bare_process):
    # one million nested objects, percent-encoded as a client would (12 MB):
    # the parse stops at its nesting limit, and the correction's members
    # never come, so the answer is 153 like any other unusable argument
    argument = urllib.parse.quote('{"":' * 1000000, safe="")
    bare_process.send("2,SetPaperFeedCorrection,P1," + argument)
    bare_process.send("3,Test,P1")
    assert bare_process.wait_answer(2, timeout=60.0) == {
        "ID": 2, "methodName": "SetPaperFeedCorrection", "returnCode": 153}
    assert bare_process.wait_answer(3, timeout=60.0) == {
        "ID": 3, "methodName": "Test", "queueName": "P1", "returnCode": 0}


@pytest.mark.parametrize("stop_line", ["Exit", "Exit,1,Test,P1", "Exiting", None],
                         ids=["Exit", "Exit with fields", "longer word", "end of input"])
def test_exit_line_or_end_of_input_stops_the_process(bare_process, stop_line):
    bare_process.send("7")
    bare_process.wait_answer(7)
    if stop_line is None:
        bare_process.close_input()
    else:
        # the line after the stop line is never read
        bare_process.send(stop_line + "\n8")
    assert bare_process.wait_exit() == 0
    assert [message["ID"] for message in bare_process.messages()] == [7]
    messages = [line.split("\t")[-1] for line in bare_process.log_lines()]
    assert messages == ["PrinterProcess start", "PrinterProcess end: 0"]


LOG_LINE = re.compile(r"^(\d+)\t(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})\t([A-Za-z_]\w*):(\d+)\t(.*)$")


def test_log_lines_carry_pid_date_function_line_and_message(bare_process):
    before = datetime.datetime.now().replace(microsecond=0)
    bare_process.close_input()
    assert bare_process.wait_exit() == 0
    after = datetime.datetime.now()
    lines = bare_process.log_lines()
    assert len(lines) == 2
    fields = [LOG_LINE.match(line) for line in lines]
    assert all(fields), lines
    for match, message in zip(fields, ["PrinterProcess start", "PrinterProcess end: 0"]):
        pid, stamp, function, line_number, text = match.groups()
        assert int(pid) == bare_process.pid
        assert before <= datetime.datetime.strptime(stamp, "%Y/%m/%d %H:%M:%S") <= after
        assert function == "main"
        assert int(line_number) > 0
        assert text == message
    # two different call sites
    assert fields[0].group(4) != fields[1].group(4)


# (printer key as sent, the key as its log line must carry it)
FORGED_LOG_TEXT = [
    ("nokey%0AFAKE%09LINE", r"nokey\x0aFAKE\x09LINE"),
    # a whole forged line, shaped as the process's own last line
    ("nokey%0A1%092026/01/01+00:00:00%09main:59%09PrinterProcess+end:+0",
     r"nokey\x0a1\x092026/01/01 00:00:00\x09main:59\x09PrinterProcess end: 0"),
    ("nokey%0D%7F%1B[2J", r"nokey\x0d\x7f\x1b[2J"),
]


@pytest.mark.parametrize("key,logged", FORGED_LOG_TEXT, ids=[row[0] for row in FORGED_LOG_TEXT])
def test_request_text_cannot_forge_a_log_line(bare_process, key, logged):
    bare_process.send("1,GetFirmVersion," + key)
    assert bare_process.wait_answer(1)["returnCode"] == 33
    bare_process.close_input()
    assert bare_process.wait_exit() == 0
    lines = bare_process.log_lines()
    # every line is the process's own, whole
    fields = [LOG_LINE.match(line) for line in lines]
    assert all(match and int(match.group(1)) == bare_process.pid for match in fields), lines
    carrying = [line for line in lines if logged in line]
    assert len(carrying) == 1 and carrying[0].endswith("\terror: #0x21, " + logged), lines
    messages = [match.group(5) for match in fields]
    assert messages[0] == "PrinterProcess start"
    assert messages.count("PrinterProcess end: 0") == 1
    assert messages[-1] == "PrinterProcess end: 0"
