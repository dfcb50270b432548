// Decoders of the printer's binary "ST2" status reply and of the "cd:"
// serial-number reply. Every field is checked against the received bytes.
#include <cstring>

#include "comm/lib/common.h"
#include "comm/lib/result_codes.h"

namespace {

// Upper bound for the slot and ink type arrays. Entries past the twentieth are dropped, since the
// entry count comes from a field length the printer chose.
constexpr int kMaxSlots = 20;
// Upper bound for the level arrays, which hold one element per data byte of the level field.
constexpr int kMaxLevels = 10;

// A field in place: its code and its data bytes, all within the reply.
struct Field {
    // The data pointer points into the caller's reply and owns nothing, so a field may be used
    // only while that buffer lives.
    unsigned char code;
    const unsigned char* data;
    int length;
};

// Finds "ST2" in the reply and walks its fields: the declared field length
// bounds the walk, and so do the bytes received; a field that would run past
// either ends it.
class FieldWalker {
public:
    // The first "ST2" wins and the search stops there. With fewer than seven bytes from that
    // point, Found() is true but m_next stays null, so Next() yields no field at all.
    FieldWalker(const unsigned char* reply, int length) {
        for (int at = 0; reply != nullptr && at + 3 <= length; ++at) {
            if (std::memcmp(reply + at, "ST2", 3) == 0) {
                m_found = true;
                if (at + 7 <= length) {
                    // Low byte first: the bytes 0x2A 0x01 declare 0x2A + 256 = 298 bytes of
                    // fields.
                    int declared = reply[at + 5] | reply[at + 6] << 8;
                    m_next = reply + at + 7;
                    int received = length - (at + 7);
                    m_end = m_next + (declared < received ? declared : received);
                }
                return;
            }
        }
    }
    bool Found() const { return m_found; }
    // A field is a code byte, a length byte and that many data bytes. The sizes are compared by
    // subtraction, so no pointer past the end is formed. With five bytes left and a length byte of
    // 4, only three data bytes remain and the walk ends. A refused field does not move m_next, so
    // later calls return false too.
    bool Next(Field* field) {
        if (m_next == nullptr || m_end - m_next < 2 || m_end - m_next - 2 < m_next[1]) {
            return false;
        }
        field->code = m_next[0];
        field->length = m_next[1];
        field->data = m_next + 2;
        m_next += 2 + field->length;
        return true;
    }

private:
    bool m_found = false;
    const unsigned char* m_next = nullptr;
    const unsigned char* m_end = nullptr;
};

bool InRangeE(int modelId) {
    return modelId >= OVS_MODEL_RANGE_E && modelId <= OVS_MODEL_RANGE_E + 5;
}

// An unknown byte gives the same state as byte 0, but also sets error 1 unless an earlier field
// has already set an error.
int StateFromByte(unsigned char value, int* error) {
    switch (value) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
        case 13:
            return 4;
        case 3:
            return 8;
        case 4:
            return 16;
        case 7:
            return 128;
        case 8:
            return 256;
        case 10:
            return 1024;
        default:
            if (*error == 0) {
                *error = 1;
            }
            return 1;
    }
}

// The error code of an error byte; 85 switches to sub-code mode instead.
int cmnStatusErrorMap(unsigned char value, int modelId, bool* subCodes) {
    // This flag changes the result for bytes 2, 43, 55 and 56 only; the other bytes ignore it.
    bool quirk = cmnIsStatusQuirkModel(1) == 1;
    switch (value) {
        case 0:
            return 2;
        case 1:
            return 3;
        case 2:
            return quirk ? 22 : 4;
        case 4:
            return 5;
        case 5:
        case 71:
            return 6;
        case 6:
        case 76:
        case 87:
            return 7;
        case 9:
        case 68:
            return 22;
        case 10:
        case 12:
        case 23:
            return 8;
        case 16:
            return 9;
        case 17:
        case 22:
        case 30:
        case 54:
        case 61:
        case 63:
            return modelId == OVS_MODEL_ID_A ? 200 : 1;
        case 18:
            return 10;
        case 26:
            return 11;
        case 34:
        case 45:
            return 48;
        case 37:
            return 4;
        case 41:
            return 12;
        case 42:
            return 13;
        case 43:
            return quirk ? 22 : 23;
        case 44:
            return 14;
        case 46:
            return 47;
        case 47:
            return 15;
        case 48:
            return 16;
        case 49:
            return 17;
        case 50:
            return 18;
        case 51:
            return 19;
        case 52:
            return 20;
        case 55:
            return quirk || modelId == OVS_MODEL_ID_B || modelId == OVS_MODEL_ID_C ||
                           modelId == OVS_MODEL_ID_D
                       ? 4
                       : 21;
        case 56:
            // The quirk answer comes first and hides the model checks below it.
            if (quirk) {
                return 23;
            }
            return InRangeE(modelId) || modelId == OVS_MODEL_ID_F || modelId == OVS_MODEL_ID_G ? 105
                                                                                               : 22;
        case 69:
            return 24;
        case 70:
            return 105;
        case 77:
            return 23;
        case 78:
            return 25;
        case 85:
            *subCodes = true;
            // The returned 0 is not stored by the caller. What counts is the flag, which stays set
            // for the rest of the reply and lets RefineError pick the error.
            return 0;
        case 86:
            return 36;
        case 93:
            return 38;
        case 94:
            return 39;
        case 95:
            return 40;
        case 96:
            return 41;
        case 97:
            return 42;
        case 98:
            return 200;
        default:
            return 1;
    }
}

