// Result codes of printer control: returned as long by its operations, and
// thrown as enumeration values where a constructor or registry cannot go on.
#pragma once

namespace OVLumo {

enum ResultCode {
    RESULT_SUCCESS = 0,
    RESULT_OUT_OF_MEMORY = 6,
    RESULT_SEQUENCE_MISMATCH = 35,
    RESULT_UNKNOWN_ERROR = 153,
};

}  // namespace OVLumo
