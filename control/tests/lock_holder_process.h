// The other application's side of a printer lock, played by lock_holder in a
// process of its own (fcntl locks never conflict within one process), and
// the fixed names the lock lives under.
#pragma once

#include <fcntl.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace locktest {

const std::filesystem::path kLockDirectory = "/var/tmp/orvik/quillon/tmp";

inline std::string LockFileOf(const std::string& nameSuffix) {
    return (kLockDirectory / ("QuilAPILockFile_" + nameSuffix)).string();
}

inline std::string SemaphoreOf(const std::string& nameSuffix) {
    return "Global_QuilAPILock_" + nameSuffix;
}

// The semaphore's count, or -1 when it does not exist.
inline int GetSemaphoreValue(const std::string& name) {
    sem_t* semaphore = ::sem_open(("/" + name).c_str(), 0);
    if (semaphore == SEM_FAILED) {
        return -1;
    }
    int value = -1;
    ::sem_getvalue(semaphore, &value);
    ::sem_close(semaphore);
    return value;
}

// Runs lock_holder for as long as the object lives.
class LockHolder {
public:
    LockHolder(const std::string& lockFile, const std::string& lockMode,
               const std::string& semaphore, int count) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string countText = count < 0 ? "absent" : std::to_string(count);
        const char* arguments[] = {ORVIK_LOCK_HOLDER, lockFile.c_str(),  lockMode.c_str(),
                                   semaphore.c_str(), countText.c_str(), nullptr};
        const int spawned = ::posix_spawn(&m_process, ORVIK_LOCK_HOLDER, &actions, nullptr,
                                          const_cast<char**>(arguments), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        if (spawned != 0) {
            m_process = -1;
        } else {
            char reply[6] = {};
            m_ready = ::read(output[0], reply, 5) == 5 && std::string(reply) == "ready";
        }
        ::close(output[0]);
    }

    // Ends the helper, which removes what it made; 0 on a clean exit.
    int Stop() {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
        if (m_process <= 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(m_process, &status, 0);
        m_process = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~LockHolder() { Stop(); }

    bool IsReady() const { return m_ready; }

private:
    pid_t m_process = -1;
    int m_input = -1;
    bool m_ready = false;
};

}  // namespace locktest