// The ink error of the last slot entry that reports one (0: none).
int InkErrorOfSlots(const Field& field, int inkError) {
    // The first data byte is the size of one entry. Reading it needs a field that is not empty,
    // which the caller ensures by skipping zero lengths. Entries shorter than three bytes have no
    // state byte, so the field is then ignored.
    int size = field.data[0];
    if (size < 3) {
        return inkError;
    }
    // A trailing partial entry is cut off by the division: 12 data bytes with size 3 give (12 - 1)
    // / 3 = 3 entries and two unused bytes.
    int entries = (field.length - 1) / size;
    for (int i = 0; i < entries && i < kMaxSlots; ++i) {
        unsigned char state =
            field.data[1 + static_cast<size_t>(i) * static_cast<size_t>(size) + 2];
        // 6 is also the error that RefineError would replace, so this entry leaves that error as
        // it is, yet it still overrides a 103 or 104 from an earlier entry.
        if (state == 0) {
            inkError = 6;
        } else if (state == 'n') {
            inkError = 103;
        } else if (state == 'r' || state == 'w') {
            inkError = 104;
        }
    }
    return inkError;
}

// Bytes outside both ranges add nothing, and repeated ones change nothing: 0x12, 0x13 and 0x55
// together give 1 | 2 = 3.
int WarningBits(const Field& field) {
    int bits = 0;
    for (int i = 0; i < field.length; ++i) {
        if (field.data[i] >= 0x10 && field.data[i] <= 0x1A) {
            bits |= 1;
        } else if (field.data[i] >= 0x51 && field.data[i] <= 0x5A) {
            bits |= 2;
        }
    }
    return bits;
}

// What the fields alone do not settle: sub-codes, details and model ids.
int RefineError(int error, bool subCodes, int detailA, int detailB, int inkError, int modelId) {
    // Sub-codes count only while no other field has set an error. A missing detail field leaves
    // detailB at -1, which ends in the fallback 7. That 7 is not refined further, because the next
    // branch belongs to the same chain.
    if (subCodes && error == 0) {
        if (detailB == 1) {
            error = 26;
        } else if (detailB == 2) {
            error = 27;
        } else if (detailB >= 16 && detailB <= 19) {
            // 16 to 19 map onto 43 to 46, so 17 gives 44.
            error = 43 + detailB - 16;
        } else {
            error = 7;
        }
    } else if (error == 7) {
        if (detailA >= 0x90 && detailA <= 0x92 && InRangeE(modelId)) {
            // The results interleave by model: 0x90, 0x91 and 0x92 give 28, 30 and 32, or 29, 31
            // and 33 for OVS_MODEL_ID_B.
            error = (modelId == OVS_MODEL_ID_B ? 29 : 28) + 2 * (detailA - 0x90);
        } else if (detailA == 0xA3) {
            error = 37;
        }
    } else if (error == 6 && inkError != 0) {
        error = inkError;
    } else if (error == 5 && detailA == 16 && InRangeE(modelId)) {
        error = 23;
    }
    // This check stands outside the chain so that it also catches the 23 set just above. Error 5
    // with detailA 16 therefore ends as 34 or 35 and not as 23.
    if (error == 23 && InRangeE(modelId)) {
        error = modelId == OVS_MODEL_ID_B ? 35 : 34;
    }
    return error;
}

// Rounds up to the next multiple of 25, except that 1 to 3 become 1. So 0 stays 0, 4 gives 28 / 25
// * 25 = 25, 25 stays 25 and 26 gives 50.
int cmnRoundInkLevel(int level) {
    if (level >= 1 && level <= 3) {
        return 1;
    }
    return (level + 24) / 25 * 25;
}

