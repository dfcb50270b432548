// Mapping of outside text into file and semaphore names.
#include "control/safe_name.h"

namespace OVLumo {

std::string MakeNameSafe(const std::string& text) {
    std::string safe(text);
    for (char& byte : safe) {
        if (byte == '/' || static_cast<unsigned char>(byte) < 0x20) {
            byte = '_';
        }
    }
    return safe;
}

}  // namespace OVLumo
