// Unit tests of orvik::String and its codec.
#include "foundation/text.h"

#include <gtest/gtest.h>

namespace {

TEST(StringTest, RoundTripsUtf8) {
    const orvik::String text(std::string("a\xe3\x81\x82"));
    EXPECT_EQ(text.ToWString(), L"a\u3042");
    EXPECT_EQ(text.ToUtf8(), "a\xe3\x81\x82");
}

}  // namespace
