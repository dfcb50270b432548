// Fuzzes the save-file loader: every record it takes is one the program
// may use, and it never takes more than the whole records given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/bridge/save_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto records = OVLumo::ParseSaveFile(data, size);
    if (records.size() > size / sizeof(_tagOVS_PRINTER_)) {
        std::abort();
    }
    for (const _tagOVS_PRINTER_& record : records) {
        if (!OVLumo::IsUsableRecord(record)) {
            std::abort();
        }
    }
    return 0;
}
