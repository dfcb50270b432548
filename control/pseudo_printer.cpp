/*
 * Keeps one monitoring session per printer key in a shared registry; the static calls look up the
 * key and hand the work to its session. Starting a session runs a thread, and later calls wake it,
 * resend the last status or copy that status out. Locks are taken in a fixed order: the registry
 * lock, the session's startStopLock, then stateLock, which guards the last status and the pending
 * request. A session's thread must be joined before the session is destroyed.
 */
#include "control/pseudo_printer.h"

#include <new>
#include <system_error>

#include "control/printer_control.h"
#include "control/printer_control_factory.h"
#include "control/result_code.h"
#include "formats/status_reply.h"
#include "formats/status_reply_light.h"
#include "foundation/console.h"
#include "foundation/logger.h"
#include "foundation/printer_process_define.h"

const int PseudoPrinter::MONITORING_INTERVAL = 10;
// Owns the sessions. If making one runs out of memory after its key went in, a null entry stays
// behind, so readers test the pointer.
std::map<orvik::String, ovstd::ov_ptr<PseudoPrinter>> PseudoPrinter::s_printers;
std::mutex PseudoPrinter::s_printersLock;

namespace {

using ControlPtr = ovstd::ov_ptr<OVLumo::PrinterControl>;

void RaiseUpdateStatus(const orvik::String& key, const picojson::object& status) {
    orvik::Console::Event(PrinterProcessDefine::UPDATE_STATUS_EVENT, key, status);
}

}  // namespace

PseudoPrinter::PseudoPrinter(const orvik::String& key)
    : running(false), name(key), bankNo(0), updatePending(false), refreshMedia(true) {}

PseudoPrinter::~PseudoPrinter() {
    // Destroying a std::thread that is still joinable ends the process, and the thread works on
    // this object, so it is joined first. After End there is nothing left to stop.
    StopMonitoring();
}

// The lookup puts in a null entry for an unknown key, which is filled when create is set and
// erased again otherwise. The registry keeps ownership, so the pointer holds only until Remove or
// EndAll takes the session out.
PseudoPrinter* PseudoPrinter::Get(const orvik::String& key, bool create) {
    std::lock_guard<std::mutex> guard(s_printersLock);
    try {
        auto& entry = s_printers[key];
        if (entry.get() == nullptr && create) {
            entry.reset(new PseudoPrinter(key));
        }
        PseudoPrinter* const session = entry.get();
        if (session == nullptr) {
            s_printers.erase(key);
        }
        return session;
    } catch (const std::bad_alloc& error) {
        ORVIK_LOG(FormatString("memory error: %s", error.what()));
        throw OVLumo::RESULT_OUT_OF_MEMORY;
    } catch (...) {
        ORVIK_LOG("unknown error occurred.");
        throw OVLumo::RESULT_UNEXPECTED_EXCEPTION;
    }
}

long PseudoPrinter::Start(const orvik::String& key, const orvik::String& serialNumber) {
    return Get(key, true)->StartMonitoring(serialNumber);
}

// An unknown key gets a session made just to be stopped and removed, so ending it succeeds too.
long PseudoPrinter::End(const orvik::String& key) {
    const long result = Get(key, true)->StopMonitoring();
    Remove(key);
    return result;
}

void PseudoPrinter::Remove(const orvik::String& key) {
    // Taken out of the map first so the session's thread is joined without
    // the registry lock.
    ovstd::ov_ptr<PseudoPrinter> removed;
    {
        std::lock_guard<std::mutex> guard(s_printersLock);
        const auto found = s_printers.find(key);
        if (found == s_printers.end()) {
            return;
        }
        removed.swap(found->second);
        s_printers.erase(found);
    }
}

// Joins each thread with the registry lock held, so a monitoring pass must not wait for that lock,
// or both would hang. The library goes last, when these threads have ended.
long PseudoPrinter::EndAll() {
    {
        std::lock_guard<std::mutex> guard(s_printersLock);
        for (auto& entry : s_printers) {
            if (entry.second.get() != nullptr) {
                entry.second->StopMonitoring();
                entry.second.reset();
            }
        }
        s_printers.clear();
    }
    OVLumo::PrinterControl::ReleaseLibrary();
    return OVLumo::RESULT_SUCCESS;
}

long PseudoPrinter::NotifyStatus(const orvik::String& key) {
    PseudoPrinter* const session = Get(key, false);
    return session == nullptr ? RESULT_NO_SESSION_STATUS : session->RaiseStatus();
}

long PseudoPrinter::Update(const orvik::String& key, bool refreshMedia) {
    PseudoPrinter* const session = Get(key, false);
    if (session == nullptr) {
        return OVLumo::RESULT_NOT_OPEN;
    }
    return session->RequestUpdate(refreshMedia, false);
}

bool PseudoPrinter::IsMonitoring(const orvik::String& key) {
    // Read under the registry lock: the request worker's End may destroy the
    // session as soon as the lock is free.
    std::lock_guard<std::mutex> guard(s_printersLock);
    const auto found = s_printers.find(key);
    return found != s_printers.end() && found->second.get() != nullptr &&
           found->second->running.load();
}

long PseudoPrinter::CopyLastStatus(const orvik::String& key, StatusReply& out) {
    PseudoPrinter* const session = Get(key, false);
    if (session == nullptr) {
        return RESULT_NO_SESSION_STATUS;
    }
    std::lock_guard<std::mutex> guard(session->stateLock);
    if (session->lastStatus.get() == nullptr) {
        return RESULT_NO_SESSION_STATUS;
    }
    return out.CopyFrom(*session->lastStatus) != 0 ? static_cast<long>(OVLumo::RESULT_SUCCESS)
                                                   : RESULT_COPY_FAILED;
}

