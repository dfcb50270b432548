// Prints full-colour and palette A4 pages at 360 dpi through the library's
// job entries to the virtual printer on /dev/usb, and prints per job the
// input rate, the run-length ratio (bytes written for the raster data over
// the raw area) and the time taken against the sleeps the paced writer
// asked for.
//
//     build/normal/bench/raster_job_bench [pages]
//
// It mounts over /dev/usb, so it runs itself inside the sandbox.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "comm/lib/api.h"
#include "comm/lib/print_api.h"
#include "comm/lib/tests/virtual_usb.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long long s_requestedUs = 0;
unsigned long long s_writtenBytes = 0;
// The library's own entries, saved before the hooks replace them, so that the hooks can forward to
// them.
int (*s_sleep)(unsigned int) = nullptr;
int (*s_write)(OVS_PRINTER_INFO*, const unsigned char*, int, int*) = nullptr;
std::vector<_tagOVS_PRINTER_> s_found;

int CountingSleep(unsigned int microseconds) {
    s_requestedUs += microseconds;
    return s_sleep(microseconds);
}

int CountingWrite(OVS_PRINTER_INFO* printer, const unsigned char* bytes, int length, int* written) {
    const int result = s_write(printer, bytes, length, written);
    // Counts what was really written, not what was asked for. A negative count is taken as 0,
    // since the cast to unsigned would turn it into a huge number.
    s_writtenBytes += static_cast<unsigned long long>(*written > 0 ? *written : 0);
    return result;
}

int Found(_tagOVS_PRINTER_ printer) {
    s_found.push_back(printer);
    return -20;
}

// A photo-like page: smooth gradients with a little noise, and white bands
// the writer skips.
void FillLine(std::vector<unsigned char>* line, int y, int pixelSize) {
    const int width = static_cast<int>(line->size()) / pixelSize;
    for (int x = 0; x < width; ++x) {
        const bool band = (y / 300) % 4 == 3;
        for (int c = 0; c < pixelSize; ++c) {
            // Full colour at x = 120, y = 32, c = 1 gives 20 + 2 + 1 = 23. For palette data the
            // value is reduced to 0..15, an index into the 16 entries of kPalette.
            const int value =
                band ? 255 : (x * (c + 1) / 12 + y / 16 + ((x * 7 + y * 13) % 5)) & 0xFF;
            (*line)[static_cast<size_t>(x * pixelSize + c)] =
                static_cast<unsigned char>(pixelSize == 1 ? value % 16 : value);
        }
    }
}

struct Result {
    int code;
    double seconds;
    double sleptSeconds;
    double rawBytes;
    double wireBytes;
};

