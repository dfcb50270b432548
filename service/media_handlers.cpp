// Handlers of the media operations, the firmware version, the service-data
// file, the status sheets and the pass-through of a printer command.
#include <picojson.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/json_numbers.h"
#include "control/printer_control.h"
#include "control/printer_control_factory.h"
#include "control/pseudo_printer.h"
#include "formats/int64_truncation.h"
#include "foundation/logger.h"
#include "foundation/ov_ptr.h"
#include "foundation/printer_process_define.h"
#include "service/printer_process.h"

using OVLumo::PrinterControl;

namespace {

using Control = ovstd::ov_ptr<PrinterControl>;

const std::string KEY_NO = "No";
const std::string KEY_UPDATED_COUNT = "updatedCount";
const std::string KEY_VERSION = "version";
const std::string KEY_EXPECTED_VALUE = "ExpectedValue";
const std::string KEY_ACTUAL_VALUE = "ActualValue";
const std::string KEY_FIRM = "firm";
const int ALL_SHEETS = -1;

// The handlers that answer with what the operation filled hold the object
// themselves; it is gone before they answer.
Control CreateControl(const orvik::String& key) {
    return Control(PrinterControlFactory::Create(key, false, false));
}

// A member truncated to an int; raises for a missing member, another type or
// a value outside int.
int RequireInt(const picojson::object& object, const std::string& key) {
    int value = 0;
    // The fraction is dropped, so 3.9 gives 3, while 3000000000 does not fit an int and raises.
    if (!OVLumo::TruncateToInt(OVLumo::RequireJsonNumber(object, key), value)) {
        throw std::out_of_range(key + " lies outside int");
    }
    return value;
}

// A member truncated to 64 bits, then its low 32 bits; raises as RequireInt
// does, and beyond the 64-bit range.
int RequireLow32(const picojson::object& object, const std::string& key) {
    long long value = 0;
    if (!TruncateToInt64(OVLumo::RequireJsonNumber(object, key), value)) {
        throw std::out_of_range(key + " lies outside 64 bits");
    }
    // The casts go through unsigned types so that the high half is cut off by modular arithmetic:
    // 4294967301 becomes 5, 4294967295 becomes -1, and -1 stays -1.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// A media number: the field's int, its low 8 bits.
int MediaNumber(const orvik::String& field) {
    // Numbers outside 0 to 255 wrap and are not refused: 257 gives 1, 256 gives 0 and -1 gives
    // 255. A field without a number still raises in ToInt.
    return static_cast<unsigned char>(field.ToInt());
}

// After a record was read or written: the printer's cache learns its update
// counter, so the next monitoring pass does not announce it again, and the
// answer loses the codec's bookkeeping.
void KeepMediaCounter(PrinterControl& control, picojson::object& result) {
    // Both members are read before anything changes, so a record lacking either one raises with
    // the cache and the result untouched. They must also be read before the erase below removes
    // the counter. The media number stays in the answer.
    const int count = RequireInt(result, KEY_UPDATED_COUNT);
    const int number = RequireInt(result, KEY_NO);
    control.GetPrinterControlInfo()->SetMediaUpdatedCount(number, count);
    result.erase(KEY_VERSION);
    result.erase(KEY_UPDATED_COUNT);
}

}  // namespace

long PrinterProcess::GetCurrentBankNo(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    int bank = 0;
    long code = 0;
    {
        // The inner block ends the control object's life before the answer is queued, so a client
        // that reacts to the answer at once does not meet a printer still held by this request.
        // The other handlers that hold their own control object use the same block.
        const Control control = CreateControl(fields[2]);
        code = control->GetCurrentBankNo(bank);
    }
    picojson::object result;
    // After a failed read the result stays an empty object but is still passed on, so the answer
    // goes through the overload that takes an object. GetMedia instead leaves the result out.
    if (code == 0) {
        result[PrinterProcessDefine::KEY_BANK_NO] = picojson::value(static_cast<double>(bank));
    }
    return AnswerPrinter(fields, code, result, __func__, __LINE__);
}

long PrinterProcess::SetCurrentBankNo(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // Converted before the control object exists, so a field without a number raises before the
    // printer is involved.
    const int bank = fields[3].ToInt();
    long code = 0;
    {
        const Control control = CreateControl(fields[2]);
        code = control->SetCurrentBankNo(bank);
    }
    // The session reads the new bank only once the printer is free again.
    if (code == 0) {
        // Must stay outside the block above, after the control object is gone, and runs only when
        // the bank was really changed.
        PseudoPrinter::NotifyStatus(fields[2]);
    }
    return AnswerPrinter(fields, code, __func__, __LINE__);
}

long PrinterProcess::SetMedia(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // Parsing comes before CreateControl, so an argument that is not one whole object never
    // reaches the printer.
    const picojson::object media = ParseJsonObject(fields[3]);
    picojson::object result;
    long code = 0;
    {
        const Control control = CreateControl(fields[2]);
        code = control->SetMedia(media, result);
        if (code == 0) {
            // Called inside the block because it needs the live control object to reach the
            // printer's cache. If it raises, no answer has been queued yet, so the request is
            // still answered only once. After a failed write it is skipped, and whatever SetMedia
            // put in the result is answered unchanged.
            KeepMediaCounter(*control, result);
        }
    }
    return AnswerPrinter(fields, code, result, __func__, __LINE__);
}

long PrinterProcess::GetMedia(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    picojson::object result;
    long code = 0;
    {
        const Control control = CreateControl(fields[2]);
        code = control->GetMedia(MediaNumber(fields[3]), result, nullptr, true);
        if (code == 0) {
            KeepMediaCounter(*control, result);
        }
    }
    // A failed read answers with the code alone, so a partly filled record is not sent to the
    // client.
    if (code != 0) {
        return AnswerPrinter(fields, code, __func__, __LINE__);
    }
    return AnswerPrinter(fields, code, result, __func__, __LINE__);
}

long PrinterProcess::InitMedia(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // The media number is converted inside the callback, after the control object was created but
    // before InitMedia is called, so a bad number raises without starting the operation.
    return RunOnPrinter(
        fields, [&](PrinterControl& control) { return control.InitMedia(MediaNumber(fields[3])); },
        __func__, __LINE__);
}

long PrinterProcess::SetPaperFeedCorrection(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // Only the shape of the argument is checked here. Its members are read in the callback, where
    // a missing or non-numeric one raises before SetPaperFeedCorrection is called.
    const picojson::object correction = ParseJsonObject(fields[3]);
    return RunOnPrinter(
        fields,
        [&](PrinterControl& control) {
            const int actual = RequireLow32(correction, KEY_ACTUAL_VALUE);
            const int expected = RequireLow32(correction, KEY_EXPECTED_VALUE);
            // The two values keep their low 32 bits, but the media number must first fit an int
            // and then keeps its low 8 bits: 258 becomes 2, while 4294967298 raises.
            const int number = static_cast<unsigned char>(RequireInt(correction, KEY_NO));
            // The call takes expected before actual, the reverse of the order in which they are
            // read above. Both are ints, so the compiler would not notice a swap.
            return control.SetPaperFeedCorrection(number, expected, actual);
        },
        __func__, __LINE__);
}

long PrinterProcess::GetAllDefaultMediaSettings(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    picojson::array media;
    long code = 0;
    {
        const Control control = CreateControl(fields[2]);
        code = control->GetAllDefaultMediaSettings(media);
    }
    // As in GetMedia, a failure drops whatever entries were collected and answers the code alone.
    if (code != 0) {
        return AnswerPrinter(fields, code, __func__, __LINE__);
    }
    return AnswerPrinter(fields, code, media, __func__, __LINE__);
}

long PrinterProcess::ResetMediaAmountUsed(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    return RunOnPrinter(
        fields, [](PrinterControl& control) { return control.ResetMediaAmountUsed(); }, __func__,
        __LINE__);
}

long PrinterProcess::GetFirmVersion(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    orvik::String firmware;
    long code = 0;
    {
        const Control control = CreateControl(fields[2]);
        code = control->GetFirmVersion(firmware);
    }
    picojson::object result;
    // The member is added only after a successful read. On failure the answer carries an empty
    // object, so a client cannot mistake an empty text for a version.
    if (code == 0) {
        result[KEY_FIRM] = picojson::value(firmware.ToUtf8());
    }
    return AnswerPrinter(fields, code, result, __func__, __LINE__);
}

long PrinterProcess::GetServiceDataFile(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    return RunOnPrinter(
        fields, [&](PrinterControl& control) { return control.GetServiceDataFile(fields[3]); },
        __func__, __LINE__);
}

// Answers without creating a control object, so the printer is not involved. There is no count
// check here, and AnswerPrinter reads fields 0 to 2, so a caller must pass at least three fields.
long PrinterProcess::RefuseFileName(const Fields& fields) {
    ORVIK_LOG("error: a file name with a zero byte or bytes that are not UTF-8 refused");
    return AnswerPrinter(fields, RESULT_UNKNOWN_ERROR, __func__, __LINE__);
}

long PrinterProcess::GetStatusSheetInfo(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // The sheet field is optional: with three fields ALL_SHEETS is passed. A client that sends -1
    // gets the same call, and a field that is present but holds no number raises.
    const int sheet = fields.size() >= 4 ? fields[3].ToInt() : ALL_SHEETS;
    picojson::array sheets;
    long code = 0;
    {
        const Control control = CreateControl(fields[2]);
        code = control->GetStatusSheetInfo(sheets, sheet);
    }
    if (code != 0) {
        return AnswerPrinter(fields, code, __func__, __LINE__);
    }
    return AnswerPrinter(fields, code, sheets, __func__, __LINE__);
}

long PrinterProcess::SendAnyCommand(const Fields& fields) {
    if (fields.size() < 5) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // The sixth field is optional. When it is missing or 0 the flag is false, and any other number
    // sets it. It is converted before the control object is created, whereas the mode in field 4
    // is converted after.
    const bool setWaitReply = fields.size() >= 6 && fields[5].ToInt() != 0;
    picojson::object result;
    long code = 0;
    {
        const Control control = CreateControl(fields[2]);
        const int mode = fields[4].ToInt();
        code = PrinterControl::SendAnyCommand(*control, fields[3], mode, setWaitReply, result);
    }
    // The result is sent whatever the code is, so anything filled in before a failure still
    // reaches the client.
    return AnswerPrinter(fields, code, result, __func__, __LINE__);
}
