// vprinter: virtual USB and network printers for the test rig.
//
// usage: vprinter --mount DIR --control SOCKET [--log FILE] [--attach N=DESCRIPTION.json]...
//        vprinter --network WORKDIR --control SOCKET [--log FILE]
//        vprinter --relay SOCKET
//
// The first mounts the usblp-like nodes on DIR and attaches the given
// printers; the second serves network printers attached through the control
// socket (network_face.h). Both print "ready" on standard output and serve
// until SIGTERM, SIGINT or the control request "quit" (or the unmount of
// DIR). The third is the relay an SNMP agent starts (relay.h).
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/vprinter/control_server.h"
#include "tools/vprinter/network_face.h"
#include "tools/vprinter/relay.h"

namespace {

// Reads the command line and runs one of three modes: the relay, the USB printers or the network
// printers. The relay returns before any signal is blocked or log opened. The other two block the
// stop signals first, then build the log, the bus or face, and the control server on top of it,
// and print "ready" once all of them stand. After that a single poll loop shares its time between
// the stop signals, control clients and printers. Set-up errors arrive as exceptions in main,
// which prints them and returns 1.
struct Options {
    std::string networkDir;
    std::string relayPath;
    std::string mountPoint;
    std::string controlPath;
    std::string logPath;
    // Node number and description path, in command line order.
    std::vector<std::pair<int, std::string>> attach;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Every option takes a value, so a name in last place is an error. A repeated option
        // overrides the earlier one, except --attach, which collects.
        if (i + 1 >= argc) throw std::invalid_argument("missing value after " + option);
        const std::string value = argv[++i];
        if (option == "--network") {
            options.networkDir = value;
        } else if (option == "--relay") {
            options.relayPath = value;
        } else if (option == "--mount") {
            options.mountPoint = value;
        } else if (option == "--control") {
            options.controlPath = value;
        } else if (option == "--log") {
            options.logPath = value;
        } else if (option == "--attach") {
            const size_t equals = value.find('=');
            if (equals == std::string::npos) throw std::invalid_argument("--attach needs N=FILE");
            // stoi throws for a node that does not start with a number, and main reports it like
            // any other bad option.
            options.attach.emplace_back(std::stoi(value.substr(0, equals)),
                                        value.substr(equals + 1));
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    // The relay needs neither a control socket nor a printer mode, so it skips the checks below.
    if (!options.relayPath.empty()) return options;
    // The two emptiness tests are equal when both modes are given or neither is.
    if ((options.mountPoint.empty() == options.networkDir.empty()) || options.controlPath.empty()) {
        throw std::invalid_argument("--control and one of --mount and --network are required");
    }
    return options;
}

int SignalFd() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocking keeps the signals from ending the process by default action; they stay pending and
    // make the descriptor readable. Threads started later inherit the mask, so this comes before
    // the bus or face is built.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

int PollTimeout(const vprinter::UsbBus& bus) {
    const auto next = bus.NextWakeup();
    if (!next) return -1;
    // Rounding up keeps poll from returning just before the deadline and spinning: 2.3 ms waits 3.
    // A deadline already past waits 1 ms, and no deadline gives -1, a wait without limit.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - vprinter::Clock::now());
    return static_cast<int>(std::max<long>(1, wait.count()));
}

void Serve(vprinter::UsbBus& bus, vprinter::ControlServer& control, int signals) {
    while (!control.QuitRequested()) {
        // The list is rebuilt on each pass because clients come and go. Slots 0 to 2 are fixed,
        // and clients start at 3; the loop below relies on that order.
        std::vector<pollfd> fds = {
            {bus.Fd(), POLLIN, 0}, {signals, POLLIN, 0}, {control.ListenFd(), POLLIN, 0}};
        for (int client : control.ClientFds()) fds.push_back({client, POLLIN, 0});
        // An interrupted poll leaves revents at zero, so the pass falls through to Settle.
        if (poll(fds.data(), fds.size(), PollTimeout(bus)) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0 && !bus.ProcessRequest()) return;
        if (fds[2].revents != 0) control.Accept();
        for (size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents != 0) control.Serve(fds[i].fd);
        }
        // This runs on a timeout too, when no descriptor was ready but a wakeup of the bus was
        // due.
        bus.Settle();
    }
}

int NetworkPollTimeout(const vprinter::NetworkFace& face) {
    const auto next = face.NextWakeup();
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - vprinter::Clock::now());
    // Unlike PollTimeout, an overdue wakeup gives 0 here, so poll returns at once.
    return static_cast<int>(std::max<long>(0, wait.count()));
}

void ServeNetwork(vprinter::NetworkFace& face, vprinter::ControlServer& control, int signals) {
    while (!control.QuitRequested()) {
        std::vector<pollfd> fds = {{signals, POLLIN, 0}, {control.ListenFd(), POLLIN, 0}};
        const std::vector<int> clients = control.ClientFds();
        for (int client : clients) fds.push_back({client, POLLIN, 0});
        // Entries from here on belong to the face and go back to it with their revents; those
        // between 2 and here are control clients.
        const size_t faceStart = fds.size();
        for (const pollfd& entry : face.PollFds()) fds.push_back(entry);
        if (poll(fds.data(), fds.size(), NetworkPollTimeout(face)) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        if (fds[1].revents != 0) control.Accept();
        for (size_t i = 2; i < faceStart; ++i) {
            if (fds[i].revents != 0) control.Serve(fds[i].fd);
        }
        // The face is called even when none of its descriptors is ready, so its timed work gets a
        // turn.
        face.Serve(std::vector<pollfd>(fds.begin() + static_cast<long>(faceStart), fds.end()));
    }
}

// One network namespace holds up to 253 printers of a segment, each with
// its listeners and connections: more descriptors than the usual soft limit.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // Raising the soft limit up to the hard one needs no privilege. If it fails, the program
        // goes on with the old limit.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int RunNetwork(const Options& options, int signals) {
    RaiseDescriptorLimit();
    vprinter::ByteLog log(options.logPath);
    vprinter::NetworkFace face(options.networkDir, log);
    vprinter::ControlServer control(options.controlPath, face);
    // endl flushes, so a parent reading through a pipe sees the word at once. Locals are destroyed
    // in reverse order: control server, face, then log.
    std::cout << "ready" << std::endl;
    ServeNetwork(face, control, signals);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = ParseOptions(argc, argv);
        if (!options.relayPath.empty()) return vprinter::RunRelay(options.relayPath);
        const int signals = SignalFd();
        if (!options.networkDir.empty()) return RunNetwork(options, signals);
        vprinter::ByteLog log(options.logPath);
        vprinter::UsbBus bus(options.mountPoint, log);
        for (const auto& [node, path] : options.attach) {
            // Printers given on the command line are attached before "ready", so a failed
            // description ends the program without that word.
            bus.Attach(node, vprinter::LoadDescription(path));
        }
        vprinter::ControlServer control(options.controlPath, bus);
        std::cout << "ready" << std::endl;
        Serve(bus, control, signals);
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "vprinter: " << failure.what() << std::endl;
        return 1;
    }
}
