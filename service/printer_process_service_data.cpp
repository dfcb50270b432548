// GetServiceDataBase64: the handler and the download threads it starts. The
// threads are tracked, not detached, so that the stop sequence can end them
// before the library and the output channel go away.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "control/control_pause.h"
#include "foundation/console.h"
#include "foundation/exception_text.h"
#include "foundation/logger.h"
#include "service/printer_process.h"
#include "service/service_data_stream.h"

namespace {

const size_t kLeastFields = 3;

struct ServiceDataThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

std::mutex s_serviceDataLock;
std::list<ServiceDataThread> s_serviceDataThreads;
std::atomic<bool> s_serviceDataStopping{false};

bool IsStopping() {
    return s_serviceDataStopping.load();
}

// Joins the threads that have returned; with s_serviceDataLock held.
void ReapFinishedNoLock() {
    for (auto entry = s_serviceDataThreads.begin(); entry != s_serviceDataThreads.end();) {
        if (entry->finished->load()) {
            entry->thread.join();
            entry = s_serviceDataThreads.erase(entry);
        } else {
            ++entry;
        }
    }
}

void StartServiceDataThread(const orvik::String& key) {
    std::lock_guard<std::mutex> guard(s_serviceDataLock);
    ReapFinishedNoLock();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The entry first: a running thread that found no room in the list
    // would end the process as it was dropped.
    s_serviceDataThreads.push_back({std::thread(), finished});
    try {
        s_serviceDataThreads.back().thread = std::thread([key, finished] {
            PrinterProcess::ServiceDataThreadMain(key);
            finished->store(true);
        });
    } catch (...) {
        s_serviceDataThreads.pop_back();
        throw;
    }
}

}  // namespace

long PrinterProcess::GetServiceDataBase64(const Fields& fields) {
    if (fields.size() < kLeastFields) {
        return AnswerTooFewFields(fields, __func__, __LINE__);
    }
    StartServiceDataThread(fields[2]);
    return AnswerPrinter(fields, 0, __func__, __LINE__);
}

void PrinterProcess::ServiceDataThreadMain(orvik::String key) {
    try {
        ServiceDataStream stream(key);
        while (!stream.IsDataDone()) {
            if (IsStopping()) return;
            const long code = stream.ReadChunk();
            if (code != 0) {
                ORVIK_LOG(FormatString("error: #0x%02X", static_cast<unsigned>(code)));
            }
        }
        bool more = true;
        while (more) {
            if (IsStopping()) return;
            more = stream.SendTrailerPiece();
            OVLumo::PauseMilliseconds(ServiceDataStream::TRAILER_PAUSE_MS);
        }
    } catch (...) {
        if (IsStopping()) return;
        try {
            ServiceDataStream::PostFailure(key);
            ORVIK_LOG(FormatString("unknown error occurred, %s", key.ToUtf8().c_str()));
        } catch (...) {
            // memory too short for the event or its log line, say
            ORVIK_LOG_OR_DROP("unknown error occurred.");
        }
    }
}

void PrinterProcess::JoinServiceDataThreads() {
    s_serviceDataStopping.store(true);
    std::list<ServiceDataThread> threads;
    {
        std::lock_guard<std::mutex> guard(s_serviceDataLock);
        threads.swap(s_serviceDataThreads);
    }
    for (ServiceDataThread& entry : threads) {
        entry.thread.join();
    }
    s_serviceDataStopping.store(false);
}
