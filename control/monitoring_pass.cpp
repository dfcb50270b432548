// The monitoring thread of a session: one pass over the printer per
// interval, and the events for what changed since the last pass.
#include <exception>

#include "control/command_log.h"
#include "control/monitoring_clock.h"
#include "control/printer_control.h"
#include "control/printer_control_factory.h"
#include "control/pseudo_printer.h"
#include "control/result_code.h"
#include "formats/status_reply.h"
#include "foundation/console.h"
#include "foundation/exception_text.h"
#include "foundation/logger.h"
#include "foundation/printer_process_define.h"

namespace {

using ControlPtr = ovstd::ov_ptr<OVLumo::PrinterControl>;

const int kStatusStarting = 4;
const int kStatusUnreadable = -1;
// A last status with this value is treated like none at all: the pass reads the firmware version
// and default media again.
const int kNoStatusField = -65280;
const int kPauseAfterFailureMs = 10000;
// The state given to a carried-over status while the port is in use, depending on whether the last
// status had warnings.
const int kStateWithoutWarnings = 2;
const int kStateWithWarnings = 102;
// The two status bytes whose duration is reported as the cleaning time.
const int kStatusCleaning = 7;
const int kStatusInkCharge = 18;

void Raise(const std::string& event, const orvik::String& key, const picojson::object& data) {
    orvik::Console::Event(event, key, data);
}

void RaiseStatusOf(const orvik::String& key, const StatusReply& reply) {
    picojson::object status;
    OVLumo::PrinterControl::ConvertStatus2JSON(key, reply, status);
    Raise(PrinterProcessDefine::UPDATE_STATUS_EVENT, key, status);
}

// Announces a status value that no reply from the printer stands behind, such as the starting and
// the unreadable one.
void RaiseMadeStatus(OVLumo::PrinterControl& control, const orvik::String& key, int value) {
    picojson::object status;
    control.MakeStatusJSON(value, status);
    Raise(PrinterProcessDefine::UPDATE_STATUS_EVENT, key, status);
}

// Gives -1 when the key is missing or holds no number.
int ToInt(const picojson::object& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->second.is<double>()
               ? static_cast<int>(found->second.get<double>())
               : -1;
}

// The records whose counters changed, each stored in the cache; on a failed
// record nothing is cached, so the next pass retries them all.
long ReadChangedMedia(OVLumo::PrinterControl& control, picojson::array& media) {
    std::vector<int> counters;
    long rc = control.GetMediaUpdatedCounts(counters);
    if (rc != OVLumo::RESULT_SUCCESS) {
        return rc;
    }
    OVLumo::PrinterControl::PrinterControlInfo* const info = control.GetPrinterControlInfo();
    for (size_t i = 0; i < counters.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        // With counters 3, 5, 5 and cached counts 3, 4, 5, only media number 2 is read.
        if (counters[i] == info->GetMediaUpdatedCount(number)) {
            continue;
        }
        media.emplace_back(picojson::object());
        rc = control.GetMedia(number, media.back().get<picojson::object>(), nullptr, true);
        if (rc != OVLumo::RESULT_SUCCESS) {
            ORVIK_LOG(
                FormatString("get media #%d error: #0x%02X", number, static_cast<unsigned>(rc)));
            // Records read before the failure are dropped too, so that no partial list is
            // announced.
            media.clear();
            return rc;
        }
    }
    for (auto& value : media) {
        auto& record = value.get<picojson::object>();
        // The cache takes the count that came with the record, so this must run before
        // "updatedCount" is erased. Both erased keys stay out of the media event.
        info->SetMediaUpdatedCount(ToInt(record, "No"), ToInt(record, "updatedCount"));
        record.erase("version");
        record.erase("updatedCount");
    }
    return rc;
}

}  // namespace

void PseudoPrinter::StatusMonitoring() {
    {
        std::lock_guard<std::mutex> state(stateLock);
        bankNo = 0;
    }
    // Outlives the single pass: it carries the first-pass flag and the firmware version and
    // default media that are still to be announced.
    ThreadState threadState;
    while (running) {
        try {
            MonitoringPass(threadState);
        } catch (const std::exception& error) {
            // memory too short even for the log line must not end the thread
            ORVIK_LOG_OR_DROP(FormatString("error: %s", error.what()));
            // An exception skips the wait at the end of the pass, so without this pause a lasting
            // failure would repeat at once.
            PauseAfterFailure();
        } catch (...) {
            ORVIK_LOG_OR_DROP(FormatString("unknown error occurred, %s", name.ToUtf8().c_str()));
            PauseAfterFailure();
        }
    }
    std::lock_guard<std::mutex> state(stateLock);
    // A later run then finds no last status, reads the firmware again and takes its first status
    // as changed.
    lastStatus.reset();
}

