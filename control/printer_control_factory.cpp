// The factory of control objects: family by model name, deferred or opening
// construction, and the model database entry attached on every call.
#include "control/printer_control_factory.h"

#include <mutex>
#include <string>

#include "control/printer_control_kelvane.h"
#include "control/printer_control_sign.h"
#include "control/printer_control_tavrin.h"
#include "control/unknown_printer_control.h"
#include "formats/model_dependent_info.h"
#include "foundation/ov_ptr.h"

namespace {

using OVLumo::PrinterControl;

template <class Family>
PrinterControl* Construct(const orvik::String& key, bool deferOpen) {
    if (deferOpen) {
        return new Family(key, PrinterControl::defer_open);
    }
    return new Family(key);
}

struct Family {
    const char* modelName;
    PrinterControl* (*construct)(const orvik::String& key, bool deferOpen);
};

// Compared in this order; the first whole, case-sensitive match wins.
const Family kFamilies[] = {
    {PrinterControlOstrelAD::ModelName, Construct<PrinterControlOstrelAD>},
    {PrinterControlPravoAD::ModelName, Construct<PrinterControlPravoAD>},
    {PrinterControlZindarAD::ModelName, Construct<PrinterControlZindarAD>},
    {PrinterControlTavrin::ModelName, Construct<PrinterControlTavrin>},
    {PrinterControlKelvane::ModelName, Construct<PrinterControlKelvane>},
};

PrinterControlFactory::CreateHook& Hook() {
    static PrinterControlFactory::CreateHook hook;
    return hook;
}

// The cached model name, read from the printer's record while the cache has
// none. Holds the printer's mutex so that no control object of the printer
// reads the cache meanwhile; released before the constructor takes it.
orvik::String CachedModelName(PrinterControl::PrinterControlInfo& info, const orvik::String& key,
                              bool resetInfo) {
    std::lock_guard<std::mutex> guard(info.GetMutex());
    if (resetInfo) {
        info.Reset();
    }
    orvik::String model = info.GetModelName();
    if (model.empty()) {
        OVLumo::IPrinterLibrary library(key);
        library.Open();
        library.GetModelName(model);
        library.Close();
        info.SetModelName(model);
    }
    return model;
}

PrinterControl* ConstructFor(const orvik::String& model, const orvik::String& key, bool deferOpen) {
    const std::string text = model.ToUtf8();
    for (const Family& family : kFamilies) {
        if (text == family.modelName) {
            return family.construct(key, deferOpen);
        }
    }
    return new OVLumo::UnknownPrinterControl(key);
}

}  // namespace

PrinterControl* PrinterControlFactory::Create(const orvik::String& key, bool deferOpen,
                                              bool resetInfo) {
    if (Hook()) {
        return Hook()(key, deferOpen, resetInfo);
    }
    PrinterControl::PrinterControlInfo* info = PrinterControl::GetInfo(key);
    const orvik::String model = CachedModelName(*info, key, resetInfo);
    // Owned here until returned: a lookup that raises must not leave the
    // object, and with it the printer's mutex, behind.
    ovstd::ov_ptr<PrinterControl> control(ConstructFor(model, key, deferOpen));
    info->SetModelDependentInfo(CModelDependentInfo::Get(model.ToUtf8()));
    return control.owner().release();
}

void PrinterControlFactory::SetCreateHook(CreateHook hook) {
    Hook() = std::move(hook);
}

int QueryPrinterIPAddress(const orvik::String& key, orvik::String& out) {
    ovstd::ov_ptr<PrinterControl> control(PrinterControlFactory::Create(key, false, false));
    if (!control->GetIPAddress(out)) {
        out.clear();
        return -1;
    }
    return 0;
}

int QueryPrinterIPAddress(const char* key, orvik::String& out) {
    return QueryPrinterIPAddress(orvik::String(key), out);
}
