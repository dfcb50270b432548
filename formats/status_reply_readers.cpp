// The field readers of the full status reply holder: inks, tanks, parts,
// heaters, paper, job name, warnings, printer-information bits, ink colours.
#include <algorithm>
#include <cstring>

#include "formats/status_reply.h"

namespace {

// Field 25's content when the printer runs no job.
const unsigned char NO_JOB_PATTERN[12] = {0, 0, 0, 0, 0, 'u', 'n', 'k', 'n', 'o', 'w', 'n'};
// Turns the raw bytes of single reply fields into numbers, texts and records. The readers reach a
// field through FindData or the generic getters and check its length before touching its bytes.
// Ink, tank and part records also get state flags, put together from the amount, the warning codes
// and the all-error list. The warnings are kept after their first successful read, so later
// readers share them. Ink colours depend on the region set beforehand, not on the reply.
constexpr int NO_JOB_LENGTH = sizeof NO_JOB_PATTERN;
// The job name starts after the job information's first bytes.
constexpr int JOB_NAME_OFFSET = 5;

bool Contains(const std::vector<int>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool IsNoJob(const unsigned char* data, int size) {
    // The length is tested first, so the comparison does not run past the end of a shorter field.
    return size >= NO_JOB_LENGTH && std::memcmp(data, NO_JOB_PATTERN, NO_JOB_LENGTH) == 0;
}

// Bytes of one ink record, in record order.
int InkInfo_t::*const INK_MEMBERS[] = {&InkInfo_t::type,     &InkInfo_t::color,
                                       &InkInfo_t::remain,   &InkInfo_t::capacity,
                                       &InkInfo_t::reserved, &InkInfo_t::state};
constexpr int INK_MEMBER_COUNT = sizeof INK_MEMBERS / sizeof INK_MEMBERS[0];

// Flags an ink gets from its own bytes; inkLocked: the printer is in error
// for an ink lock (error 26).
int InkFlags(const InkInfo_t& ink, bool inkLocked) {
    // The cleaning flag is added to whatever the amount gives: type 19 with remain 0 yields 0x20 |
    // 0x02 = 0x22. Under an ink lock, 'i' keeps UNKNOWN and gains UNLOCK (0x0C), while 'n' gives
    // UNLOCK in place of ERROR.
    int flags = ink.type == 19 ? UnitState::CLEANING : 0;
    switch (ink.remain) {
        case 0:
            return flags | UnitState::END;
        case 'i':
            return flags | UnitState::UNKNOWN | (inkLocked ? UnitState::UNLOCK : 0);
        case 'n':
            return flags | (inkLocked ? UnitState::UNLOCK : UnitState::ERROR);
        case 'r':
        case 'w':
            return flags | UnitState::ERROR;
        default:
            return flags;
    }
}

}  // namespace

int StatusReply::GetWarnings(std::vector<int>& out) const {
    // An empty list counts as not yet read, so a reply without warning codes is looked up again at
    // each call.
    if (warnings.empty()) {
        if (GetFieldValues(4, warnings) != 0) {
            return -1;
        }
    }
    out = warnings;
    return 0;
}

int StatusReply::GetWarnings(std::vector<double>& out) const {
    std::vector<int> codes;
    if (GetWarnings(codes) != 0) {
        return -1;
    }
    out.assign(codes.begin(), codes.end());
    return 0;
}

int StatusReply::GetInkCount() const {
    const unsigned char* data = nullptr;
    int size = 0;
    // A record size of 0 must be refused here because it divides below. With record size 4, a
    // field of 13 bytes gives 12 / 4 = 3 inks and one of 12 bytes gives 11 / 4 = 2.
    if (!FindData(15, data, size) || size < 1 || data[0] == 0) {
        return -1;
    }
    // Whole records only: a record cut short by the field's end is not read.
    return (size - 1) / data[0];
}

int StatusReply::GetInkInfo(std::vector<InkInfo_t>& inks) const {
    const int count = GetInkCount();
    if (count < 0) {
        return -1;
    }
    const unsigned char* data = nullptr;
    int size = 0;
    // The result needs no check: GetInkCount has just found this same field with at least its size
    // byte.
    FindData(15, data, size);
    const int recordSize = data[0];
    inks.assign(count, InkInfo_t());
    for (int i = 0; i < count; ++i) {
        const unsigned char* record = data + 1 + i * recordSize;
        // A record shorter than six bytes leaves the remaining members at 0, and the bytes of a
        // longer one beyond the sixth are skipped. A sixth byte lands in state, and the flags
        // below are added to it.
        for (int j = 0; j < std::min(recordSize, INK_MEMBER_COUNT); ++j) {
            inks[i].*INK_MEMBERS[j] = record[j];
        }
    }
    // Warnings 16 to 25 tell that inks 0 to 9 are near their end.
    std::vector<int> codes;
    if (GetWarnings(codes) == 0) {
        for (const int code : codes) {
            // Warning 18 marks inks[2]. The last test keeps a warning for an ink the reply does
            // not hold from writing past the vector.
            if (code >= 16 && code <= 25 && code - 16 < count) {
                inks[code - 16].state |= UnitState::NEAR_END;
            }
        }
    }
    const bool inkLocked = IsError() && Contains(allErrors, 26);
    for (InkInfo_t& ink : inks) {
        ink.state |= InkFlags(ink, inkLocked);
    }
    return count;
}

int StatusReply::GetMtRemain(std::vector<RemainInfo_t>& tanks) const {
    std::vector<unsigned char> bytes;
    if (GetFieldBytes(13, bytes) != 0) {
        tanks.clear();
        return -1;
    }
    std::vector<int> codes;
    // The same flags go to each tank: with amounts 80 and 5 and warning 0x20, both records are
    // NEAR_END.
    int flags = GetWarnings(codes) == 0 && Contains(codes, 0x20) ? UnitState::NEAR_END : 0;
    flags |= Contains(allErrors, 0x10) ? UnitState::END : 0;
    flags |= Contains(allErrors, 0x22) ? UnitState::UNKNOWN : 0;
    for (const unsigned char remain : bytes) {
        tanks.push_back(RemainInfo_t{remain, flags});
    }
    return 0;
}

int StatusReply::GetMainteParts(std::vector<RemainInfo_t>& parts) const {
    unsigned char remain = 0;
    if (GetFieldByte(67, remain) != 0) {
        parts.clear();
        return -1;
    }
    std::vector<int> codes;
    int flags = GetWarnings(codes) == 0 && Contains(codes, 0x48) ? UnitState::NEAR_END : 0;
    flags |= Contains(allErrors, 0x51) ? UnitState::END : 0;
    flags |= Contains(allErrors, 0x52) ? UnitState::UNKNOWN : 0;
    // A letter in place of an amount adds its flag to those from the codes, so 'n' together with
    // warning 0x48 gives 0x10 | 0x01 = 0x11.
    if (remain == 'i') {
        flags |= UnitState::UNKNOWN;
    } else if (remain == 'n') {
        flags |= UnitState::ERROR;
    }
    parts.assign(1, RemainInfo_t{remain, flags});
    return 0;
}

int StatusReply::GetHeaterInfo(int& unit, std::vector<HeaterInfo_t>& heaters) const {
    unit = 0;
    const unsigned char* data = nullptr;
    int size = 0;
    // Ten bytes are the unit and three heaters of three bytes each; heater k starts at byte 3k +
    // 1, so the last byte read is byte 9.
    if (!FindData(46, data, size) || size < 10) {
        return -1;
    }
    unit = data[0];
    heaters.clear();
    for (int k = 0; k < 3; ++k) {
        const unsigned char* heater = data + 3 * k + 1;
        HeaterInfo_t info;
        info.settingTemp = heater[0];
        info.currentTemp = heater[1];
        // The order matters: settings 0 and 1 decide the state alone, then a current temperature
        // of 0 does, and only after that bit 0 of the third byte. Bytes 50, 45, 0x01 give state 1,
        // and 50, 45, 0x00 give 2.
        if (info.settingTemp == 0) {
            info.heaterState = 0;
        } else if (info.settingTemp == 1) {
            info.heaterState = 3;
        } else if (info.currentTemp == 0) {
            info.heaterState = 0;
        } else {
            info.heaterState = (heater[2] & 0x01) != 0 ? 1 : 2;
        }
        heaters.push_back(info);
    }
    return 0;
}

int StatusReply::ReadPaperAmount(int code, int minimum, int& unit, int& amount) const {
    unit = 0;
    amount = 0;
    const unsigned char* data = nullptr;
    int size = 0;
    if (!FindData(code, data, size) || size < minimum) {
        return -1;
    }
    unit = data[0];
    unsigned int value = 0;
    // Bytes past the fourth amount byte are ignored. The loop runs from the highest byte down, so
    // amount bytes 0x34, 0x12 become 0x12, then 0x1234 = 4660.
    const int amountBytes = std::min(size - 1, 4);
    for (int i = amountBytes; i >= 1; --i) {
        value = (value << 8) | data[i];
    }
    amount = static_cast<int>(value);
    return 0;
}

int StatusReply::GetPaperRemain(int& unit, int& amount) const {
    return ReadPaperAmount(33, 2, unit, amount);
}

int StatusReply::GetMediaAmountUsed(int& unit, int& amount) const {
    return ReadPaperAmount(73, 3, unit, amount);
}

int StatusReply::GetPaperPath(int& first, int& second) const {
    first = 0;
    second = 0;
    const unsigned char* data = nullptr;
    int size = 0;
    if (!FindData(6, data, size) || size < 2) {
        return -1;
    }
    first = data[0];
    second = data[1];
    return 0;
}

int StatusReply::GetPaperType(int& kind, int& number) const {
    kind = 0;
    number = 0;
    const unsigned char* data = nullptr;
    int size = 0;
    if (!FindData(45, data, size) || size < 2) {
        return -1;
    }
    kind = data[0];
    number = data[1];
    return 0;
}

int StatusReply::GetCancelCode() const {
    unsigned char value = 0;
    // The result is an int so that -1 stays apart from the byte values 0 to 255.
    return GetFieldByte(19, value) == 0 ? value : -1;
}

int StatusReply::GetInkSelect() const {
    unsigned char value = 0;
    return GetFieldByte(39, value) == 0 ? value : -1;
}

int StatusReply::GetPaperWidth() const {
    unsigned short value = 0;
    return GetFieldWord(44, value) == 0 ? value : -1;
}

int StatusReply::GetOperationTime() const {
    unsigned short value = 0;
    // The result can be ignored because value starts at 0, which is also the answer for a missing
    // field.
    GetFieldWord(12, value);
    return value;
}

int StatusReply::GetReplaceCartInfo(unsigned short& info) const {
    return GetFieldWord(14, info);
}

int StatusReply::GetJobNameField(std::vector<unsigned char>& out) const {
    return GetFieldBytes(25, out);
}

int StatusReply::GetJobName(std::string& name) const {
    name.clear();
    const unsigned char* data = nullptr;
    int size = 0;
    if (!FindData(25, data, size) || size == 0) {
        return -1;
    }
    // These cases succeed with an empty name, unlike a missing or empty field, so IsJobName has to
    // test for an empty name as well.
    if (IsNoJob(data, size) || size <= JOB_NAME_OFFSET) {
        return 0;
    }
    const unsigned char* text = data + JOB_NAME_OFFSET;
    const int available = size - JOB_NAME_OFFSET;
    const void* zero = std::memchr(text, 0, available);
    const int textLength = zero != nullptr
                               ? static_cast<int>(static_cast<const unsigned char*>(zero) - text)
                               : available;
    name.assign(reinterpret_cast<const char*>(text), textLength);
    return 0;
}

bool StatusReply::HasJobName() const {
    const unsigned char* data = nullptr;
    int size = 0;
    if (!FindData(25, data, size) || size == 0) {
        return false;
    }
    return size != NO_JOB_LENGTH || !IsNoJob(data, size);
}

bool StatusReply::IsJobName(const char* name) const {
    std::string current;
    if (name == nullptr || GetJobName(current) != 0 || current.empty()) {
        return false;
    }
    return current == name;
}

bool StatusReply::GetPrinterInfo2Bit(int byteIndex, int bit) const {
    const unsigned char* data = nullptr;
    int size = 0;
    // Bit 8 passes the range test but reads as false, since a byte shifted right by 8 is 0. The
    // index is compared with size only after FindData has set it.
    if (bit < 0 || bit > 8 || !FindData(40, data, size) || byteIndex < 1 || byteIndex > size) {
        return false;
    }
    return ((data[byteIndex - 1] >> bit) & 0x01) != 0;
}

bool StatusReply::IsPWEnabled() const {
    return GetPrinterInfo2Bit(1, 3);
}

int StatusReply::GetHeadMode() const {
    // Mode 2 is also the answer when field 40 is absent, because the bit then reads as false.
    return GetPrinterInfo2Bit(1, 7) ? 1 : 2;
}

bool StatusReply::IsBlowerEnabled() const {
    return GetPrinterInfo2Bit(2, 2);
}

int StatusReply::ConvertInkColor(int code) const {
    // Codes without a case, such as 6, 7 or 10, share the number 14. Only code 8 looks at the
    // region: 6 for "03", otherwise 7, also while no region is set.
    switch (code) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            return code;
        case 8:
            return region == "03" ? 6 : 7;
        case 9:
            return 8;
        case 13:
            return 9;
        case 15:
            return 10;
        case 16:
            return 11;
        case 17:
            return 12;
        default:
            return 14;
    }
}