// Takes stateLock itself, so it must be called without it. In the handlers this holds because
// unwinding MonitoringPass has released the lock.
void PseudoPrinter::PauseAfterFailure() {
    // Ended early by a stop, so a stop never waits out the pause.
    std::unique_lock<std::mutex> state(stateLock);
    MonitoringClock::Get().WaitFor(stateCondition, state,
                                   std::chrono::milliseconds(kPauseAfterFailureMs),
                                   [this] { return !running; });
}

// Reads the printer, fills gaps from the last status, raises the events and waits for the next
// interval. stateLock is held throughout and given up only during that final wait, so whoever
// needs it waits for the printer exchange as well.
void PseudoPrinter::MonitoringPass(ThreadState& thread) {
    ovstd::ov_ptr<StatusReply> reply(new StatusReply());
    picojson::array media;
    picojson::object firmJson;
    // Stays in place when the printer is neither monitored, on its first pass nor awaiting an
    // update; the reply then holds only attributes.
    long rc = RESULT_NO_STATUS_READ;

    std::unique_lock<std::mutex> state(stateLock);
    {
        // The inner block ends the life of this object and of the control pointer before the
        // interval is waited out.
        cmdlog::ReplaceCommandLogDir logDirectory(name, "MonitoringCmdLog");
        const ControlPtr control(PrinterControlFactory::Create(name, true, false));
        OVLumo::PrinterControl::PrinterControlInfo* const info = control->GetPrinterControlInfo();
        if (thread.firstPass) {
            info->ClearMediaInfo();
        }
        control->UpdateAttributes();
        reply->SetAttributes(control->GetAttributes());
        const bool monitoring =
            (control->GetAttributes() & OVLumo::PrinterControl::ATTRIBUTE_MONITORING) != 0;
        if (monitoring || thread.firstPass || updatePending) {
            control->Open();
            // Kept separately because thread.firstPass is cleared before the status is read, where
            // the first pass is still treated differently.
            const bool firstAnnounced = thread.firstPass;
            if (firstAnnounced) {
                RaiseMadeStatus(*control, name, kStatusStarting);
                if (lastStatus.get() != nullptr) {
                    RaiseStatusOf(name, *lastStatus);
                }
            }
            // A false refreshMedia skips the media read for one pass only, and only when counts
            // are cached; the else branch sets it back.
            if (refreshMedia || !info->HasMediaUpdatedCounts()) {
                rc = ReadChangedMedia(*control, media);
            } else {
                refreshMedia = true;
            }
            // A first pass whose media read failed still goes on to the
            // status: held in first-pass mode, a busy printer or one of no
            // known family would announce status 4 every pass and never get
            // its firmware read. Unread records stay uncached for a retry.
            thread.firstPass = false;
            if (lastStatus.get() == nullptr || lastStatus->GetStatus() == kNoStatusField) {
                if (control->GetFirmVersion(thread.firmwareVersion) == OVLumo::RESULT_SUCCESS) {
                    std::vector<picojson::value> defaults;
                    control->GetAllDefaultMediaSettings(defaults);
                    thread.defaultMedia.assign(defaults.begin(), defaults.end());
                    control->ClearRegionID();
                    control->UpdateAdvancedMediaSettings(thread.firmwareVersion);
                    control->UpdateMultipleHeadCleaning(thread.firmwareVersion);
                    if (!thread.firmwareVersion.empty()) {
                        control->GetFirmVersionJSON(thread.firmwareVersion, firmJson);
                    }
                }
            }
            // Replaces the result of the media read; from here on rc tells how the status read
            // went.
            rc = control->GetStatus(*reply);
            const int bank = reply->GetCurrentBank();
            // A reply without a bank takes over the last known one: with bankNo 2 and a reported
            // 0, the reply gets 2.
            if (bank < 1) {
                reply->SetCurrentBank(bankNo);
            } else {
                bankNo = bank;
            }
            // Only the first pass tries a second time. Success drops the old status, so the new
            // one is certain to be announced after the starting status; another failure announces
            // the unreadable one.
            if (firstAnnounced && rc != OVLumo::RESULT_SUCCESS) {
                rc = control->GetStatus(*reply);
                if (rc == OVLumo::RESULT_SUCCESS) {
                    lastStatus.reset();
                } else {
                    RaiseMadeStatus(*control, name, kStatusUnreadable);
                }
            }
        }
    }

    // Must be worked out before the swap below, which replaces the status it compares with.
    const bool bankChanged =
        bankNo >= 1 && (lastStatus.get() == nullptr || lastStatus->GetCurrentBank() != bankNo);
    // Without a fresh status, changed attributes, a changed bank or a port in use still have to be
    // shown. The reply is then rebuilt from the last status with just those parts replaced.
    if (lastStatus.get() != nullptr && rc != OVLumo::RESULT_SUCCESS) {
        // Saved first, because CopyFrom overwrites the attributes that this pass has read.
        const int attributes = reply->GetAttributes();
        const bool attributesChanged = attributes != lastStatus->GetAttributes();
        const bool inUse = rc == OVLumo::RESULT_PORT_IN_USE;
        if (attributesChanged || inUse || bankChanged) {
            reply->CopyFrom(*lastStatus);
            reply->SetCurrentBank(bankNo);
            if (attributesChanged) {
                reply->SetAttributes(attributes);
            }
            if (inUse) {
                std::vector<int> warnings;
                lastStatus->GetWarnings(warnings);
                reply->SetState(warnings.empty() ? kStateWithoutWarnings : kStateWithWarnings);
            }
            // From here the rebuilt reply counts as read, both for the comparison below and for
            // the return code of the end-update event.
            rc = OVLumo::RESULT_SUCCESS;
        }
    }
    // Has to precede the comparison and the swap, since it may add an attribute to the reply.
    RaisePassEvents(media, bankChanged, firmJson, thread, *reply);
    reply->SetCurrentCleaningTime(GetStateElapsedSeconds());
    // With no last status, a reply counts as changed even if its read failed.
    const bool changed = rc != RESULT_NO_STATUS_READ &&
                         (lastStatus.get() == nullptr || lastStatus->IsDifferent(*reply));
    if (changed) {
        // Needs both statuses, so it runs before the swap. When it starts the time anew, the
        // seconds set above belong to the earlier state and are replaced by 0. A first status is
        // not tracked.
        if (lastStatus.get() != nullptr && TrackStateTime(*lastStatus, *reply)) {
            reply->SetCurrentCleaningTime(0);
        }
        // After the swap reply holds the old status, so the event must use lastStatus.
        lastStatus.swap(reply);
        RaiseStatusOf(name, *lastStatus);
    }
    if (updatePending) {
        picojson::object data;
        data[PrinterProcessDefine::KEY_RETURN_CODE] = picojson::value(static_cast<double>(rc));
        Raise(PrinterProcessDefine::END_UPDATE_EVENT, name, data);
        // Cleared only after the event, so a pass that throws earlier leaves the request for the
        // next one.
        updatePending = false;
    }
    // A notification on stateCondition ends the wait early, and the loop goes straight into the
    // next pass.
    MonitoringClock::Get().WaitFor(stateCondition, state, std::chrono::seconds(MONITORING_INTERVAL),
                                   [this] { return !running; });
}

