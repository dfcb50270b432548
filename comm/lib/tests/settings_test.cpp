// The community setting: what a settings file may give, and what is logged
// when it gives something unusable (never the value itself).
#include "comm/lib/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "comm/lib/settings_private.h"
#include "foundation/json_parse.h"
#include "foundation/tests/test_support.h"

namespace {

TEST(SettingsTest, CommunityFromTheFileOrTheDefault) {
    orvik_test::TempDir directory;
    const std::string path = directory.File("settings.json");
    const std::string longest(255, 'c');
    struct Row {
        const char* name;
        const char* text;  // null: no file
        std::string community;
        const char* logged;  // null: nothing logged
    };
    const Row rows[] = {
        // values taken
        {"a community", R"({"snmpCommunity": "s3cret-Word"})", "s3cret-Word", nullptr},
        {"255 bytes", nullptr, longest, nullptr},
        {"other keys beside it", R"({"other": 1, "snmpCommunity": "alpha"})", "alpha", nullptr},
        {"blanks after the object", "{\"snmpCommunity\": \"alpha\"}\n\n", "alpha", nullptr},
        // the default without a file or key
        {"no file", nullptr, "quarto", nullptr},
        {"no key", R"({"other": "x"})", "quarto", nullptr},
        // values refused and logged by file and problem
        {"empty", R"({"snmpCommunity": ""})", "quarto", "1 to 255 bytes"},
        {"256 bytes", nullptr, "quarto", "1 to 255 bytes"},
        {"a number", R"({"snmpCommunity": 161})", "quarto", "not a string"},
        {"not JSON", R"({"snmpCommunity": "half)", "quarto", "not a JSON object"},
        {"not an object", R"(["snmpCommunity"])", "quarto", "not a JSON object"},
        {"text after the object", R"({"snmpCommunity": "alpha"} ]})", "quarto",
         "not a JSON object"},
        {"a number beyond a double", R"({"snmpCommunity": "alpha", "n": 1e999})", "quarto",
         "not a JSON object"},
    };
    for (const Row& row : rows) {
        std::remove(path.c_str());
        const std::string name = row.name;
        if (name == "255 bytes") {
            orvik_test::WriteText(path, "{\"snmpCommunity\": \"" + longest + "\"}");
        } else if (name == "256 bytes") {
            orvik_test::WriteText(path, "{\"snmpCommunity\": \"" + longest + "c\"}");
        } else if (row.text != nullptr) {
            orvik_test::WriteText(path, row.text);
        }
        orvik_test::StreamCapture<char> log(std::clog);
        settingsLoadFrom(path.c_str());
        EXPECT_EQ(ovsGetSnmpCommunity(), row.community) << row.name;
        const std::string text = log.Text();
        if (row.logged == nullptr) {
            EXPECT_EQ(text, "") << row.name;
        } else {
            EXPECT_NE(text.find(path), std::string::npos) << row.name;
            EXPECT_NE(text.find(row.logged), std::string::npos) << row.name << ": " << text;
            EXPECT_EQ(text.find("half"), std::string::npos) << row.name;
            EXPECT_EQ(text.find("cccc"), std::string::npos) << row.name;
        }
    }
}

// Only a regular file is read, also through a link; a FIFO or a directory at
// the name gives the default without waiting, and its path is logged once
// however often it is tried.
TEST(SettingsTest, AnythingButARegularFileGivesTheDefault) {
    orvik_test::TempDir directory;
    const std::string good = directory.File("good.json");
    orvik_test::WriteText(good, R"({"snmpCommunity": "alpha"})");
    struct Row {
        const char* name;
        int (*plant)(const std::string& path, const std::string& good);
        const char* community;
        const char* logged;  // null: nothing logged
    };
    const Row rows[] = {
        {"a link to a file",
         [](const std::string& path, const std::string& target) {
             return symlink(target.c_str(), path.c_str());
         },
         "alpha", nullptr},
        {"a dangling link",
         [](const std::string& path, const std::string&) {
             return symlink("absent", path.c_str());
         },
         "quarto", nullptr},
        {"a FIFO",
         [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0600); },
         "quarto", "not a regular file"},
        {"a directory",
         [](const std::string& path, const std::string&) { return mkdir(path.c_str(), 0700); },
         "quarto", "not a regular file"},
    };
    // a read that waits on the FIFO fails the test here
    const orvik_test::HangBound bound(20);
    for (const Row& row : rows) {
        const std::string path = directory.File(std::string(row.name) + ".json");
        ASSERT_EQ(row.plant(path, good), 0) << row.name;
        orvik_test::StreamCapture<char> log(std::clog);
        for (int tries = 0; tries < 2; ++tries) {
            settingsLoadFrom(path.c_str());
            EXPECT_STREQ(ovsGetSnmpCommunity(), row.community) << row.name;
        }
        const std::string said = "file cannot be used: " + path + ": ";
        EXPECT_EQ(orvik_test::CountOf(log.Text(), said), row.logged == nullptr ? 0 : 1)
            << row.name << ": " << log.Text();
        if (row.logged != nullptr) {
            EXPECT_EQ(orvik_test::CountOf(log.Text(), said + row.logged), 1) << row.name;
        }
    }
}

// A file nested deeper than the parser's limit is unreadable like any other
// syntax error, however deep: it ends neither the read nor the process.
TEST(SettingsTest, ADocumentNestedTooDeeplyIsNotJson) {
    orvik_test::TempDir directory;
    const std::string path = directory.File("settings.json");
    for (const char* shape : {"{", "[", "{[", "[{"}) {
        for (size_t depth :
             {kJsonNestingLimit, kJsonNestingLimit + 1, size_t{100000}, size_t{1000000}}) {
            SCOPED_TRACE(std::string(shape) + " x " + std::to_string(depth));
            // the top object is the first level
            orvik_test::WriteText(path, R"({"snmpCommunity": "alpha", "n": )" +
                                            orvik_test::NestedJson(shape, depth - 1, "1") + "}");
            orvik_test::StreamCapture<char> log(std::clog);
            settingsLoadFrom(path.c_str());
            if (depth <= kJsonNestingLimit) {
                EXPECT_STREQ(ovsGetSnmpCommunity(), "alpha");
                EXPECT_EQ(log.Text(), "");
            } else {
                EXPECT_STREQ(ovsGetSnmpCommunity(), "quarto");
                EXPECT_NE(log.Text().find("not a JSON object"), std::string::npos);
            }
        }
    }
}

}  // namespace