// A result of 11 comes only from the first byte; a second byte of 11 is moved to 14 to keep the
// two apart. Unlisted second bytes fall back to 16.
int SlotColor(unsigned char first, unsigned char second) {
    if (first == 11) {
        return 11;
    }
    if (second <= 10 || second == 12) {
        return second;
    }
    switch (second) {
        case 11:
            return 14;
        case 13:
            return 18;
        case 14:
            return 19;
        case 15:
            return 20;
        case 64:
            return 22;
        default:
            return 16;
    }
}

// 0 means that the entry itself settles nothing. Only such slots can later take a mark in
// ApplyInkMarks.
int SlotState(unsigned char third) {
    switch (third) {
        case 0:
            return 2;
        case 'g':
            return -3;
        case 'i':
            return -4;
        case 'n':
            return -1;
        case 'r':
        case 'w':
            return -2;
        default:
            return 0;
    }
}

// Each known pair has a bit of its own, and 0 stands for an unknown pair.
int cmnInkTypeCode(unsigned char first, unsigned char second) {
    if (first == 1) {
        switch (second) {
            case 0:
                return 1;
            case 1:
                return 2;
            case 2:
                return 4;
            case 3:
                return 32;
            case 4:
                return 64;
            case 255:
                return 128;
            default:
                return 0;
        }
    }
    if (first == 2) {
        return second == 0 ? 16 : second == 1 ? 8 : second == 2 ? 512 : 0;
    }
    return first == 3 && second == 0 ? 256 : 0;
}

// Collects what the slot and warning fields say until the walk is over, because either may come
// first. The group index used on marks reaches at most kMaxSlots - 1, and a warning position at
// most 10.
struct InkMarks {
    int positions[kMaxSlots];
    int marks[kMaxSlots + 1];
    bool general;
};

void ReadInkSlots(const Field& field, OVS_INK_INFO* out, InkMarks* marks) {
    int size = field.data[0];
    if (size < 3) {
        return;
    }
    int entries = (field.length - 1) / size;
    // Set only once the entry size is accepted. Otherwise the count keeps the -1 from
    // cmnParseInkInfo and later loops over the slots do nothing.
    out->slotCount = entries < kMaxSlots ? entries : kMaxSlots;
    for (int i = 0; i < out->slotCount; ++i) {
        const unsigned char* entry =
            field.data + 1 + static_cast<size_t>(i) * static_cast<size_t>(size);
        // 65 gives 1 and 83 gives 19. The value is only compared with its neighbour's, never used
        // as an index, so negative results for bytes below 64 do no harm to the grouping.
        marks->positions[i] = entry[0] > 83 ? -1 : entry[0] - 64;
        out->colors[i] = SlotColor(entry[0], entry[1]);
        out->slotStates[i] = SlotState(entry[2]);
        // The level field fills levelCodes instead, so every slot read here keeps this -5.
        out->levels[i] = -5;
    }
}

void ReadInkLevels(const Field& field, OVS_INK_INFO* out) {
    out->levelCount = field.length < kMaxLevels ? field.length : kMaxLevels;
    for (int i = 0; i < out->levelCount; ++i) {
        unsigned char value = field.data[i];
        int code;
        // The letters are tested before the range because their codes, such as 105 for 'i' and 110
        // for 'n', are above 100 and would otherwise end as -2.
        if (value == 'i') {
            code = -4;
        } else if (value == 'n') {
            code = -1;
        } else if (value == 'r' || value == 'w' || value > 100) {
            code = -2;
        } else {
            code = cmnRoundInkLevel(value);
        }
        out->levelCodes[i] = code;
        // A level above zero leaves the state alone, normally at the 0 from the initial clearing,
        // which a general warning can still raise to 1.
        if (code < 0) {
            out->levelStates[i] = code;
        } else if (code == 0) {
            out->levelStates[i] = 2;
        }
    }
}

void ReadInkHolder(const Field& field, OVS_INK_INFO* out) {
    // Replaces the -1 set before the walk, so a holder field with an unexpected shape reads as 0
    // and only an absent one as -1.
    out->holderState = 0;
    out->holderFlag = 0;
    out->holderValue = 0;
    // The length is tested first, since the bytes up to data[4] exist only in a five-byte field.
    if (field.length != 5 || field.data[4] != 0) {
        return;
    }
    out->holderState = field.data[0] == 0 ? 1 : field.data[0] == 1 ? 2 : 0;
    out->holderFlag = field.data[2] == 1 ? 1 : 0;
    out->holderValue = field.data[3] <= 100 ? field.data[3] : 0;
}

