// Allocation and release of the library's printer records.
#include "comm/lib/printer_info.h"

#include <cstring>

#include "comm/lib/media_info.h"
#include "comm/lib/os_tables.h"
#include "comm/lib/paper_tables.h"

// Printer records are made and torn down here through the system table's alloc and free, so that
// table must be filled before either function runs.
OVS_PRINTER_LIST_ACCESS infoPrinterList = {nullptr, nullptr};

OVS_PRINTER_INFO* infoCreate(void) {
    void* block = osSystemTable.alloc(sizeof(OVS_PRINTER_INFO));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, sizeof(OVS_PRINTER_INFO));
    OVS_PRINTER_INFO* record = static_cast<OVS_PRINTER_INFO*>(block);
    // The memset leaves handle 0, so -1 is set afterwards to mark a session without one.
    record->session.handle = -1;
    return record;
}

void infoFree(OVS_PRINTER_INFO* record) {
    if (record == nullptr) {
        return;
    }
    // Owned parts go first and the block last, since these steps still read the record.
    dot4FreeSession(&record->session);
    if (record->usbDevice != nullptr) {
        osSystemTable.free(record->usbDevice);
    }
    mediaFreeSupportedMedia(&record->supportedMedia);
    mediaFreePaperAreaList(&record->paperAreas);
    mediaClearStoredReply(record);
    osSystemTable.free(record);
}
