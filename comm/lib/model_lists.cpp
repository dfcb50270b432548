// The lists of the maker's printer models that need handling of their own, and
// the remembered printer and job mode the model tests refer to.
#include <cstring>

#include "comm/lib/common.h"
#include "comm/lib/printer_info.h"

namespace {

// JPEG jobs on these models reconnect per page over the network.
const char* const cmnReconnectModels[9] = {
    "QR-5010", "QR-5020", "QR-5030", "QR-6010", "QR-6020",
    "QR-6030", "QR-7010", "QR-7020", "QR-7030",
};

// Models whose status error codes differ; the first four form the short list.
const char* const cmnStatusQuirkModels[8] = {
    "QX-410", "QX-420", "QX-430", "QX-440", "QX-510", "QX-520", "QX-530", "QX-540",
};

// Paper-source handling of the media information.
const char cmnSourceQuirkModels[28][16] = {
    "QS-110", "QS-120", "QS-130", "QS-140", "QS-150", "QS-160", "QS-170",
    "QS-210", "QS-220", "QS-230", "QS-240", "QS-250", "QS-260", "QS-270",
    "QS-310", "QS-320", "QS-330", "QS-340", "QS-350", "QS-360", "QS-370",
    "QS-410", "QS-420", "QS-430", "QS-440", "QS-450", "QS-460", "QS-470",
};

// Models without colour printing.
const char cmnMonoModels[10][16] = {
    "QM-100", "QM-110", "QM-120", "QM-130", "QM-140",
    "QM-200", "QM-210", "QM-220", "QM-230", "QM-240",
};

// The model whose job header needs the second language entry.
const char* const cmnZcmprjModel = "QR-8010";

const OVS_PRINTER_INFO* s_modelPrinter = nullptr;
int s_jobMode = 0;

bool IsRemembered(const char* name) {
    return s_modelPrinter != nullptr && std::strcmp(s_modelPrinter->model, name) == 0;
}

bool IsListed(const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (IsRemembered(names[i])) {
            return true;
        }
    }
    return false;
}

bool IsListed(const char (*slots)[16], int count) {
    for (int i = 0; i < count; ++i) {
        if (IsRemembered(slots[i])) {
            return true;
        }
    }
    return false;
}

}  // namespace

void cmnSetModelPrinter(const OVS_PRINTER_INFO* printer) {
    s_modelPrinter = printer;
}

void cmnSetJobMode(int dataMode) {
    s_jobMode = dataMode;
}

void cmnResetModelState(void) {
    s_modelPrinter = nullptr;
    s_jobMode = 0;
}

int cmnGetJobQuirk(void) {
    return s_jobMode == 2 && IsListed(cmnReconnectModels, 9) ? 2 : 1;
}

int cmnIsStatusQuirkModel(int listType) {
    if (listType == 1) {
        return IsListed(cmnStatusQuirkModels, 8) ? 1 : 0;
    }
    if (listType == 2) {
        return IsListed(cmnStatusQuirkModels, 4) ? 1 : 0;
    }
    return 0;
}

int cmnIsSizeUnrestricted(int paperSizeId) {
    if (paperSizeId == 0 || paperSizeId == 1 || paperSizeId == 5) {
        return 1;
    }
    return cmnIsSourceQuirkModel() != 0 ? 0 : 1;
}

int cmnIsSourceQuirkModel(void) {
    return IsListed(cmnSourceQuirkModels, 28) ? 1 : 0;
}

int cmnIsMonoModel(void) {
    return IsListed(cmnMonoModels, 10) ? 1 : 0;
}

int cmnNeedsZcmprjEntry(void) {
    return IsRemembered(cmnZcmprjModel) ? 1 : 0;
}
