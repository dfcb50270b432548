// The control object's life: the per-printer cache and its registry, the
// printer's mutex, opening and closing, and the attribute bits.
#include "control/printer_control.h"

#include <new>

#include "control/result_code.h"
#include "formats/model_dependent_info.h"
#include "foundation/logger.h"

namespace OVLumo {

// Runs a control object's life around one shared cache entry per printer key. Construction finds
// or makes the entry, locks its mutex, opens the library unless deferred, and computes the
// attribute bits; destruction undoes this with the mutex last. Two locks split the work:
// s_locksLock guards the registry just for the lookup, while the entry's own mutex guards its
// content for as long as the object lives.
const PrinterControl::DeferOpen PrinterControl::defer_open{};
std::map<orvik::String, ovstd::ov_ptr<PrinterControl::PrinterControlInfo>>
    PrinterControl::s_printerInfos;
std::map<orvik::String, PrinterControl::Status2JsonFunc> PrinterControl::s_status2JsonFunc;
std::mutex PrinterControl::s_locksLock;

bool PrinterControl::PrinterControlInfo::IsThreeLayersMediaPrint() const {
    return modelInfo != nullptr && modelInfo->IsAvailable3LayersMedia(regionId.ToUtf8());
}

PrinterControl::PrinterControlInfo* PrinterControl::GetInfo(const orvik::String& key) {
    try {
        std::lock_guard<std::mutex> guard(s_locksLock);
        // An existing entry is left as it is. Map nodes do not move, so the returned pointer and
        // the name reference stay valid as other printers are added.
        const auto entry = s_printerInfos.try_emplace(key).first;
        // Null means a new key, or one whose allocation failed in an earlier call; both are filled
        // now.
        if (entry->second.get() == nullptr) {
            entry->second.reset(new PrinterControlInfo(entry->first));
        }
        return entry->second.get();
    } catch (const std::bad_alloc& error) {
        ORVIK_LOG(FormatString("memory error: %s", error.what()));
        throw RESULT_OUT_OF_MEMORY;
    } catch (...) {
        ORVIK_LOG("unknown error occurred.");
        throw RESULT_UNEXPECTED_EXCEPTION;
    }
}

// Members initialise in declaration order, so info is set before lock uses its mutex. If GetInfo
// raises, no mutex has been taken yet.
PrinterControl::PrinterControl(const orvik::String& key)
    : open(false), library(key), info(GetInfo(key)), lock(info->GetMutex()), attributes(0) {
    Construct(true);
}

PrinterControl::PrinterControl(const orvik::String& key, const DeferOpen&)
    : open(false), library(key), info(GetInfo(key)), lock(info->GetMutex()), attributes(0) {
    Construct(false);
}

void PrinterControl::Construct(bool openNow) {
    try {
        if (openNow) {
            open = library.Open() != 0;
        }
        // During construction virtual calls stop at this class, so a family's overrides of the
        // address or serial number lookups take no part in this first computation.
        PrinterControl::UpdateAttributes();
    } catch (...) {
        // Nothing of this printer may stay held by an object that never was.
        library.Close();
        lockChecker.reset();
        lock.unlock();
        throw;
    }
}

PrinterControl::~PrinterControl() {
    // Channels close while the mutex still keeps the next object out, whether
    // or not the open succeeded.
    open = false;
    library.Close();
    lockChecker.reset();
    // Left to member destruction, lock would go before library, because members die in reverse
    // order of declaration.
    lock.unlock();
}

bool PrinterControl::Open() {
    if (!open) {
        open = library.Open() != 0;
    }
    return open;
}

void PrinterControl::ResetInfo() {
    info->Reset();
}

void PrinterControl::ReleaseLibrary() {
    IPrinterLibrary::ReleaseLibrary();
}

long PrinterControl::Test() {
    return RESULT_SUCCESS;
}

bool PrinterControl::IsPortInUse() {
    return library.IsInUse();
}

long PrinterControl::GetNotOpenError() {
    return IsPortInUse() ? RESULT_PORT_IN_USE : RESULT_NOT_OPEN;
}

bool PrinterControl::Flush() {
    return library.IsValid();
}

int PrinterControl::GetWaitReplyFlag() {
    // The empty version makes the check read the firmware itself when it needs one.
    return IsSupportedFirmware(orvik::String()) ? 1 : 0;
}

int PrinterControl::UpdateAttributes() {
    SetAttribute(ATTRIBUTE_LINUX);
    ClearAttribute(ATTRIBUTE_MAC | ATTRIBUTE_WINDOWS);
    if (info->HasDefaultMedia()) {
        SetAttribute(ATTRIBUTE_HAS_DEFAULT_MEDIA);
    } else {
        ClearAttribute(ATTRIBUTE_HAS_DEFAULT_MEDIA);
    }
    if (info->IsAdvancedMediaSettings()) {
        SetAttribute(ATTRIBUTE_ADVANCED_MEDIA_SETTINGS);
    } else {
        ClearAttribute(ATTRIBUTE_ADVANCED_MEDIA_SETTINGS);
    }

    orvik::String address;
    // The address may come from the cache when the library has none, so a printer once reached by
    // network keeps these bits until its cache is reset. With no media flags the result is 0x100 +
    // 0x001 + 0x010 = 0x111.
    if (UpdateIPAddress(address) && !address.empty()) {
        SetAttribute(ATTRIBUTE_TCPIP);
        ClearAttribute(ATTRIBUTE_USB);
        ClearAttribute(ATTRIBUTE_SUPPRESS_COMMUNICATION);
        SetAttribute(ATTRIBUTE_MONITORING);
        return attributes;
    }

    // Monitoring starts cleared and returns only if the lock below is held: 0x122 without it,
    // 0x132 with it, media flags aside.
    SetAttribute(ATTRIBUTE_USB | ATTRIBUTE_SUPPRESS_COMMUNICATION);
    ClearAttribute(ATTRIBUTE_TCPIP | ATTRIBUTE_MONITORING);
    if (lockChecker.get() == nullptr) {
        // An unknown serial number would name every printer's lock; a later
        // call makes the checker once the number is known.
        const std::string serialNumber = GetSerialNumber().ToUtf8();
        if (serialNumber.empty()) {
            return attributes;
        }
        try {
            lockChecker.reset(new PrinterLockChecker(serialNumber));
        } catch (...) {
            // A checker that cannot be made is not an error: monitoring stays off and the next
            // call tries again.
            return attributes;
        }
    }
    if (lockChecker->IsLocked()) {
        SetAttribute(ATTRIBUTE_MONITORING);
    }
    return attributes;
}

}  // namespace OVLumo
