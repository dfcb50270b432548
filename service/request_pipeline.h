// The request pipeline: main's read loop hands lines to Parser, which files
// requests on two queues, and one worker runs them, the priority queue first.
#pragma once

#include <condition_variable>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "service/command_table.h"
#include "service/request.h"

using LineQueue = std::queue<std::string>;

// "Exit": the line main queues last, on which Parser stops.
extern const std::string s_exitCommand;

// Reads request lines from the descriptor input and queues each for Parser:
// the newline removed and nothing else trimmed; a last line without a
// newline is a line too. Ends, without queueing that line, at a line that
// begins with "Exit"; ends at the end of input or a read error; ends when
// one of stopDescriptors (-1 stands for none) reads as ready, which wins
// over input ready at the same time, dropping a line not yet whole. Reads in
// blocks, so a line costs time in proportion to its length. A line that
// memory cannot hold, or that finds no room in the queue, is dropped whole
// with one log line ("memory error: %s"): the rest of it is skipped up to
// its newline, and reading goes on with the next line. Blocks until one of
// these; takes lineLock for each push.
void ReadRequestLines(int input, const std::vector<int>& stopDescriptors, LineQueue& lines,
                      std::mutex& lineLock, std::condition_variable& lineAvail);

// Pushes one line under lineLock and wakes one waiter.
void QueueLine(std::string line, LineQueue& lines, std::mutex& lineLock,
               std::condition_variable& lineAvail);

// The percent-decoded comma-separated fields of a request line: adjacent
// commas give an empty field, a trailing comma none, the empty line none.
// Takes the line by value so that a caller done with it can move it in.
std::vector<orvik::String> SplitRequestLine(std::string line);
// The same; plainText[i] tells whether field i decoded to well-formed UTF-8
// without a zero byte, that is whether its text holds exactly the bytes the
// client sent.
std::vector<orvik::String> SplitRequestLine(std::string line, std::vector<bool>& plainText);

// Body of the Parser thread. Starts the worker, then files every queued line
// as a request (StartPrinter and EndPrinter on the priority queue) or answers
// it with returnCode 5, until the line "Exit"; then queues the stop request
// and joins the worker, dropping the normal requests still queued. Blocks
// until then. A request whose file name did not decode to plain text (see
// SplitRequestLine) is filed for PrinterProcess::RefuseFileName instead of
// its handler. While no worker thread can be started, every request is
// answered with returnCode 153 and the next one tries again. commandTable is
// s_commandTable but for tests.
void Parser(LineQueue& lines, std::mutex& lineLock, std::condition_variable& lineAvail,
            const CommandTable& commandTable = s_commandTable);

// Body of the worker thread: runs requests one at a time, the priority queue
// first, without holding requestLock while a handler runs; answers a handler
// that throws (a long c with c, anything else with 153). Returns on the stop
// request.
void doRequest(RequestQueue& priorityQueue, RequestQueue& normalQueue, std::mutex& requestLock,
               std::condition_variable& requestAvail);
