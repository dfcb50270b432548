// PseudoPrinter: the monitoring session of one printer key. Its thread runs
// a pass over the printer every MONITORING_INTERVAL seconds, or at once when
// woken, and raises what changed as events. The static operations are the
// only way in from the handlers, discovery and the stop sequence.
#pragma once

#include <picojson.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/ov_ptr.h"
#include "foundation/text.h"

class StatusReply;
class StatusReplyLight;

class PseudoPrinter {
public:
    static const int MONITORING_INTERVAL;
    // Codes of the sessions besides the shared ones of printer control.
    static constexpr long RESULT_COPY_FAILED = 14;
    static constexpr long RESULT_NO_SESSION_STATUS = 19;
    static constexpr long RESULT_NO_STATUS_READ = 37;

    explicit PseudoPrinter(const orvik::String& key);
    PseudoPrinter(const PseudoPrinter&) = delete;
    PseudoPrinter& operator=(const PseudoPrinter&) = delete;
    virtual ~PseudoPrinter();

    // The key's session, made when create is set; null without one. Raises
    // RESULT_OUT_OF_MEMORY or RESULT_UNEXPECTED_EXCEPTION.
    static PseudoPrinter* Get(const orvik::String& key, bool create);
    // 0, or 27 when the session already runs.
    static long Start(const orvik::String& key, const orvik::String& serialNumber);
    static long End(const orvik::String& key);
    // Stops and removes every session, then releases the library.
    static long EndAll();
    static long NotifyStatus(const orvik::String& key);
    static long Update(const orvik::String& key, bool refreshMedia);
    static bool IsMonitoring(const orvik::String& key);
    static long CopyLastStatus(const orvik::String& key, StatusReply& out);
    static long CopyLastStatusLight(const orvik::String& key, StatusReplyLight& out);

    long StartMonitoring(const orvik::String& serialNumber);
    long StopMonitoring();
    long RaiseStatus();
    long RequestUpdate(bool refreshMedia, bool alreadyLocked);

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    static void Remove(const orvik::String& key);

    // With stateLock held.
    long SignalUpdate(bool refreshMedia);
    long ReadAndRaiseStatus();

    // The monitoring thread; its pass lives in monitoring_pass.cpp.
    friend class PseudoPrinterTestPeer;
    void StatusMonitoring();
    // What the thread keeps from one pass to the next.
    struct ThreadState {
        bool firstPass = true;
        orvik::String firmwareVersion;
        picojson::array defaultMedia;
    };
    void MonitoringPass(ThreadState& state);
    void RaisePassEvents(const picojson::array& media, bool bankChanged,
                         const picojson::object& firmJson, ThreadState& thread, StatusReply& reply);
    bool TrackStateTime(const StatusReply& previous, const StatusReply& current);
    int GetStateElapsedSeconds();
    void PauseAfterFailure();

    std::mutex startStopLock;
    std::thread thread;
    std::atomic<bool> running;
    orvik::String name;
    std::mutex stateLock;
    std::condition_variable stateCondition;
    ovstd::ov_ptr<StatusReply> lastStatus;
    int bankNo;
    bool updatePending;
    bool refreshMedia;
    TimePoint stateSince;

    static std::map<orvik::String, ovstd::ov_ptr<PseudoPrinter>> s_printers;
    static std::mutex s_printersLock;
};