void ReadInkTypes(const Field& field, OVS_INK_INFO* out) {
    // Only a leading byte of 1 is understood. Any other leaves inkTypeCount as it was, -1 if no
    // such field came before.
    if (field.length < 1 || field.data[0] != 1) {
        return;
    }
    // Entries are nine bytes long, of which the first four are used: 19 data bytes hold (19 - 1) /
    // 9 = 2 entries.
    int entries = (field.length - 1) / 9;
    out->inkTypeCount = entries < kMaxSlots ? entries : kMaxSlots;
    for (int i = 0; i < out->inkTypeCount; ++i) {
        const unsigned char* entry = field.data + 1 + static_cast<size_t>(i) * 9;
        out->inkTypes[i] = cmnInkTypeCode(entry[0], entry[1]);
        out->inkTypeThirdBytes[i] = entry[2];
        out->inkTypeFourthBytes[i] = entry[3];
    }
}

void ReadInkWarnings(const Field& field, InkMarks* marks) {
    for (int i = 0; i < field.length; ++i) {
        unsigned char value = field.data[i];
        int position = -1;
        // The three ranges share one set of positions, so 0x13, 0x54 and 0x74 all mark position 3.
        if (value >= 0x10 && value <= 0x1A) {
            position = value - 0x10;
        } else if (value >= 0x51 && value <= 0x5A) {
            position = value - 0x51;
        } else if (value >= 0x71 && value <= 0x7A) {
            position = value - 0x71;
        } else if (value == 0x20 || value == 0x22 || value == 0x24) {
            marks->general = true;
        }
        if (position >= 0) {
            marks->marks[position] = 1;
        }
    }
}

// Slots of one position group share the group's mark.
void ApplyInkMarks(OVS_INK_INFO* out, const InkMarks& marks) {
    int group = 0;
    for (int i = 0; i < out->slotCount; ++i) {
        // Only neighbours are compared: positions 1, 1, 2 form groups 0, 0, 1, while 1, 2, 1 form
        // three groups. The mark is looked up by the group's number, not by the position value.
        if (i > 0 && marks.positions[i] != marks.positions[i - 1]) {
            ++group;
        }
        if (out->slotStates[i] == 0) {
            out->slotStates[i] = marks.marks[group];
        }
    }
    // A general warning touches only levels without a state; slots are left out.
    if (marks.general) {
        for (int i = 0; i < out->levelCount; ++i) {
            if (out->levelStates[i] == 0) {
                out->levelStates[i] = 1;
            }
        }
    }
}

// Returns the first match or -1. The loop condition keeps every comparison within the length, so a
// reply shorter than the pattern simply finds nothing.
int FindInReply(const unsigned char* reply, int length, const char* pattern) {
    int size = static_cast<int>(std::strlen(pattern));
    for (int at = 0; at + size <= length; ++at) {
        if (std::memcmp(reply + at, pattern, static_cast<size_t>(size)) == 0) {
            return at;
        }
    }
    return -1;
}

}  // namespace

// Without "ST2" the call fails before touching out. A header with no usable fields is still a
// success and leaves state 16 and no error.
int cmnParseStatusReply(const unsigned char* reply, int length, int modelId, OVS_STATUS* out) {
    FieldWalker walker(reply, length);
    if (!walker.Found()) {
        return OVS_RC_COMM_ERROR;
    }
    std::memset(out, 0, sizeof(*out));
    out->state = 16;
    bool subCodes = false;
    int detailA = -1;
    int detailB = -1;
    int inkError = 0;
    Field field;
    while (walker.Next(&field)) {
        if (field.length == 0) {
            continue;
        }
        unsigned char first = field.data[0];
        switch (field.code) {
            case 0x01:
                out->state = StateFromByte(first, &out->error);
                break;
            case 0x02: {
                // 85 only switches to sub-codes: an error the state set stays.
                int mapped = cmnStatusErrorMap(first, modelId, &subCodes);
                // Storing the mapped 0 would wipe out the error that an unknown state byte may
                // have set.
                if (first != 85) {
                    out->error = mapped;
                }
                break;
            }
            case 0x04:
                out->warnings = WarningBits(field);
                break;
            case 0x0F:
                inkError = InkErrorOfSlots(field, inkError);
                break;
            case 0x13:
                out->cancel = first == 0x81 ? -300 : -301;
                break;
            case 0x18:
                if (first == 2 || first == 3) {
                    // Codes 0x18 and 0x1C write the same member, so the later field in the reply
                    // wins. Other values keep the earlier result.
                    out->paper = first == 2 ? -403 : -402;
                }
                break;
            case 0x1C:
                if (first == 0 || first == 1) {
                    out->paper = first == 0 ? -401 : -400;
                }
                break;
            case 0x35:
                // Kept for after the walk, as the error it refines may come in a later field.
                detailA = first;
                break;
            case 0x3B:
                detailB = first;
                break;
            default:
                break;
        }
    }
    out->error = RefineError(out->error, subCodes, detailA, detailB, inkError, modelId);
    // Runs after the refinement so that a cancel overrides whatever state and error the fields
    // produced.
    if (out->cancel == -300) {
        out->state = 8;
        out->error = 0;
    }
    return 0;
}

