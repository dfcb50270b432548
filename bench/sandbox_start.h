// Benchmarks need the fixed device and network paths, which only the rig's
// sandbox gives: each one starts itself again inside it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

inline int RunInSandbox(int argc, char** argv) {
    std::vector<char*> arguments = {const_cast<char*>(ORVIK_SANDBOX_PATH), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    execv(ORVIK_SANDBOX_PATH, arguments.data());
    std::perror((std::string(argv[0]) + ": cannot start the sandbox").c_str());
    return 1;
}
