// Handlers of the monitoring sessions: they reach a printer only through its
// session, never holding a control object while they call into it.
#include "control/printer_control.h"
#include "control/printer_control_factory.h"
#include "control/pseudo_printer.h"
#include "foundation/ov_ptr.h"
#include "service/printer_process.h"

namespace {

// The two session handlers that overtake queued requests log a short
// request differently.
const char* const kSessionFieldError = "error :#0x%02X";

}  // namespace

long PrinterProcess::GetPrinterStatus(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    const long code = PseudoPrinter::NotifyStatus(fields[2]);
    return AnswerPrinter(fields, code, __func__, __LINE__);
}

long PrinterProcess::StartPrinter(const Fields& fields) {
    if (fields.size() < 4) {
        return AnswerTooFewFields(fields, __func__, __LINE__, kSessionFieldError);
    }
    const long code = PseudoPrinter::Start(fields[2], fields[3]);
    return AnswerPrinter(fields, code, __func__, __LINE__);
}

long PrinterProcess::EndPrinter(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__, kSessionFieldError);
    }
    const long code = PseudoPrinter::End(fields[2]);
    {
        const ovstd::ov_ptr<OVLumo::PrinterControl> control(
            PrinterControlFactory::Create(fields[2], false, false));
        control->ResetInfo();
    }
    return AnswerPrinter(fields, code, __func__, __LINE__);
}

long PrinterProcess::Update(const Fields& fields) {
    if (fields.size() < 3) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    const long code = PseudoPrinter::Update(fields[2], true);
    return AnswerPrinter(fields, code, __func__, __LINE__);
}
