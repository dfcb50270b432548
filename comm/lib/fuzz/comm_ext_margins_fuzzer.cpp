// Fuzzes the use of stored extended media information: the margins of a
// job's print area, the paper-area list and the job quality. The first
// bytes pick the job; the rest is the stored information.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/lib/paper_tables.h"
#include "comm/lib/printer_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int kResolutions[] = {OVS_RES_360, OVS_RES_720, OVS_RES_300, OVS_RES_600};
    if (size < 4 || size > 65536) {
        return 0;
    }
    OVS_JOB_ATTRIBUTES job;
    std::memset(&job, 0, sizeof(job));
    job.resolution = kResolutions[data[0] & 3];
    job.paperSizeId = data[1];
    job.mediaTypeId = data[1];
    job.layout = data[2] & 0x0F;
    job.quality = 1 << (data[3] % 3);
    job.discOuter = 110 + data[3] % 16;
    job.marginTop = static_cast<short>(data[3]);
    std::vector<unsigned char> stored(data + 4, data + size);
    const int length = static_cast<int>(stored.size());
    int width = 0;
    int height = 0;
    int minMargins[4];
    OVS_LAYOUT_AREA area = {};
    mediaGetPrintArea(data[2] >> 7, &job, OVS_STORED_EXTENDED, stored.data(), length, &width,
                      &height, &area, minMargins);
    OVS_PAPER_AREA_LIST list = {};
    mediaBuildPaperAreaListFromExt(stored.data(), length, job.resolution, &list);
    mediaFreePaperAreaList(&list);
    OVS_PRINTER_INFO printer;
    std::memset(&printer, 0, sizeof(printer));
    printer.storedReply = stored.data();
    printer.storedReplyLength = length;
    printer.storedReplyKind = (data[2] & 0x10) != 0 ? OVS_STORED_PM_TEXT : OVS_STORED_EXTENDED;
    mediaAdjustJobQuality(&printer, &job);
    return 0;
}
