// The communication logs written by one thread while another opens and
// closes them, as the request worker and a monitoring thread do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "comm/lib/usb_port.h"
#include "comm/lib/usb_port_private.h"

namespace {

// A writer thread logs 2000 rounds of a time line, a debug line and an error line while the main
// thread opens and closes both logs just as often. The two loops are not in step, so a line logged
// while its log is closed may be lost, and the test counts nothing. What it checks is that each
// line that did reach a file is whole. The log base must point at the scratch tree before the
// thread starts and may change back after the join.
TEST(CommLogThreadsTest, WritesMeetOpensAndClosesWithoutTearingALine) {
    char pattern[] = "/tmp/orvik-comm-log-threads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    for (const char* directory : {"/orvik", "/orvik/quillon", "/orvik/quillon/commlib_debuglog",
                                  "/orvik/quillon/commlib_errorlog"}) {
        ASSERT_EQ(mkdir((base + directory).c_str(), 0755), 0);
    }
    const char* savedBase = ovsmpLogBase;
    ovsmpLogBase = base.c_str();

    constexpr int kRounds = 2000;
    std::thread writer([] {
        for (int i = 0; i < kRounds; ++i) {
            ovsmpLogTime();
            ovsmpLogDebug("%s line=%d\n", "ovsmpReadPortal", i);
            ovsmpLogError("%s errno=%d(%s)\n", "ovsmpReadPortal", 11, "again");
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ovsmpOpenLogs();
        ovsmpCloseLogs();
    }
    writer.join();
    ovsmpCloseLogs();
    ovsmpLogBase = savedBase;

    // Whatever was written went in whole lines.
    std::ifstream debug(base + "/orvik/quillon/commlib_debuglog/zrt_communication.log");
    for (std::string line; std::getline(debug, line);) {
        // A time line is YYYY/MM/DD hh:mm:ss.uuuuuu, 26 characters with a slash at index 4 and the
        // dot at index 19.
        bool timeLine = line.size() == 26 && line[4] == '/' && line[19] == '.';
        EXPECT_TRUE(timeLine || line.rfind("ovsmpReadPortal line=", 0) == 0) << line;
    }
    std::ifstream error(base + "/orvik/quillon/commlib_errorlog/zrt_communication_err.log");
    for (std::string line; std::getline(error, line);) {
        EXPECT_EQ(line, "ovsmpReadPortal errno=11(again)");
    }
    std::string command = "rm -rf '" + base + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
