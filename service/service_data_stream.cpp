// The service-data stream: chunks as events, then the trailer block.
#include "service/service_data_stream.h"

#include <picojson.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "control/printer_control.h"
#include "control/printer_control_factory.h"
#include "control/result_code.h"
#include "foundation/base64.h"
#include "foundation/date_time.h"
#include "foundation/ov_ptr.h"
#include "foundation/console.h"
#include "foundation/printer_process_define.h"

namespace {

const std::string PRINTER_SERVICE_DATA_EVENT = "PrinterServiceData";
const std::string KEY_BIN = "bin";
const std::string KEY_IS_COMPLETED = "isCompleted";
const std::string KEY_SIZE = "size";
const std::string KEY_TOTAL_SIZE = "totalSize";

// Six time fields and the identification text close every block.
const int kTimeFieldCount = 6;
// 6 * 4 + 8 = 32 bytes, the least a trailer block can hold.
const int kStampSize = kTimeFieldCount * 4 + 8;

// Lowest byte first, whatever the byte order of the host: 2024 (0x07E8) is stored as E8 07 00 00.
// The shifts work on the unsigned copy, so a negative value keeps its bit pattern.
void PutLittleEndian32(std::vector<char>& block, size_t at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        block[at + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
}

// n bytes: 0xFF, then year, month, day, hour, minute and second of now, and
// "ZRT0152 " without a terminating zero.
std::vector<char> MakeTrailerBlock(size_t n) {
    std::vector<char> block(n, static_cast<char>(0xFF));
    const DateTime now = DateTime::Now();
    const int fields[kTimeFieldCount] = {now.year, now.month,  now.day,
                                         now.hour, now.minute, now.second};
    // The stamp takes the last 32 bytes: with n = 100 the time fields fill 68 to 91 and the text
    // 92 to 99. n must be at least kStampSize, since the subtraction is unsigned.
    size_t at = n - kStampSize;
    for (int field : fields) {
        PutLittleEndian32(block, at, field);
        at += 4;
    }
    char text[16];
    std::snprintf(text, sizeof text, "ZRT%02X%01X%01X ", 1, 5, 2);
    std::copy(text, text + 8, block.begin() + static_cast<long>(at));
    return block;
}

void PostEvent(const orvik::String& key, const picojson::object& data) {
    orvik::Console::Event(orvik::String(PRINTER_SERVICE_DATA_EVENT), key, data);
}

}  // namespace

ServiceDataStream::ServiceDataStream(const orvik::String& key) : key(key) {}

// Each call fetches the chunk at offset through a control object of its own, which the inner block
// destroys before the event is posted, so the printer is not held between chunks.
long ServiceDataStream::ReadChunk() {
    int size = 0;
    int chunkTotal = 0;
    std::string text;
    {
        ovstd::ov_ptr<OVLumo::PrinterControl> control(
            PrinterControlFactory::Create(key, false, false));
        code = control->GetServiceDataBase64(offset, size, chunkTotal, text);
    }
    // A chunk past the total, or a total that moves, would make the stream
    // decode to another length than every completed download has.
    if (code == OVLumo::RESULT_SUCCESS &&
        (offset + size > chunkTotal || (offset > 0 && chunkTotal != total))) {
        // With offset 100, a chunk of 50 against a total of 120 ends up here. Clearing size and
        // text keeps the refused bytes out of the event posted below.
        code = OVLumo::RESULT_UNEXPECTED_REPLY;
        size = 0;
        chunkTotal = 0;
        text.clear();
    }
    total = chunkTotal;
    if (code != OVLumo::RESULT_SUCCESS) {
        // A failure ends the data phase but not the stream: code keeps its value, so the trailer
        // events report it too.
        dataDone = true;
    } else {
        offset += size;
        dataDone = offset >= total;
    }
    Post(false, size, text);
    return code;
}

// Call it only once IsDataDone() holds, because the first call fixes the trailer's length from
// total and its time stamp. A trailer of 250 bytes in pieces of 100 would go out as 100, 100 and
// 50, the last with isCompleted true and a false return.
bool ServiceDataStream::SendTrailerPiece() {
    if (trailer.empty()) {
        trailer = MakeTrailerBlock(static_cast<size_t>(TOTAL_SIZE - total));
    }
    unsigned int count = std::min<unsigned int>(
        TRAILER_PIECE_SIZE, static_cast<unsigned int>(trailer.size()) - trailerPosition);
    // count goes in by address and is read again afterwards, so the position and the posted size
    // follow what the encoder leaves there.
    const std::string text = Base64Encode(trailer, trailerPosition, &count);
    trailerPosition += count;
    const bool completed = trailerPosition >= trailer.size();
    Post(completed, static_cast<int>(count), text);
    return !completed;
}

// Static, so the download thread can still end the client's stream when constructing or using the
// stream object raised.
void ServiceDataStream::PostFailure(const orvik::String& key) {
    picojson::object data;
    data[KEY_IS_COMPLETED] = picojson::value(true);
    data[PrinterProcessDefine::KEY_RETURN_CODE] =
        picojson::value(static_cast<double>(OVLumo::RESULT_UNKNOWN_ERROR));
    PostEvent(key, data);
}

// totalSize is the fixed length of data plus trailer, not the printer's own total.
void ServiceDataStream::Post(bool completed, int size, const std::string& bin) const {
    picojson::object data;
    data[KEY_BIN] = picojson::value(bin);
    data[KEY_IS_COMPLETED] = picojson::value(completed);
    data[PrinterProcessDefine::KEY_RETURN_CODE] = picojson::value(static_cast<double>(code));
    data[KEY_SIZE] = picojson::value(static_cast<double>(size));
    data[KEY_TOTAL_SIZE] = picojson::value(static_cast<double>(TOTAL_SIZE));
    PostEvent(key, data);
}
