// The bounded JSON parser: nesting of arrays and objects counted together
// against one limit, and picojson's own results for everything within it.
#include "foundation/json_parse.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/tests/allocation_meter.h"
#include "foundation/tests/test_support.h"

namespace {

using orvik_test::NestedJson;

const char* const kShapes[] = {"{", "[", "{[", "[{"};
const size_t kDepths[] = {
    1, kJsonNestingLimit - 1, kJsonNestingLimit, kJsonNestingLimit + 1, 100000, 1000000};

// Beyond the limit the container that opens one level too deep is an error
// where it stands: the value keeps the levels above it, ending in null.
TEST(JsonParseTest, ArraysAndObjectsNestUpToTheLimitTogether) {
    for (const char* shape : kShapes) {
        for (size_t depth : kDepths) {
            SCOPED_TRACE(std::string(shape) + " x " + std::to_string(depth));
            const std::string text = NestedJson(shape, depth, "1");
            picojson::value value;
            const std::string error = ParseJson(value, text);
            if (depth <= kJsonNestingLimit) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(value.serialize(), text);
            } else {
                EXPECT_NE(error.find("syntax error"), std::string::npos) << error.substr(0, 80);
                EXPECT_EQ(value.serialize(), NestedJson(shape, kJsonNestingLimit, "null"));
            }
        }
    }
}

TEST(JsonParseTest, AClosedContainerGivesItsLevelBack) {
    const std::string deepest = NestedJson("[{", kJsonNestingLimit - 1, "2");
    std::string shallowRun = "[";
    for (int i = 0; i < 5000; ++i) {
        shallowRun += R"({"k":[[1]]},)";
    }
    shallowRun += "0]";
    const std::string texts[] = {
        // siblings each as deep as the limit allows
        R"({"a":)" + deepest + R"(,"b":)" + deepest + "}",
        "[" + deepest + "," + deepest + "," + deepest + "]",
        // many shallow containers one after the other
        shallowRun,
    };
    for (const std::string& text : texts) {
        picojson::value value;
        EXPECT_EQ(ParseJson(value, text), "") << text.substr(0, 80);
        EXPECT_EQ(value.serialize(), text) << text.substr(0, 80);
    }
}

// Within the limit the value is picojson's, whole or built up to the error.
TEST(JsonParseTest, ShallowTextBuildsWhatPicojsonBuilds) {
    const std::vector<std::string> texts = {
        // whole documents
        R"({"b":[1,2.5,-3e2],"a":{"x":null,"y":true,"z":"t\u00e9xt\n"}})",
        R"(  [false, "", {}, []]  )",
        "17",
        // syntax errors: what was built before them stays
        R"({"DeviceID":"ORVIK R100","Available3LayersMediaRID":["03",)",
        R"({"a":1,"b")",
        "[1,2",
        "tru",
        "",
        "  ",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        picojson::value expected;
        const std::string expectedError = picojson::parse(expected, text);
        picojson::value value;
        EXPECT_EQ(ParseJson(value, text).empty(), expectedError.empty());
        EXPECT_EQ(value.serialize(), expected.serialize());
    }
}

// Only a text that is one JSON value in full, blanks aside, parses; the
// error says where the parse stopped.
TEST(JsonParseTest, OnlyOneWholeValueParses) {
    struct Row {
        std::string text;
        const char* error;  // empty: parses
    };
    const std::string medium = R"({"No":3,"MediaName":"Roll-Finish")";
    const Row rows[] = {
        // blanks around one value
        {medium + "}", ""},
        {" \t\r\n" + medium + "} \t\r\n", ""},
        // cut short
        {R"({"No":3,"MediaName":"Roll-Fin)", "syntax error at line 1, byte 29"},
        {medium, "syntax error at line 1, byte 33"},
        {"", "syntax error at line 1, byte 0"},
        {" \n ", "syntax error at line 2, byte 3"},
        // text after the value
        {medium + "}]]]", "syntax error at line 1, byte 34"},
        {medium + "} x", "syntax error at line 1, byte 35"},
        {medium + "}\n{}", "syntax error at line 2, byte 35"},
        {"1 2", "syntax error at line 1, byte 2"},
        // one member nested a level too deep
        {R"({"No":3,"x":)" + orvik_test::NestedJson("[", kJsonNestingLimit, "1") + "}",
         "syntax error at line 1, byte 111"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 80));
        picojson::value value;
        EXPECT_EQ(ParseJson(value, row.text), row.error);
    }
    // the value before the text after it is whole, for callers that keep it
    picojson::value value;
    picojson::value whole;
    EXPECT_NE(ParseJson(value, medium + "}]]]"), "");
    EXPECT_EQ(ParseJson(whole, medium + "}"), "");
    EXPECT_EQ(value.serialize(), whole.serialize());
}

// The error of a long text that fails early holds no part of it.
TEST(JsonParseTest, TheErrorOfALongTextIsShort) {
    constexpr size_t kLength = 12 << 20;
    constexpr size_t kSlack = 1 << 16;  // the containers built before the error
    const std::string tail(kLength, 'a');
    const std::string texts[] = {
        "x" + tail,
        orvik_test::NestedJson("{[", kJsonNestingLimit + 1, "1") + tail,
        "{}" + tail,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        picojson::value value;
        const orvik_test::AllocationMeter meter;
        const std::string error = ParseJson(value, text);
        EXPECT_LE(meter.PeakBytes(), kSlack);
        EXPECT_LE(error.size(), 64u);
        EXPECT_EQ(error.rfind("syntax error at line 1, byte ", 0), 0u) << error.substr(0, 80);
    }
}

TEST(JsonParseTest, ANumberBeyondADoubleRaisesAsPicojsonDoes) {
    picojson::value value;
    EXPECT_THROW(ParseJson(value, R"({"n":1e999})"), std::overflow_error);
}

}  // namespace
