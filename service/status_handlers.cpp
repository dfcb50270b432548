// Handlers that read a printer's state: its error list and the probe of
// SearchPrinter.
#include <vector>

#include "control/printer_control.h"
#include "control/printer_control_factory.h"
#include "foundation/ov_ptr.h"
#include "foundation/printer_process_define.h"
#include "service/printer_probe.h"
#include "service/printer_process.h"

using ControlPtr = ovstd::ov_ptr<OVLumo::PrinterControl>;

long PrinterProcess::GetAllError(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    // Both are declared outside the block because the control object is released at its end,
    // before the answer is made.
    picojson::array result;
    long code = 0;
    {
        const ControlPtr control(PrinterControlFactory::Create(fields[2], false, false));
        std::vector<int> errors;
        code = control->GetAllError(errors);
        // A failed read leaves the array empty but still part of the answer, so code 28 goes out
        // with an empty "result".
        if (code == 0) {
            for (const int error : errors) {
                result.emplace_back(static_cast<double>(error));
            }
        }
    }
    return AnswerPrinter(fields, code, result, __func__, __LINE__);
}

long PrinterProcess::SearchPrinter(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    picojson::object result;
    long code = 0;
    {
        // the cache is cleared so that model, serial number and address are
        // read afresh
        const ControlPtr control(PrinterControlFactory::Create(fields[2], false, true));
        bool readable = false;
        // An unreadable status ends the probe with an answer that has no "result", even where code
        // is 0; the control object is still held while that answer is made.
        code = ReadProbeStatus(*control, result, readable);
        if (!readable) {
            return AnswerPrinter(fields, code, __func__, __LINE__);
        }
        AddProbeFirmware(*control, result);
        orvik::String model;
        // This overwrites the status code, so from here the model read decides the returned code;
        // when it fails, the members gathered so far are still answered.
        code = control->GetModelName(model);
        if (code == 0) {
            result[PrinterProcessDefine::KEY_MODEL] = picojson::value(model.ToUtf8());
        }
        orvik::String address;
        // A printer without an address is no error: "ip" is left out and code stays as it was.
        if (control->GetIPAddress(address)) {
            result[PrinterProcessDefine::KEY_IP] = picojson::value(address.ToUtf8());
        }
    }
    return AnswerPrinter(fields, code, result, __func__, __LINE__);
}
