// Service-data download: the whole block into a new file, or one chunk as
// Base64 text for the caller that streams it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "control/printer_control.h"
#include "control/result_code.h"
#include "control/service_data_reply.h"
#include "foundation/base64.h"
#include "foundation/logger.h"
#include "foundation/scoped_file_descriptor.h"

namespace OVLumo {

namespace {

// Fetches the printer's service data page by page, with a request that says only whether the first
// or a following page is wanted. As it carries no offset, both readers compare the offset in the
// reply with the expected one and stop at a mismatch. GetServiceDataFile loops until a page
// reports no more and appends the chunks to a newly created file; GetServiceDataBase64 does one
// round and leaves the loop to its caller. Apart from an existing target, file errors travel as
// exceptions and end up as a log line and RESULT_UNKNOWN_ERROR.
const int kReplySize = 1024;
const size_t kFollowFlagAt = 12;
const unsigned char kPageRequest[] = {'e',  'x',  0x09, 0x00, 0x01, 0x00, 0x00,
                                      0x00, 0x36, 0x10, 0xFE, 0x00, 0x00};

PrinterCommand PageRequest(bool following) {
    std::vector<unsigned char> bytes(kPageRequest, kPageRequest + sizeof kPageRequest);
    // Only the last byte, index 12 of 13, differs between the two requests.
    bytes[kFollowFlagAt] = following ? 0x01 : 0x00;
    return PrinterCommand(bytes);
}

std::system_error SystemError(const char* what) {
    // Reads errno, so nothing that could change it may come between the failed call and this one.
    return std::system_error(errno, std::generic_category(), what);
}

// Anything already at the path, a link included, fails with EEXIST, and
// nothing is created through a link.
long CreateTarget(const std::string& path, int& descriptor) {
    // The umask narrows 0666, and O_CLOEXEC keeps the descriptor out of programs started by exec.
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
        return RESULT_SUCCESS;
    }
    if (errno == EEXIST) {
        return RESULT_FILE_EXISTS;
    }
    throw SystemError("cannot create the service-data file");
}

void WriteAll(int descriptor, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        // A write may take less than asked: 600 of 900 bytes leave 300 for the next turn. A result
        // of zero counts as failure, so the loop cannot spin.
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw SystemError("cannot write the service-data file");
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

}  // namespace

long PrinterControl::ReadServiceDataPage(const PrinterCommand& request,
                                         std::vector<unsigned char>& reply, ServiceDataPage& page) {
    reply.assign(kReplySize, 0);
    int received = 0;
    SendReceiveRaw(request, reply.data(), kReplySize, &received);
    // A negative count would turn into a huge size_t, so anything below 1 becomes 0.
    return ParseServiceDataReply(reply.data(), received > 0 ? static_cast<size_t>(received) : 0,
                                 page);
}

long PrinterControl::GetServiceDataFile(const orvik::String& path) {
    if (!open) {
        return GetNotOpenError();
    }
    try {
        int created = -1;
        const long creation = CreateTarget(path.ToUtf8(), created);
        if (creation != RESULT_SUCCESS) {
            return creation;
        }
        const ScopedFileDescriptor file(created);
        std::vector<unsigned char> reply;
        ServiceDataPage page;
        bool following = false;
        int expected = 0;
        do {
            const long read = ReadServiceDataPage(PageRequest(following), reply, page);
            if (read != RESULT_SUCCESS) {
                return read;
            }
            // With chunks of 500, 500 and 200 bytes the expected offsets are 0, 500 and 1000; a
            // repeated or skipped page breaks the row before its bytes are written.
            if (page.offset != expected) {
                return RESULT_SEQUENCE_MISMATCH;
            }
            WriteAll(file.Get(), reply.data() + kServiceDataChunkStart,
                     static_cast<size_t>(page.length));
            expected = page.offset + page.length;
            following = true;
        } while (page.more);
        return RESULT_SUCCESS;
    } catch (const std::exception& error) {
        ORVIK_LOG(FormatString("unknown error occurred: %s", error.what()));
        return RESULT_UNKNOWN_ERROR;
    } catch (...) {
        ORVIK_LOG("unknown error occurred.");
        return RESULT_UNKNOWN_ERROR;
    }
}

long PrinterControl::GetServiceDataBase64(int offset, int& length, int& total, std::string& out) {
    length = 0;
    total = 0;
    out.clear();
    if (!open) {
        return GetNotOpenError();
    }
    try {
        std::vector<unsigned char> reply;
        ServiceDataPage page;
        // The exact offset does not go out, only whether it is 0, so the caller has to ask in
        // order, next time with offset plus length.
        const long read = ReadServiceDataPage(PageRequest(offset != 0), reply, page);
        if (read != RESULT_SUCCESS) {
            return read;
        }
        if (page.offset != offset) {
            return RESULT_SEQUENCE_MISMATCH;
        }
        const auto chunk = reply.begin() + kServiceDataChunkStart;
        out = Base64Encode(std::vector<char>(chunk, chunk + page.length), 0, nullptr);
        // Set after the encoding, so an exception there leaves both numbers at 0.
        total = page.total;
        length = page.length;
        return RESULT_SUCCESS;
    } catch (const std::exception& error) {
        ORVIK_LOG(FormatString("unknown error occurred: %s", error.what()));
        return RESULT_UNKNOWN_ERROR;
    } catch (...) {
        ORVIK_LOG("unknown error occurred.");
        return RESULT_UNKNOWN_ERROR;
    }
}

}  // namespace OVLumo
