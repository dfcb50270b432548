// The save file of the known-printer list: raw 1028-byte printer records,
// one after the other, without header; a partial record at the end is
// ignored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "comm/lib/exported_printer.h"

namespace OVLumo {

extern const char* const SAVE_FILE_PATH;

// A record the program may use: version 1, terminated texts, a transport
// bit; a USB record with port mode 1 to 3 and a node index below 20, a
// network record without USB device.
bool IsUsableRecord(const _tagOVS_PRINTER_& record);
// The usable whole records of bytes, in order.
std::vector<_tagOVS_PRINTER_> ParseSaveFile(const unsigned char* bytes, size_t size);
// How a load of the save file went.
enum SaveFileLoad {
    SAVE_FILE_LOADED = 0,      // read to its end
    SAVE_FILE_MISSING = 1,     // no file at the path
    SAVE_FILE_UNREADABLE = 2,  // no regular file, or one that cannot be opened or read
};
// Reads the file's usable records into out; out stays unchanged unless the
// result is SAVE_FILE_LOADED. A FIFO or device at the path is never waited
// on. After SAVE_FILE_UNREADABLE errno says why (orvik::DescribeFileError).
SaveFileLoad LoadSaveFile(const std::string& path, std::vector<_tagOVS_PRINTER_>& out);
// Replaces the file with the records: a temporary file in the same
// directory, written, synced and renamed over it, with the old file's mode.
// A crash at any point leaves the old or the new file whole. false when the
// file could not be written (the old one stays), with errno set.
bool WriteSaveFile(const std::string& path, const std::vector<_tagOVS_PRINTER_>& records);

// Steps of WriteSaveFile, for tests that stop a writer between them.
enum SaveFileStep {
    SAVE_STEP_CREATED = 1,
    SAVE_STEP_WRITTEN = 2,
    SAVE_STEP_SYNCED = 3,
    SAVE_STEP_RENAMED = 4,
};
// Called after each step when set.
extern void (*saveFileStepHook)(int step);

}  // namespace OVLumo
