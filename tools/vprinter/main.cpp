// vprinter: virtual USB printers for the test rig.
//
// usage: vprinter --mount DIR --control SOCKET [--log FILE] [--attach N=DESCRIPTION.json]...
//
// Mounts the usblp-like nodes on DIR, attaches the given printers, prints
// "ready" on standard output and serves until SIGTERM, SIGINT, the control
// request "quit" or the unmount of DIR.
#include <poll.h>
#include <signal.h>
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

namespace {

struct Options {
    std::string mountPoint;
    std::string controlPath;
    std::string logPath;
    std::vector<std::pair<int, std::string>> attach;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument("missing value after " + option);
        const std::string value = argv[++i];
        if (option == "--mount") {
            options.mountPoint = value;
        } else if (option == "--control") {
            options.controlPath = value;
        } else if (option == "--log") {
            options.logPath = value;
        } else if (option == "--attach") {
            const size_t equals = value.find('=');
            if (equals == std::string::npos) throw std::invalid_argument("--attach needs N=FILE");
            options.attach.emplace_back(std::stoi(value.substr(0, equals)),
                                        value.substr(equals + 1));
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    if (options.mountPoint.empty() || options.controlPath.empty()) {
        throw std::invalid_argument("--mount and --control are required");
    }
    return options;
}

int SignalFd() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

int PollTimeout(const vprinter::UsbBus& bus) {
    const auto next = bus.NextWakeup();
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - vprinter::Clock::now());
    return static_cast<int>(std::max<long>(1, wait.count()));
}

void Serve(vprinter::UsbBus& bus, vprinter::ControlServer& control, int signals) {
    while (!control.QuitRequested()) {
        std::vector<pollfd> fds = {
            {bus.Fd(), POLLIN, 0}, {signals, POLLIN, 0}, {control.ListenFd(), POLLIN, 0}};
        for (int client : control.ClientFds()) fds.push_back({client, POLLIN, 0});
        if (poll(fds.data(), fds.size(), PollTimeout(bus)) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0 && !bus.ProcessRequest()) return;
        if (fds[2].revents != 0) control.Accept();
        for (size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents != 0) control.Serve(fds[i].fd);
        }
        bus.Settle();
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = ParseOptions(argc, argv);
        const int signals = SignalFd();
        vprinter::ByteLog log(options.logPath);
        vprinter::UsbBus bus(options.mountPoint, log);
        for (const auto& [node, path] : options.attach) {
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
