// Result codes shared by every function of the communication library: 0 is
// success, a few positive codes carry news, failures are grouped by thousands.
#pragma once

enum ovsResultCodes {
    OVS_RC_OK = 0,
    OVS_RC_CANCELLED = 40,
    OVS_RC_SEARCH_STOPPED = 42,
    OVS_RC_DEVICE_BUSY = 100,

    OVS_RC_GENERAL_ERROR = -1000,
    OVS_RC_NO_MEMORY = -1001,
    OVS_RC_NOT_READY = -1003,
    OVS_RC_TRANSPORT_DISABLED = -1010,
    OVS_RC_NOT_BIDIRECTIONAL = -1011,
    OVS_RC_NOT_SUPPORTED = -1012,
    OVS_RC_BAD_ATTR_VERSION = -1013,
    OVS_RC_LANGUAGE_UNSUPPORTED = -1015,
    OVS_RC_NOT_AVAILABLE = -1016,
    OVS_RC_ALREADY_INITIALIZED = -1050,
    OVS_RC_NOT_INITIALIZED = -1051,
    OVS_RC_NO_JOB = -1052,
    OVS_RC_JOB_OPEN = -1053,
    OVS_RC_NO_PAGE = -1054,
    OVS_RC_PAGE_OPEN = -1055,
    OVS_RC_COMM_ERROR = -1100,
    OVS_RC_OPEN_FAILED = -1101,
    OVS_RC_CLOSE_FAILED = -1102,
    OVS_RC_PORT_IN_USE = -1103,
    OVS_RC_BAD_INIT_FLAGS = -1200,
    OVS_RC_BAD_INIT_TABLE = -1201,  // first of -1201..-1234, one code per missing slot
    OVS_RC_DEVICE_CHANGED = -1211,
    OVS_RC_PRINTER_NOT_FOUND = -1300,
    OVS_RC_NULL_PROBE = -1301,
    OVS_RC_BAD_PROBE_KIND = -1302,
    OVS_RC_BAD_PRINTER_ID = -1303,
    OVS_RC_BAD_ADDRESS = -1304,
    OVS_RC_NO_SEARCH = -1305,
    OVS_RC_REPLY_IGNORED = -1306,
    OVS_RC_NULL_PRINTER = -1350,
    OVS_RC_NO_PRINTER = -1351,
    OVS_RC_BAD_LANGUAGE = -1352,
    OVS_RC_JOB_ATTR = -1400,       // first of -1400..-1436
    OVS_RC_NULL_ARGUMENT = -1450,  // first of the per-argument codes
    OVS_RC_DATA_ERROR = -1600,     // first of -1600, -1601, -1603, -1610
    OVS_RC_RESET_FAILED = -1650,
};
