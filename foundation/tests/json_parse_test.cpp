// The bounded JSON parser: nesting of arrays and objects counted together
// against one limit, and picojson's own results for everything within it.
#include "foundation/json_parse.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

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

// Within the limit the result is picojson's, errors and partial values alike.
TEST(JsonParseTest, ShallowTextParsesAsPicojsonParsesIt) {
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
        EXPECT_EQ(ParseJson(value, text), expectedError);
        EXPECT_EQ(value.serialize(), expected.serialize());
    }
}

TEST(JsonParseTest, ANumberBeyondADoubleRaisesAsPicojsonDoes) {
    picojson::value value;
    EXPECT_THROW(ParseJson(value, R"({"n":1e999})"), std::overflow_error);
}

}  // namespace
