// PrinterProcess: reads request lines on standard input and answers on
// standard output until the input ends, a line begins with "Exit", a stop
// signal (SIGTERM, SIGINT, SIGHUP) comes or standard output fails.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "control/pseudo_printer.h"
#include "foundation/console.h"
#include "foundation/descriptor_output.h"
#include "foundation/exception_text.h"
#include "foundation/log_writer.h"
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

// A standard descriptor closed at start is held by /dev/null, opened so that
// it behaves as the closed one did (input at its end, writes failing), so
// that no descriptor the process opens later, a printer's or a socket,
// takes its place and is read as requests or written with answers.
void HoldClosedStandardDescriptors() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
            // The lowest free descriptor: this one.
            ::open("/dev/null", O_RDONLY);
        }
    }
}

// The stop steps, the parser first. Returns the end of the writing that
// the stop gives a client that does not read: the log lines still waiting
// get no more time than the answers.
std::chrono::steady_clock::time_point RunStopSteps(std::thread& parser, LineQueue& lines,
                                                   std::mutex& lineLock,
                                                   std::condition_variable& lineAvail) {
    QueueLine(s_exitCommand, lines, lineLock, lineAvail);
    parser.join();
    PrinterProcess::JoinDiscoverThread();
    PrinterProcess::JoinServiceDataThreads();
    PseudoPrinter::EndAll();
    const auto deadline = std::chrono::steady_clock::now() + orvik::Console::kStopWriteBound;
    orvik::Console::Stop();
    return deadline;
}

// Without the output writer or the parser no request could be answered:
// the process then ends at once, with a status that says so, instead of
// reading requests it cannot serve.
constexpr int kCannotServe = 1;

bool StartOutputWriter() {
    try {
        orvik::Console::Start();
        return true;
    } catch (...) {
        ORVIK_LOG(DescribeCurrentException() + " (no output writer)");
        return false;
    }
}

bool StartParser(std::thread& parser, LineQueue& lines, std::mutex& lineLock,
                 std::condition_variable& lineAvail) {
    try {
        parser = std::thread(Parser, std::ref(lines), std::ref(lineLock), std::ref(lineAvail),
                             std::cref(s_commandTable));
        return true;
    } catch (...) {
        ORVIK_LOG(DescribeCurrentException() + " (no parser)");
        return false;
    }
}

}  // namespace

int main() {
    // A client whose output or log reader has gone must not end the process
    // halfway: such a write fails instead, and the stop runs.
    ::signal(SIGPIPE, SIG_IGN);
    HoldClosedStandardDescriptors();
    // First of the rest: the threads inherit the blocked signals, so only the
    // read loop below and the watch of the stop take them.
    const StopSignals stopSignals;
    // No log call waits for a reader of standard error from here on.
    orvik::LogWriter::Start(STDERR_FILENO);
    if (stopSignals.GetDescriptor() < 0) {
        ORVIK_LOG(FormatString("stop signal error:%d", stopSignals.GetError()));
    }
    const int bufferResult = std::setvbuf(stdout, s_stdoutBuffer, _IOLBF, sizeof(s_stdoutBuffer));
    if (bufferResult != 0) {
        ORVIK_LOG(FormatString("stdout buffer error:%d", bufferResult));
    }
    // Lives until the process ends: the writer uses it up to the last line.
    static orvik::DescriptorOutput standardOutput(STDOUT_FILENO);
    orvik::Console::SetOutput(&standardOutput);
    if (!StartOutputWriter()) {
        ORVIK_LOG(FormatString("PrinterProcess end: %d", kCannotServe));
        orvik::LogWriter::FinishBy(std::chrono::steady_clock::now() +
                                   orvik::Console::kStopWriteBound);
        return kCannotServe;
    }

    LineQueue lines;
    std::mutex lineLock;
    std::condition_variable lineAvail;
    std::thread parser;
    if (!StartParser(parser, lines, lineLock, lineAvail)) {
        const auto deadline = std::chrono::steady_clock::now() + orvik::Console::kStopWriteBound;
        orvik::Console::Stop();
        ORVIK_LOG(FormatString("PrinterProcess end: %d", kCannotServe));
        orvik::LogWriter::FinishBy(deadline);
        return kCannotServe;
    }
    ORVIK_LOG("PrinterProcess start");

    // An output that fails stops the process as the end of input does.
    ReadRequestLines(STDIN_FILENO,
                     {stopSignals.GetDescriptor(), standardOutput.GetFailureDescriptor()}, lines,
                     lineLock, lineAvail);

    // A second stop signal meanwhile ends the process at once.
    const SecondStopSignalWatch watch(stopSignals);
    const auto writeDeadline = RunStopSteps(parser, lines, lineLock, lineAvail);
    ORVIK_LOG(FormatString("PrinterProcess end: %d", 0));
    orvik::LogWriter::FinishBy(writeDeadline);
    return 0;
}
