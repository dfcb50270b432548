// Values of the shared event names and JSON keys.
#include "foundation/printer_process_define.h"

// Gives the shared event names, JSON keys and the buzzer value their text. Each is a std::string
// object set up during static initialization, in the order written here. That order does not
// extend to other source files, so a static initializer elsewhere that reads one of these may run
// before the string has been constructed.
const std::string PrinterProcessDefine::BUZZER_ON = "1";
const std::string PrinterProcessDefine::PRINTER_DISCOVERED_EVENT = "PrinterDiscovered";
const std::string PrinterProcessDefine::END_DISCOVER_PRINTER_EVENT = "EndDiscoverPrinter";
const std::string PrinterProcessDefine::KEY_MODEL = "model";
const std::string PrinterProcessDefine::KEY_DRIVER_NAME = "driver";
const std::string PrinterProcessDefine::KEY_STATUS_OBJ = "status";
const std::string PrinterProcessDefine::KEY_IP = "ip";
const std::string PrinterProcessDefine::KEY_BANK_NO = "bankNo";
const std::string PrinterProcessDefine::UPDATE_STATUS_EVENT = "UpdateStatus";
const std::string PrinterProcessDefine::UPDATE_MEDIA_EVENT = "UpdateMedia";
const std::string PrinterProcessDefine::UPDATE_FIRM_VERSION_EVENT = "UpdateFirmVersion";
const std::string PrinterProcessDefine::UPDATE_CURRENT_BANK_EVENT = "UpdateCurrentBank";
const std::string PrinterProcessDefine::UPDATE_DEFAULT_MEDIA_EVENT = "UpdateDefaultMediaSettings";
const std::string PrinterProcessDefine::END_UPDATE_EVENT = "EndUpdate";
const std::string PrinterProcessDefine::KEY_RETURN_CODE = "returnCode";
