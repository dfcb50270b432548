// Fuzzes the "@BDC PM" reader and the paper-source reply: the input's first
// byte picks the model (built-in replies, model quirks), its second splits
// the rest into the media reply and the source reply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/lib/common.h"
#include "comm/lib/media_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kModels[] = {"QX-100", "QB-110", "QB-210", "QB-310",
                                          "QB-410", "QD-100", "QS-110", "QM-100"};
    if (size < 2 || size > 4096) {
        return 0;
    }
    OVS_PRINTER_INFO printer;
    std::memset(&printer, 0, sizeof(printer));
    std::strcpy(printer.model, kModels[data[0] % 8]);
    cmnSetModelPrinter(&printer);
    const size_t split = 2 + (size - 2) * data[1] / 255;
    // Exact-size copies, so that ASan sees any read past either reply.
    std::vector<unsigned char> reply(data + 2, data + split);
    std::vector<unsigned char> sources(data + split, data + size);
    int wantSources = 0;
    if (mediaParsePmReply(&printer, reply.data(), static_cast<int>(reply.size()), &wantSources) ==
        0) {
        mediaApplySourceReply(&printer, sources.data(), static_cast<int>(sources.size()));
    }
    mediaFreeSupportedMedia(&printer.supportedMedia);
    mediaClearStoredReply(&printer);
    cmnResetModelState();
    return 0;
}
