// Fuzzes the reading of the library's setting file: the input is the whole
// settings.json, read from a memory file through its /proc path. The
// community in force afterwards is the default or 1 to 255 bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "comm/lib/settings.h"
#include "comm/lib/settings_private.h"

namespace {

// The file every input is written to, made once.
struct SettingsFile {
    SettingsFile() : descriptor(memfd_create("settings.json", 0)) {
        if (descriptor < 0) {
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(descriptor);
        // A rejected file is logged to standard error; a line for most
        // inputs would cost more than the parse.
        std::clog.rdbuf(nullptr);
    }
    ~SettingsFile() { close(descriptor); }
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    int descriptor;
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SettingsFile file;
    if (ftruncate(file.descriptor, 0) != 0 ||
        pwrite(file.descriptor, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    settingsLoadFrom(file.path.c_str());
    const char* community = ovsGetSnmpCommunity();
    const size_t length = std::strlen(community);
    if (length < 1 || length > 255) {
        std::abort();
    }
    return 0;
}