// Announces what the pass found besides the status. The firmware version and default media are
// cleared once sent, so each reading is announced once.
void PseudoPrinter::RaisePassEvents(const picojson::array& media, bool bankChanged,
                                    const picojson::object& firmJson, ThreadState& thread,
                                    StatusReply& reply) {
    if (!media.empty()) {
        orvik::Console::Event(PrinterProcessDefine::UPDATE_MEDIA_EVENT, name, media);
    }
    if (bankChanged) {
        picojson::object data;
        data[PrinterProcessDefine::KEY_BANK_NO] = picojson::value(static_cast<double>(bankNo));
        Raise(PrinterProcessDefine::UPDATE_CURRENT_BANK_EVENT, name, data);
    }
    if (!thread.firmwareVersion.empty()) {
        Raise(PrinterProcessDefine::UPDATE_FIRM_VERSION_EVENT, name, firmJson);
        thread.firmwareVersion.clear();
    }
    if (!thread.defaultMedia.empty()) {
        orvik::Console::Event(PrinterProcessDefine::UPDATE_DEFAULT_MEDIA_EVENT, name,
                              thread.defaultMedia);
        thread.defaultMedia.clear();
        reply.SetAttributes(reply.GetAttributes() |
                            OVLumo::PrinterControl::ATTRIBUTE_HAS_DEFAULT_MEDIA);
    }
}

// Returns true only when it starts the time. Going from operation time 100, status 3 to 160,
// status 7 starts it; a repeated 160 and 7 lets it run on; 200 with status 3 ends it. A new
// operation time within status 7 starts it again.
bool PseudoPrinter::TrackStateTime(const StatusReply& previous, const StatusReply& current) {
    if (current.GetOperationTime() == 0) {
        stateSince = TimePoint();
        return false;
    }
    if (current.GetOperationTime() == previous.GetOperationTime() &&
        current.GetStatus() == previous.GetStatus()) {
        return false;
    }
    if (current.GetStatus() == kStatusCleaning || current.GetStatus() == kStatusInkCharge) {
        stateSince = MonitoringClock::Get().Now();
        return true;
    }
    stateSince = TimePoint();
    return false;
}

int PseudoPrinter::GetStateElapsedSeconds() {
    // The default time point means that no cleaning or ink charge is being timed.
    if (stateSince == TimePoint()) {
        return 0;
    }
    // Whole seconds, rounded down: 2900 ms give 2.
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(MonitoringClock::Get().Now() - stateSince)
            .count());
}
