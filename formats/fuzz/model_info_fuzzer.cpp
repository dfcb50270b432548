// Feeds arbitrary bytes as the text of model_info.json to the model database
// parser; the install directory's file is never read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/model_dependent_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CModelDependentInfo::Unload();
    CModelDependentInfo::LoadFromString(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
