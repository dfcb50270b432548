// Event names and JSON keys shared by the handlers, discovery and the
// monitoring sessions.
#pragma once

#include <string>

// Groups shared constant strings as static members, so that all users refer to the same objects
// and no instance is needed. The members are only declared here: a new one also needs its
// definition in the source file, or code using it will not link.
struct PrinterProcessDefine {
    static const std::string BUZZER_ON;
    static const std::string PRINTER_DISCOVERED_EVENT;
    static const std::string END_DISCOVER_PRINTER_EVENT;
    static const std::string KEY_MODEL;
    static const std::string KEY_DRIVER_NAME;
    static const std::string KEY_STATUS_OBJ;
    static const std::string KEY_IP;
    static const std::string KEY_BANK_NO;
    static const std::string UPDATE_STATUS_EVENT;
    static const std::string UPDATE_MEDIA_EVENT;
    static const std::string UPDATE_FIRM_VERSION_EVENT;
    static const std::string UPDATE_CURRENT_BANK_EVENT;
    static const std::string UPDATE_DEFAULT_MEDIA_EVENT;
    static const std::string END_UPDATE_EVENT;
    static const std::string KEY_RETURN_CODE;
};
