// Handlers of the maintenance operations and of the Test and Flush utilities:
// one control object each, one operation, an answer with its code.
#include "control/printer_control.h"
#include "foundation/printer_process_define.h"
#include "service/printer_process.h"

using OVLumo::PrinterControl;

// The count check guards the read of fields[3]. That read happens inside the callback, after
// RunOnPrinter has created the control object, so text without a number raises there: the object
// is destroyed on the way out and this handler gives no answer.
long PrinterProcess::NozzleCheck(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    return RunOnPrinter(
        fields, [&](PrinterControl& control) { return control.NozzleCheck(fields[3].ToInt()); },
        __func__, __LINE__);
}

long PrinterProcess::HeadCleaning(const Fields& fields) {
    if (fields.size() < 5) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    return RunOnPrinter(
        fields,
        [&](PrinterControl& control) {
            // The request carries the target in field 3 and the type in field 4. The type is
            // converted first, so when both are bad it is the type's exception that leaves.
            const int type = fields[4].ToInt();
            const int target = fields[3].ToInt();
            return control.HeadCleaning(target, type);
        },
        __func__, __LINE__);
}

long PrinterProcess::MultipleHeadCleaning(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // Parsed before RunOnPrinter creates a control object, so an argument that is not an object
    // raises without touching the printer. The callback may hold the settings by reference because
    // RunOnPrinter runs it before returning.
    const picojson::object settings = ParseJsonObject(fields[3]);
    return RunOnPrinter(
        fields, [&](PrinterControl& control) { return control.MultipleHeadCleaning(settings); },
        __func__, __LINE__);
}

long PrinterProcess::CirculateInkCartridge(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    return RunOnPrinter(
        fields, [](PrinterControl& control) { return control.CirculateInkCartridge(); }, __func__,
        __LINE__);
}

long PrinterProcess::PreheatHeater(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    return RunOnPrinter(
        fields, [](PrinterControl& control) { return control.PreheatHeater(); }, __func__,
        __LINE__);
}

long PrinterProcess::SetBuzzer(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // Only the exact text of BUZZER_ON switches the buzzer on. Any other value, an empty field
    // included, switches it off and is not refused.
    const bool on = fields[3].ToUtf8() == PrinterProcessDefine::BUZZER_ON;
    return RunOnPrinter(
        fields, [on](PrinterControl& control) { return control.SetBuzzer(on); }, __func__,
        __LINE__);
}

long PrinterProcess::Test(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    if (fields.size() >= 4) {
        // converted only so that a field without a number is refused
        static_cast<void>(fields[3].ToInt());
    }
    // The operation itself does nothing: creating the control object inside RunOnPrinter is the
    // whole test, and code 0 is answered whenever that does not raise.
    return RunOnPrinter(
        fields, [](PrinterControl&) { return 0L; }, __func__, __LINE__);
}

long PrinterProcess::Flush(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // The result becomes the answer's code: true leaves as 1, which LogPrinterError also logs as
    // an error, and false leaves as 0.
    return RunOnPrinter(
        fields, [](PrinterControl& control) { return control.Flush() ? 1L : 0L; }, __func__,
        __LINE__);
}
