// The printing half's internals shared by its files: the job-stream
// commands, the run-length coder, the paced writer and the job checks.
// Unless a comment says otherwise the caller holds the library mutex.
#pragma once

#include <vector>

#include "comm/lib/job_attributes.h"
#include "comm/lib/library.h"

// --- job-stream commands (print_commands.cpp); pure, no lock needed ---

using PrintBytes = std::vector<unsigned char>;

// ESC, the command byte, the 32-bit little-endian parameter length, the
// four letters, the parameters.
void libPutCommand(PrintBytes* out, unsigned char command, const char* name,
                   const PrintBytes& parameters);
// The language entry ("ZCMPR", or "ZCMPRJ" for JPEG jobs).
void libPutLanguageEntry(PrintBytes* out, bool jpeg);
// "setq", "setn", "setc", "chku", "seta", "setj" and "sets" for the checked
// job.
void libPutJobSetup(PrintBytes* out, const OVS_JOB_STATE& job, bool zcmprjEntry);
// The remote-mode job header ("TI" when a local time is given, "JS", "JH",
// "HD", "PP", "DP" for double-sided jobs) inside enter and exit.
void libPutRemoteHeader(PrintBytes* out, const OVS_JOB_STATE& job, int paperPath,
                        const OVS_LOCAL_TIME* now);
// The remote-mode job end ("LD" for double-sided jobs, "JE").
void libPutRemoteEnd(PrintBytes* out, const OVS_JOB_STATE& job);
// The two "PP" bytes for the job's paper source.
void libPaperSourceBytes(int paperSource, bool jpegDisc, unsigned char bytes[2]);
// Layout code of "sets".
int libSetsLayoutCode(int layout, int mediaTypeId);
// Resolution byte of "setj": 0 360 dpi, 1 720, 2 300, 3 600.
int libResolutionByte(int resolution);

// Run-length codes count pixels of pixelSize (1 or 3) bytes into out (room
// for capacity bytes). The coded length, or -1 as soon as it would exceed
// the raw length (the line then goes raw).
int libCompressRun(const unsigned char* pixels, int count, int pixelSize, unsigned char* out,
                   int capacity);

// --- paced writer and status (paced_write.cpp) ---

// Writes through the job operations with the budget, pauses and status
// checks of a job; see the design notes in paced_write.cpp. 0, 40, -1000,
// -1003, -1100. keepPending: bytes left become the job's pending data (a
// copy owned by the library).
int libWritePaced(const unsigned char* data, int length, int* sent, int keepPending);
// Writes the job's pending data, if any, keeping what is still left. 0 or
// libWritePaced's code.
int libSendPending(void);
// The printer's status through the job operations. 0 (printing may go on),
// 40, -1003, or the operation's failure.
int libCheckStatus(void);
// Resets the process-wide write counter of the status checks.
void libResetWriteCount(void);

// --- job checks (print_attributes.cpp) ---

// The raster, JPEG and print-area checks of a non-raw job into the job
// state. 0 or an attribute code.
int libCheckPrintAttributes(const OVS_JOB_ATTRIBUTES* attributes);
// Layout, colour mode, option and palette of a raster job, then its print
// area, bytes a pixel and white value into the job state. 0 or an
// attribute code.
int libCheckRasterAttributes(const OVS_JOB_ATTRIBUTES* attributes);
// Layout, colour mode and the three options of a JPEG job, then its print
// area into the job state. 0 or an attribute code.
int libCheckJpegAttributes(const OVS_JOB_ATTRIBUTES* attributes);
// Print area of the attributes into the job state. 0, -1424, -1425, or the
// paper tables' code.
int libComputePrintArea(const OVS_JOB_ATTRIBUTES* attributes, int fixedDisc);
// Custom areas: starts before the printable limits move the offsets and
// shrink the area to end within the limits and the requested edges.
void libAdjustPrintArea(const OVS_LAYOUT_AREA& requested, const int minMargins[4], int paperWidth,
                        int paperHeight, OVS_JOB_STATE* job);

// --- job data (print_job.cpp) ---

// Lines of width pixels onto the open page: *lines asked, cut to the lines
// left; pending data first; white lines skipped, the others clipped and
// sent. *lines: the lines taken. 0, 41 (no line left), or the writer's code
// (a transport failure as -1003).
int libSendRaster(const unsigned char* data, int width, int* lines);
// The part of a line of width pixels inside the print area: *clipped is its
// first pixel; the result its pixel count (0 or less: none).
int libClipRasterLine(const unsigned char* line, int width, const unsigned char** clipped);
// One "dsnd" of count pixels as the page's next line, run-length coded when
// that is shorter, built in the line buffers. 0 or the writer's code.
int libSendRasterLine(const unsigned char* pixels, int count);
// One JPEG chunk as "jsnd"; length 0 sends the empty command 1000 times.
// 0, -1610 (65536 bytes or more; or past the printer's JPEG limit, which
// also sets the too-large mark), or the writer's code.
int libSendJpeg(const unsigned char* data, int length);
// The job end: "endj" and the remote-mode end. 0 or the writer's code.
int libSendJobEnd(void);