Result PrintJob(const _tagOVS_PRINTER_& printer, int dataMode, int pages) {
    // Sixteen entries of three bytes. It is static because the job keeps a pointer to it, which
    // must not refer to a dead stack frame.
    static const unsigned char kPalette[48] = {
        0,   0,   0,   255, 255, 255, 255, 0,   0,   0,   255, 0,   0,  0,   255, 255,
        255, 0,   255, 0,   255, 0,   255, 255, 128, 128, 128, 64,  64, 64,  192, 192,
        192, 128, 0,   0,   0,   128, 0,   0,   0,   128, 128, 128, 0,  128, 0,   128,
    };
    OVS_JOB_ATTRIBUTES job;
    // Clears the fields that are not set below.
    std::memset(&job, 0, sizeof(job));
    job.version = 4;
    job.dataMode = static_cast<unsigned char>(dataMode);
    job.paperSizeId = 0;  // A4
    job.layout = 2;
    job.quality = 2;
    job.resolution = OVS_RES_360;
    job.palette = kPalette;
    job.paletteLength = sizeof(kPalette);
    const int pixelSize = dataMode == OVS_DATA_PALETTE ? 1 : 3;
    int width = 0;
    int height = 0;
    // The call's code goes into the result while it fills width and height; on failure the
    // remaining figures stay 0.
    Result result = {ovsGetPrintableArea(&job, &width, &height), 0, 0, 0, 0};
    if (result.code != 0) {
        return result;
    }
    // Cleared together with the start of the clock, so the sleeps and the time cover the same
    // span, from ovsBeginJob to ovsEndJob.
    s_requestedUs = 0;
    const Clock::time_point start = Clock::now();
    result.code = ovsBeginJob(&job, &printer);
    if (result.code != 0) {
        return result;
    }
    // Hooked and cleared only after the job has begun, so what ovsBeginJob sends is left out of
    // the ratio.
    ovsLibrary.jobOps.write = CountingWrite;
    s_writtenBytes = 0;
    std::vector<unsigned char> line(static_cast<size_t>(width) * pixelSize);
    // The first code other than 0 ends both loops and is kept as the job's result.
    for (int page = 0; page < pages && result.code == 0; ++page) {
        result.code = ovsBeginPage();
        for (int y = 0; y < height && result.code == 0; ++y) {
            FillLine(&line, y, pixelSize);
            // Passed by address, so it is set again for every line.
            int lines = 1;
            result.code = ovsSendData(line.data(), width, &lines);
        }
        if (result.code == 0) {
            result.code = ovsEndPage(0);
        }
        result.rawBytes += static_cast<double>(line.size()) * height;
    }
    // Runs after a failed page too, so that a job once begun is ended; its own return value does
    // not replace the first failure.
    ovsEndJob();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.sleptSeconds = static_cast<double>(s_requestedUs) / 1e6;
    result.wireBytes = static_cast<double>(s_writtenBytes);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (!commfakes::VirtualUsb::InsideSandbox()) {
        return RunInSandbox(argc, argv);
    }
    const int pages = argc > 1 ? std::atoi(argv[1]) : 1;
    commfakes::VirtualUsb usb(ORVIK_VPRINTER_PATH);
    std::string error;
    if (!usb.Start(&error)) {
        std::fprintf(stderr, "raster_job_bench: %s\n", error.c_str());
        return 1;
    }
    usb.Attach(0, commfakes::VirtualUsb::DefaultPrinter());
    OVS_SYSTEM_TABLE table = {};
    table.filled = 1;
    table.findCallback = Found;
    ovsInitLibrary(0x12, &table);
    // Saved first, because CountingSleep forwards to it; saved after the swap it would point back
    // to CountingSleep.
    s_sleep = osSystemTable.sleep;
    osSystemTable.sleep = CountingSleep;
    // The order of the tests matters: s_found[0] is touched only once the list is known not to be
    // empty.
    if (ovsSearchPrinters(0x10, 5000) != 0 || s_found.empty() ||
        ovsSelectPrinter(&s_found[0]) != 0) {
        std::fprintf(stderr, "raster_job_bench: the virtual printer was not found\n");
        return 1;
    }
    // Read before the first job: PrintJob leaves CountingWrite in this entry, and saving that
    // would make the hook call itself.
    s_write = ovsLibrary.jobOps.write;

    std::printf("A4 raster jobs at 360 dpi over the virtual printer, %d page(s) each\n", pages);
    std::printf("%-12s %10s %10s %12s %12s %12s\n", "data", "input MB", "MB/s", "run-length",
                "time s", "sleeps s");
    for (int dataMode : {OVS_DATA_RASTER, OVS_DATA_PALETTE}) {
        const Result r = PrintJob(s_found[0], dataMode, pages);
        // A run-length figure of 0.250 means one byte written for four raw ones. The guards print
        // 0 for a job that failed before any data, and the temporary error string lives until
        // printf returns.
        std::printf("%-12s %10.2f %10.2f %12.3f %12.2f %12.2f%s\n",
                    dataMode == OVS_DATA_RASTER ? "full colour" : "palette", r.rawBytes / 1e6,
                    r.seconds > 0 ? r.rawBytes / 1e6 / r.seconds : 0.0,
                    r.rawBytes > 0 ? r.wireBytes / r.rawBytes : 0.0, r.seconds, r.sleptSeconds,
                    r.code == 0 ? "" : ("  (failed: " + std::to_string(r.code) + ")").c_str());
    }
    ovsReleaseLibrary();
    return 0;
}
