// Result codes of printer control: returned as long by its operations, and
// thrown as enumeration values where a constructor or registry cannot go on.
#pragma once

namespace OVLumo {

enum ResultCode {
    RESULT_SUCCESS = 0,
    RESULT_OUT_OF_MEMORY = 6,
    RESULT_UNEXPECTED_EXCEPTION = 7,
    RESULT_SPOOLER_ERROR = 10,
    RESULT_NOT_SENT = 11,
    RESULT_NOT_AVAILABLE = 12,
    RESULT_FILE_EXISTS = 18,
    RESULT_PRINTER_ERROR = 26,
    RESULT_INVALID_PARAMETER = 27,
    RESULT_NO_REPLY = 28,
    RESULT_UNEXPECTED_REPLY = 29,
    RESULT_PRINTER_BUSY = 30,
    RESULT_JOB_PENDING = 32,
    RESULT_NOT_OPEN = 33,
    RESULT_NOT_SUPPORTED = 34,
    RESULT_SEQUENCE_MISMATCH = 35,
    RESULT_PORT_IN_USE = 36,
    RESULT_UNKNOWN_ERROR = 153,
};

}  // namespace OVLumo
