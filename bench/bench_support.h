// What the benchmarks share: a start inside the rig's sandbox, which alone
// gives them the fixed device and network paths, and the table that sets an
// operation's time against the waits the library itself asks for.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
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

struct Operation {
    double totalMs;
    double waitsMs;
    long result;
};

// One row an operation, then the sums against the goal for the overhead.
inline void PrintOverheadTable(int operations, int goalPercent,
                               const std::function<Operation()>& once) {
    std::printf("%4s %12s %12s %10s %12s\n", "op", "total ms", "waits ms", "ratio", "overhead %");
    double sumTotal = 0;
    double sumWaits = 0;
    double worst = 0;
    int failures = 0;
    for (int i = 1; i <= operations; ++i) {
        const Operation op = once();
        const double overhead = (op.totalMs - op.waitsMs) / op.waitsMs * 100.0;
        std::printf("%4d %12.2f %12.2f %10.4f %12.2f%s\n", i, op.totalMs, op.waitsMs,
                    op.totalMs / op.waitsMs, overhead, op.result == 0 ? "" : "  (failed)");
        sumTotal += op.totalMs;
        sumWaits += op.waitsMs;
        worst = overhead > worst ? overhead : worst;
        failures += op.result == 0 ? 0 : 1;
    }
    std::printf("all  %12.2f %12.2f %10.4f %12.2f  (worst %.2f %%, goal <= %d %%, %d failed)\n",
                sumTotal, sumWaits, sumTotal / sumWaits, (sumTotal - sumWaits) / sumWaits * 100.0,
                worst, goalPercent, failures);
}
