// PrinterProcess: reads request lines on standard input and answers on
// standard output until the input ends, a line begins with "Exit" or a
// stop signal (SIGTERM, SIGINT, SIGHUP) comes.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "control/pseudo_printer.h"
#include "foundation/console.h"
#include "foundation/logger.h"
#include "service/command_table.h"
#include "service/printer_process.h"
#include "service/request_pipeline.h"
#include "service/stop_signals.h"

namespace {

constexpr size_t STDOUT_BUFFER_SIZE = 524288;

// A plain array: no destructor runs at exit, so the buffer stays valid while
// stdio flushes and closes standard output after the static objects are gone.
char s_stdoutBuffer[STDOUT_BUFFER_SIZE];

}  // namespace

int main() {
    // First: the threads inherit the blocked signals, so only the read loop
    // below takes them, and the stop runs as at the end of input.
    const StopSignals stopSignals;
    if (stopSignals.GetDescriptor() < 0) {
        ORVIK_LOG(FormatString("stop signal error:%d", stopSignals.GetError()));
    }
    const int bufferResult = std::setvbuf(stdout, s_stdoutBuffer, _IOLBF, sizeof(s_stdoutBuffer));
    if (bufferResult != 0) {
        ORVIK_LOG(FormatString("stdout buffer error:%d", bufferResult));
    }
    orvik::Console::Start();

    LineQueue lines;
    std::mutex lineLock;
    std::condition_variable lineAvail;
    std::thread parser(Parser, std::ref(lines), std::ref(lineLock), std::ref(lineAvail),
                       std::cref(s_commandTable));
    ORVIK_LOG("PrinterProcess start");

    ReadRequestLines(STDIN_FILENO, stopSignals.GetDescriptor(), lines, lineLock, lineAvail);

    QueueLine(s_exitCommand, lines, lineLock, lineAvail);
    parser.join();
    PrinterProcess::JoinDiscoverThread();
    PrinterProcess::JoinServiceDataThreads();
    PseudoPrinter::EndAll();
    orvik::Console::Stop();
    ORVIK_LOG(FormatString("PrinterProcess end: %d", 0));
    return 0;
}