int cmnGetStatusSerial(const unsigned char* reply, int length, char* out, int size) {
    // Clearing first leaves an empty string on every failure and also supplies the terminator for
    // the copy below.
    if (size > 0) {
        std::memset(out, 0, static_cast<size_t>(size));
    }
    FieldWalker walker(reply, length);
    if (!walker.Found()) {
        return OVS_RC_COMM_ERROR;
    }
    Field field;
    while (walker.Next(&field)) {
        if ((field.code != 0x1F && field.code != 0x40) || field.length == 0) {
            continue;
        }
        // Equality is refused too, to leave room for the terminator: ten characters need a size of
        // at least 11. A field that is too long ends the search, even if another one follows.
        if (field.length >= size) {
            return OVS_RC_GENERAL_ERROR;
        }
        std::memcpy(out, field.data, static_cast<size_t>(field.length));
        return 0;
    }
    return OVS_RC_GENERAL_ERROR;
}

// On success serial receives exactly ten bytes without a terminator, or nothing at all for type 7.
// The caller must prepare the buffer for both outcomes.
int cmnParseCdReply(const unsigned char* reply, int length, char* serial) {
    if (reply == nullptr || length <= 13 || reply[length - 2] != ';' || reply[length - 1] != '\f') {
        return OVS_RC_COMM_ERROR;
    }
    int at = FindInReply(reply, length, "cd:");
    // The length word at offsets 5 and 6 must be there to be read.
    if (at < 0 || length - at < 7) {
        return OVS_RC_COMM_ERROR;
    }
    const unsigned char* cd = reply + at;
    int available = length - at;
    // "NA" fits in the seven bytes checked above, but "BUSY" reaches offset 8 and so needs its own
    // length test.
    if (std::memcmp(cd + 5, "NA", 2) == 0 ||
        (available >= 9 && std::memcmp(cd + 5, "BUSY", 4) == 0)) {
        return OVS_RC_COMM_ERROR;
    }
    int declared = cd[5] | cd[6] << 8;
    int type = 7;
    // The type byte sits between '/' and the closing ';' and form feed. It is read only if more
    // than two bytes follow the declared data: with 60 declared, at least 70 must be available.
    // Without it, type stays 7.
    if (available - 7 > declared + 2 && reply[length - 4] == '/') {
        type = reply[length - 3];
    }
    if (type == 7) {
        return 0;
    }
    int offset = type == 8 || type == 16 ? 38 : 53;
    // Both limits make the declared data cover the ten serial bytes: 38 + 10 = 48 = 7 + 41, and 53
    // + 10 = 63 = 7 + 56. The second test below checks the same range against the bytes received.
    bool longEnough = type == 8 || type == 16 ? declared > 40 : declared >= 56;
    if (!longEnough || available < offset + 10) {
        return OVS_RC_COMM_ERROR;
    }
    std::memcpy(serial, cd + offset, 10);
    return 0;
}

int cmnParseInkInfo(const unsigned char* reply, int length, OVS_INK_INFO* out) {
    // Cleared before the search, so out holds zeros even when the call fails.
    std::memset(out, 0, sizeof(*out));
    FieldWalker walker(reply, length);
    if (!walker.Found()) {
        return OVS_RC_COMM_ERROR;
    }
    // -1 tells an absent field from one that reported zero entries. levelCount has no such marker
    // and stays 0.
    out->slotCount = -1;
    out->inkTypeCount = -1;
    out->holderState = -1;
    InkMarks marks = {};
    Field field;
    while (walker.Next(&field)) {
        if (field.length == 0) {
            continue;
        }
        switch (field.code) {
            case 0x0F:
                ReadInkSlots(field, out, &marks);
                break;
            case 0x0D:
                ReadInkLevels(field, out);
                break;
            case 0x22:
                ReadInkHolder(field, out);
                break;
            case 0x3F:
                ReadInkTypes(field, out);
                break;
            case 0x04:
                ReadInkWarnings(field, &marks);
                break;
            default:
                break;
        }
    }
    // Must follow the walk: it needs the slots, the levels and the warnings, whatever order they
    // arrived in.
    ApplyInkMarks(out, marks);
    return 0;
}