long PseudoPrinter::CopyLastStatusLight(const orvik::String& key, StatusReplyLight& out) {
    PseudoPrinter* const session = Get(key, false);
    if (session == nullptr) {
        return RESULT_NO_SESSION_STATUS;
    }
    std::lock_guard<std::mutex> guard(session->stateLock);
    if (session->lastStatus.get() == nullptr) {
        return RESULT_NO_SESSION_STATUS;
    }
    return out.SetReply(*session->lastStatus) != 0 ? static_cast<long>(OVLumo::RESULT_SUCCESS)
                                                   : RESULT_COPY_FAILED;
}

long PseudoPrinter::StartMonitoring(const orvik::String& serialNumber) {
    if (!serialNumber.empty()) {
        const ControlPtr control(PrinterControlFactory::Create(name, false, false));
        control->GetPrinterControlInfo()->SetSerialNumber(serialNumber);
    }
    std::lock_guard<std::mutex> guard(startStopLock);
    if (running) {
        return OVLumo::RESULT_INVALID_PARAMETER;
    }
    running = true;
    {
        std::lock_guard<std::mutex> state(stateLock);
        updatePending = false;
    }
    try {
        thread = std::thread(&PseudoPrinter::StatusMonitoring, this);
    } catch (...) {
        // Left set, the session would answer 27 for good and hide the
        // printer from discovery.
        running = false;
        throw;
    }
    return OVLumo::RESULT_SUCCESS;
}

// Waits for the thread with startStopLock held, so the thread itself must never take that lock. A
// second call finds running false and returns 0.
long PseudoPrinter::StopMonitoring() {
    std::lock_guard<std::mutex> guard(startStopLock);
    if (running) {
        running = false;
        {
            std::lock_guard<std::mutex> state(stateLock);
            // A request still pending will not be served any more, so its end is announced here
            // with code 19.
            if (updatePending) {
                picojson::object data;
                data[PrinterProcessDefine::KEY_RETURN_CODE] =
                    picojson::value(static_cast<double>(RESULT_NO_SESSION_STATUS));
                orvik::Console::Event(PrinterProcessDefine::END_UPDATE_EVENT, name, data);
                updatePending = false;
            }
            // Sent under stateLock after running is cleared: a thread that tests running under the
            // same lock either sees false or is already waiting, so the wake-up is not lost. The
            // lock is freed before the join, as the thread may need it to finish.
            stateCondition.notify_one();
        }
        if (thread.joinable()) {
            thread.join();
        }
    }
    return OVLumo::RESULT_SUCCESS;
}

// Chooses between three ways: resend the stored status, wake the running thread, or read the
// printer here. Without a stored status it answers 19, even while the thread runs.
long PseudoPrinter::RaiseStatus() {
    std::lock_guard<std::mutex> guard(startStopLock);
    std::lock_guard<std::mutex> state(stateLock);
    if (lastStatus.get() == nullptr) {
        return RESULT_NO_SESSION_STATUS;
    }
    if ((lastStatus->GetAttributes() & OVLumo::PrinterControl::ATTRIBUTE_MONITORING) != 0) {
        picojson::object status;
        const long converted =
            OVLumo::PrinterControl::ConvertStatus2JSON(name, *lastStatus, status);
        if (converted == OVLumo::RESULT_SUCCESS) {
            RaiseUpdateStatus(name, status);
        }
        return converted;
    }
    if (running) {
        SignalUpdate(false);
        return OVLumo::RESULT_SUCCESS;
    }
    return ReadAndRaiseStatus();
}

// Runs with both session locks held, so starts, stops and updates of this printer wait until the
// read is over.
long PseudoPrinter::ReadAndRaiseStatus() {
    const ControlPtr control(PrinterControlFactory::Create(name, false, false));
    control->UpdateAdvancedMediaSettings(orvik::String());
    control->UpdateMultipleHeadCleaning(orvik::String());
    StatusReply reply;
    const long result = control->GetStatus(reply);
    if (result == OVLumo::RESULT_SUCCESS) {
        const int bank = reply.GetCurrentBank();
        // A bank below 1 is not adopted; the last known one goes into the reply instead. With
        // bankNo 2, a reply of 0 is sent out as 2, while a reply of 3 makes bankNo 3.
        if (bank < 1 || bank == bankNo) {
            reply.SetCurrentBank(bankNo);
        } else {
            bankNo = bank;
        }
    }
    picojson::object status;
    // Sent after a failed read too; the caller learns of the failure from the result.
    OVLumo::PrinterControl::ConvertStatus2JSON(name, reply, status);
    RaiseUpdateStatus(name, status);
    return result;
}

// alreadyLocked is for a caller that holds stateLock: std::mutex is not recursive, so it must not
// be locked again.
long PseudoPrinter::RequestUpdate(bool refresh, bool alreadyLocked) {
    if (alreadyLocked) {
        return SignalUpdate(refresh);
    }
    std::lock_guard<std::mutex> guard(startStopLock);
    std::lock_guard<std::mutex> state(stateLock);
    return SignalUpdate(refresh);
}

long PseudoPrinter::SignalUpdate(bool refresh) {
    if (!running) {
        return RESULT_NO_SESSION_STATUS;
    }
    // Stored before the pending test, so a request answered with 35 still replaces the refresh
    // choice of the one waiting.
    refreshMedia = refresh;
    if (updatePending) {
        return OVLumo::RESULT_SEQUENCE_MISMATCH;
    }
    updatePending = true;
    stateCondition.notify_one();
    return OVLumo::RESULT_SUCCESS;
}
