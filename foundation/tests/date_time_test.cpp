// Unit tests of DateTime and localtime_s.
#include "foundation/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/text.h"

namespace {

TEST(DateTimeTest, TextHasTwoDigitFieldsAndTheFullYear) {
    // Second 60, a leap second, must come out as given rather than roll into the next minute, and
    // year 10000 must widen the text instead of being cut to four digits.
    const struct {
        int year, month, day, hour, minute, second;
        const char* text;
    } cases[] = {
        {2026, 3, 7, 9, 5, 1, "2026/03/07 09:05:01"},
        {1999, 12, 31, 23, 59, 60, "1999/12/31 23:59:60"},
        {2000, 1, 1, 0, 0, 0, "2000/01/01 00:00:00"},
        {10000, 10, 10, 10, 10, 10, "10000/10/10 10:10:10"},
    };
    for (const auto& row : cases) {
        DateTime when;
        when.year = row.year;
        when.month = row.month;
        when.day = row.day;
        when.hour = row.hour;
        when.minute = row.minute;
        when.second = row.second;
        EXPECT_EQ(when.ToString(), row.text);
        EXPECT_EQ(orvik::String(when.ToWString()).ToUtf8(), row.text);
    }
    // A default value has all fields zero, and its year prints as two digits because the year is
    // padded to two places, not four.
    EXPECT_EQ(DateTime().ToString(), "00/00/00 00:00:00");
}

TEST(DateTimeTest, BuildsFromTheBrokenDownTime) {
    struct tm local = {};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 become 2026 and 03.
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 1;
    EXPECT_EQ(DateTime(local).ToString(), "2026/03/07 09:05:01");
}

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        m_hadZone = old != nullptr;
        // Copied because setenv may invalidate the pointer from getenv; the flag keeps an unset TZ
        // distinct from an empty one.
        m_oldZone = m_hadZone ? old : "";
        setenv("TZ", zone, 1);
        // Makes the C library reread TZ, which a plain setenv does not do.
        tzset();
    }
    ~ZoneScope() {
        if (m_hadZone) {
            setenv("TZ", m_oldZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_hadZone;
    std::string m_oldZone;
};

TEST(DateTimeTest, LocaltimeConvertsInTheProcessZone) {
    const time_t epoch = 0;
    struct tm result = {};
    {
        const ZoneScope zone("UTC0");
        EXPECT_EQ(localtime_s(&result, &epoch), 0);
        EXPECT_EQ(DateTime(result).ToString(), "1970/01/01 00:00:00");
    }
    {
        // POSIX offsets count westward, so -9 is nine hours ahead of UTC and the epoch reads
        // 09:00.
        const ZoneScope zone("JST-9");
        EXPECT_EQ(localtime_s(&result, &epoch), 0);
        EXPECT_EQ(DateTime(result).ToString(), "1970/01/01 09:00:00");
    }
}

TEST(DateTimeTest, NowIsTheCurrentLocalTime) {
    const ZoneScope zone("UTC0");
    const time_t before = time(nullptr);
    const DateTime now = DateTime::Now();
    const time_t after = time(nullptr);
    struct tm low = {};
    struct tm high = {};
    gmtime_r(&before, &low);
    gmtime_r(&after, &high);
    // Comparing text follows time order here since the year comes first and fields are
    // zero-padded; two bounds allow for a second ticking over.
    EXPECT_LE(DateTime(low).ToString(), now.ToString());
    EXPECT_LE(now.ToString(), DateTime(high).ToString());
}

}  // namespace
