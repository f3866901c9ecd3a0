/*
 * Checks the locale-aware text formatters: byte sizes, durations, relative times, timestamps and
 * dates, grouped and compact counts, month-day labels, picking a locale from environment values,
 * and spacing camel-case words. Every call names its locale, and where it matters its time zone,
 * so results do not depend on the host. The table-driven suites pin exact strings, including the
 * narrow no-break space before AM/PM. One test runs the same calls repeatedly and on four threads
 * at once to show that formatters kept between calls answer each call only for its own locale and
 * zone.
 */
#include "KestrixKit/Insight/Fmt.h"
#include "KestrixKit/Platform/StopToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrix {
namespace {

using namespace std::chrono;
using Date = Fmt::Date;

// The narrow no-break space that CLDR puts between a time and its AM/PM marker.
const std::string nnbsp = "\u202F";

// 2024-03-05 08:15:42 UTC.
const Date reference = Date(seconds(1709626542));

// No byte count is shown as an em dash.
struct SizeCase {
    std::optional<std::int64_t> bytes;
    std::string expected;
};

class FmtSize : public ::testing::TestWithParam<SizeCase> {};

// Decimal units with rounding to the unit's precision, all shown by example in the table below.
TEST_P(FmtSize, FormatsDecimalUnitsByMagnitude) {
    EXPECT_EQ(Fmt::size(GetParam().bytes, "en_US"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FmtSize,
    ::testing::Values(SizeCase{std::nullopt, "\u2014"}, SizeCase{0, "Zero kB"}, SizeCase{1, "1 byte"},
                      SizeCase{999, "999 bytes"}, SizeCase{1000, "1 kB"}, SizeCase{1500, "2 kB"},
                      SizeCase{999'499, "999 kB"}, SizeCase{999'999, "1 MB"}, SizeCase{1'234'567, "1.2 MB"},
                      SizeCase{5'000'000'000, "5 GB"}, SizeCase{1'234'567'890'123, "1.23 TB"},
                      SizeCase{2'500'000'000'000'000, "2.5 PB"},
                      SizeCase{999'990'000'000'000'000, "999.99 PB"}, SizeCase{999'995'000'000'000'000, "1 EB"},
                      SizeCase{1'500'000'000'000'000'000, "1.5 EB"},
                      SizeCase{std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
                      SizeCase{-1500, "-2 kB"}, SizeCase{std::numeric_limits<std::int64_t>::min(), "-9.22 EB"}));

// German uses a decimal comma; French also puts a narrow no-break space before the unit and uses
// its own unit letters.
TEST(FmtSize, FollowsTheLocale) {
    EXPECT_EQ(Fmt::size(1'500'000, "de_DE"), "1,5 MB");
    EXPECT_EQ(Fmt::size(std::numeric_limits<std::int64_t>::max(), "de_DE"), "9,22 EB");
    EXPECT_EQ(Fmt::size(std::numeric_limits<std::int64_t>::max(), "fr_FR"), "9,22" + nnbsp + "Eo");
    // Zero is a word in the locale's language, not a digit.
    const std::string zero = Fmt::size(0, "de_DE");
    // Zero is spelled out: it holds no digit 0 and differs from the English word.
    EXPECT_EQ(zero.find('0'), std::string::npos) << zero;
    EXPECT_NE(zero, Fmt::size(0, "en_US"));
}

struct DurationCase {
    std::optional<double> seconds;
    Fmt::UnitsStyle style;
    std::string expected;
};

class FmtDuration : public ::testing::TestWithParam<DurationCase> {};

// An unknown duration, NaN or infinity gives an em dash. Anything below two minutes, negatives
// included, shows the floor of 1m. Units are cut, never rounded, so 3599 s gives 59m, and only the
// two largest units show: 93,599 s is 1 d 1 h 59 m 59 s, which gives 1d 1h. The style picks the
// unit words and the separator.
TEST_P(FmtDuration, UsesTheUnitsOfItsMagnitude) {
    EXPECT_EQ(Fmt::duration(GetParam().seconds, GetParam().style, "en_US"), GetParam().expected);
}

constexpr auto abbreviated = Fmt::UnitsStyle::abbreviated;
INSTANTIATE_TEST_SUITE_P(
    Table, FmtDuration,
    ::testing::Values(
        DurationCase{std::nullopt, abbreviated, "\u2014"},
        DurationCase{std::numeric_limits<double>::quiet_NaN(), abbreviated, "\u2014"},
        DurationCase{std::numeric_limits<double>::infinity(), abbreviated, "\u2014"},
        // The one-minute floor.
        DurationCase{-30, abbreviated, "1m"}, DurationCase{0, abbreviated, "1m"}, DurationCase{30, abbreviated, "1m"},
        DurationCase{59, abbreviated, "1m"}, DurationCase{60, abbreviated, "1m"},
        // Minutes only below an hour: whole minutes, never rounded up into the next unit.
        DurationCase{119, abbreviated, "1m"}, DurationCase{3599, abbreviated, "59m"},
        DurationCase{3600, abbreviated, "1h"}, DurationCase{3660, abbreviated, "1h 1m"},
        DurationCase{86399, abbreviated, "23h 59m"}, DurationCase{86400, abbreviated, "1d"},
        DurationCase{90000, abbreviated, "1d 1h"},
        // Minutes and seconds beyond two units are dropped.
        DurationCase{90000 + 3599, abbreviated, "1d 1h"}, DurationCase{400 * 86400.0 + 7200, abbreviated, "400d 2h"},
        DurationCase{90000, Fmt::UnitsStyle::full, "1 day, 1 hour"},
        DurationCase{3599, Fmt::UnitsStyle::full, "59 minutes"},
        DurationCase{7200, Fmt::UnitsStyle::full, "2 hours"},
        DurationCase{90000, Fmt::UnitsStyle::short_, "1 day, 1 hr"},
        DurationCase{3600, Fmt::UnitsStyle::positional, "1:00"},
        DurationCase{86399, Fmt::UnitsStyle::positional, "23:59"},
        DurationCase{90000 + 86400, Fmt::UnitsStyle::spellOut, "two days, one hour"}));

// Steps of 997 s land on many different minute and second remainders across three days; one comma
// at most means no more than two units appear.
TEST(FmtDuration, NeverShowsSecondsOrMoreThanTwoUnits) {
    for (double s = 0; s < 3 * 86400.0; s += 997) {
        const std::string text = Fmt::duration(s, Fmt::UnitsStyle::full, "en_US");
        EXPECT_EQ(text.find("second"), std::string::npos) << text;
        EXPECT_LE(std::count(text.begin(), text.end(), ','), 1) << text;
    }
}

struct RelativeCase {
    const char* name;
    std::optional<Date> date;
    std::string expected;
};

class FmtRelative : public ::testing::TestWithParam<RelativeCase> {};

// relative(date, now, locale, zone) names the largest whole unit: 90 minutes gives 1 hour, 10 days
// gives 1 week and 40 days gives 1 month. Equal moments give "in 0 seconds", and no date gives
// "Never".
TEST_P(FmtRelative, NamesTheLargestUnitThatDiffers) {
    EXPECT_EQ(Fmt::relative(GetParam().date, reference, "en_US", "UTC"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FmtRelative,
    ::testing::Values(RelativeCase{"none", std::nullopt, "Never"},
                      RelativeCase{"threeHoursAgo", reference - hours(3), "3 hours ago"},
                      RelativeCase{"inTwoDays", reference + hours(48), "in 2 days"},
                      RelativeCase{"ninetyMinutes", reference - minutes(90), "1 hour ago"},
                      RelativeCase{"seconds", reference - seconds(30), "30 seconds ago"},
                      RelativeCase{"same", reference, "in 0 seconds"},
                      RelativeCase{"tenDays", reference - hours(24 * 10), "1 week ago"},
                      RelativeCase{"fortyDays", reference - hours(24 * 40), "1 month ago"},
                      RelativeCase{"inAYear", reference + hours(24 * 400), "in 1 year"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FmtRelative, CountsCalendarDaysInTheGivenTimeZone) {
    // 23:30 to 00:30 the next day is one hour, not a day: whole units count, not calendar
    // boundaries crossed.
    const Date late = Date(seconds(1709681400));  // 2024-03-05 23:30 UTC
    EXPECT_EQ(Fmt::relative(late, late + hours(1), "en_US", "UTC"), "1 hour ago");
    EXPECT_EQ(Fmt::relative(late, late + hours(1), "en_US", "Asia/Tokyo"), "1 hour ago");
    // The night clocks spring forward in Berlin has 23 hours: 23 hours before 13:00 on 31 March
    // 2024 (CEST) is 13:00 on the 30th (CET), one calendar day there but 23 hours in UTC.
    const Date afternoon = Date(seconds(1711882800));  // 2024-03-31 11:00 UTC
    EXPECT_EQ(Fmt::relative(afternoon - hours(23), afternoon, "en_US", "UTC"), "23 hours ago");
    // In UTC the same span stays 23 hours; only the zone changes the answer.
    EXPECT_EQ(Fmt::relative(afternoon - hours(23), afternoon, "en_US", "Europe/Berlin"), "1 day ago");
}

TEST(FmtRelative, FollowsTheLocale) {
    EXPECT_EQ(Fmt::relative(reference - hours(3), reference, "de_DE", "UTC"), "vor 3 Stunden");
}

// Berlin is one hour ahead of UTC at the reference moment, hence 9:15; en_US puts the narrow
// no-break space before AM.
TEST(FmtTimestamp, ShowsAbbreviatedDateAndShortTimeWithoutSeconds) {
    EXPECT_EQ(Fmt::timestamp(reference, "en_US", "UTC"), "Mar 5, 2024, 8:15" + nnbsp + "AM");
    EXPECT_EQ(Fmt::timestamp(reference, "en_US", "Europe/Berlin"), "Mar 5, 2024, 9:15" + nnbsp + "AM");
    EXPECT_EQ(Fmt::timestamp(reference, "de_DE", "Europe/Berlin"), "05.03.2024, 09:15");
    // The date alone, on the day of the zone: late in the evening in New York is the day before.
    EXPECT_EQ(Fmt::date(reference, "en_US", "UTC"), "Mar 5, 2024");
    // Nine hours before the reference moment is still the previous day in New York.
    EXPECT_EQ(Fmt::date(reference - hours(9), "en_US", "America/New_York"), "Mar 4, 2024");
    EXPECT_EQ(Fmt::date(reference, "de_DE", "Europe/Berlin"), "05.03.2024");
}

// The seconds field lets two moments one second apart format differently.
TEST(FmtTimestamp, WithSecondsTellsApartTwoDatesInOneMinute) {
    EXPECT_EQ(Fmt::timestampWithSeconds(reference + seconds(7), "en_US", "UTC"), "Mar 5, 2024, 8:15:49" + nnbsp + "AM");
    EXPECT_EQ(Fmt::timestampWithSeconds(reference + seconds(7), "de_DE", "Europe/Berlin"), "05.03.2024, 09:15:49");
    EXPECT_NE(Fmt::timestampWithSeconds(reference, "en_US", "UTC"), Fmt::timestampWithSeconds(reference + seconds(1), "en_US", "UTC"));
}

// integer groups digits by locale; compactCount leaves 950 alone, shows 12,345 as 12K with no
// decimal, and 1,234,567 as 1.2M with one.
TEST(FmtCounts, GroupsIntegersAndAbbreviatesLargeCounts) {
    EXPECT_EQ(Fmt::integer(0, "en_US"), "0");
    EXPECT_EQ(Fmt::integer(1234567, "en_US"), "1,234,567");
    EXPECT_EQ(Fmt::integer(-9876, "en_US"), "-9,876");
    EXPECT_EQ(Fmt::integer(1234567, "de_DE"), "1.234.567");
    EXPECT_EQ(Fmt::compactCount(950, "en_US"), "950");
    EXPECT_EQ(Fmt::compactCount(12'345, "en_US"), "12K");
    EXPECT_EQ(Fmt::compactCount(1'234'567, "en_US"), "1.2M");
}

// Nine hours earlier is the previous day in UTC but still the same day in Berlin, one hour ahead.
TEST(FmtMonthDay, ShowsAbbreviatedMonthAndDayInTheGivenZone) {
    EXPECT_EQ(Fmt::monthDay(reference, "en_US", "UTC"), "Mar 5");
    EXPECT_EQ(Fmt::monthDay(reference - hours(9), "en_US", "Europe/Berlin"), "Mar 5");
    EXPECT_EQ(Fmt::monthDay(reference - hours(9), "en_US", "UTC"), "Mar 4");
    EXPECT_EQ(Fmt::monthDay(reference, "de_DE", "UTC"), "5. M\u00e4rz");
}

// Formatters are kept between calls: whatever was formatted before, on this thread or another,
// a call reads only its own locale and zone, and the same dates come out on every thread at once.
TEST(FmtKeptFormatters, AnswerEachCallForItsOwnLocaleAndZone) {
    // Each round makes 3 zones × 2 locales × 3 strings = 18, in zone, then locale, then call
    // order, so index 6 is Berlin's first en_US string and 9 its first de_DE string.
    const auto formatAll = [] {
        std::vector<std::string> out;
        for (int round = 0; round < 3; ++round) {
            for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Tokyo"}) {
                for (const char* locale : {"en_US", "de_DE"}) {
                    out.push_back(Fmt::monthDay(reference + hours(16), locale, zone));
                    out.push_back(Fmt::timestamp(reference, locale, zone));
                    out.push_back(Fmt::relative(reference - hours(9), reference, locale, zone));
                }
            }
        }
        return out;
    };
    const std::vector<std::string> here = formatAll();
    EXPECT_EQ(here[0], "Mar 6");                         // 00:15 in UTC the next day
    EXPECT_EQ(here[6], "Mar 6");                         // 01:15 in Berlin
    EXPECT_EQ(here[7], "Mar 5, 2024, 9:15" + nnbsp + "AM");
    EXPECT_EQ(here[9], "6. M\u00e4rz");
    EXPECT_EQ(here[11], "vor 9 Stunden");
    // The second round must repeat the first exactly, so no formatter keeps state from an earlier
    // locale or zone.
    EXPECT_TRUE(std::equal(here.begin(), here.begin() + 18, here.begin() + 18));
    std::vector<std::vector<std::string>> elsewhere(4);
    {
        // Four threads each run all rounds at once; the inner block ends the threads' lifetime
        // before their results are compared with this thread's results.
        std::vector<JThread> threads;
        for (auto& result : elsewhere) threads.emplace_back([&result, &formatAll] { result = formatAll(); });
    }
    for (const auto& result : elsewhere) EXPECT_EQ(result, here);
}

// A null value and an empty value both count as unset.
struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::string expected;
};

class FmtLocale : public ::testing::TestWithParam<LocaleCase> {};

// LC_ALL wins, then LC_MESSAGES, then LANG, with empty values skipped. C, POSIX and C.UTF-8 fall
// back to en_US, and a codeset or @modifier is cut off.
TEST_P(FmtLocale, PicksTheVariableSetlocaleWould) {
    const auto& c = GetParam();
    EXPECT_EQ(Fmt::localeFromValues(c.lcAll, c.lcMessages, c.lang), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FmtLocale,
                         ::testing::Values(LocaleCase{nullptr, nullptr, nullptr, "en_US"},
                                           LocaleCase{"", "", "", "en_US"},
                                           LocaleCase{nullptr, nullptr, "C", "en_US"},
                                           LocaleCase{nullptr, nullptr, "POSIX", "en_US"},
                                           LocaleCase{nullptr, nullptr, "C.UTF-8", "en_US"},
                                           LocaleCase{nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
                                           LocaleCase{nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
                                           LocaleCase{"pt_BR", "fr_FR", "de_DE", "pt_BR"},
                                           LocaleCase{"", "fr_FR", "de_DE", "fr_FR"},
                                           LocaleCase{nullptr, nullptr, "de_DE.ISO-8859-15@euro", "de_DE"}));

struct HumanizeCase {
    std::string input;
    std::string expected;
};

class HumanizeCamelCase : public ::testing::TestWithParam<HumanizeCase> {};

// A space goes before each uppercase character except the first, so "ABC" gives "A B C" and "x1Y"
// gives "x1 Y".
TEST_P(HumanizeCamelCase, SpacesBeforeUppercaseCharacters) {
    EXPECT_EQ(humanizeCamelCase(GetParam().input), GetParam().expected);
}

// Non-ASCII uppercase letters count, but a titlecase digraph does not. A base letter with its
// combining mark is one character, and a byte that is not UTF-8 passes through while the next
// capital still gets its space.
INSTANTIATE_TEST_SUITE_P(
    Table, HumanizeCamelCase,
    ::testing::Values(HumanizeCase{"ThinningPreBackup", "Thinning Pre Backup"}, HumanizeCase{"fileSize", "file Size"},
                      HumanizeCase{"ABC", "A B C"}, HumanizeCase{"", ""}, HumanizeCase{"copying", "copying"},
                      HumanizeCase{"Copying", "Copying"}, HumanizeCase{"x1Y", "x1 Y"},
                      HumanizeCase{"a-b_c 2", "a-b_c 2"},
                      // Non-ASCII uppercase letters; a titlecase digraph is not uppercase.
                      HumanizeCase{"\u00C9tatFinal", "\u00C9tat Final"}, HumanizeCase{"straße\u1E9E", "straße \u1E9E"},
                      HumanizeCase{"a\u01C5", "a\u01C5"},
                      // E + combining acute is one character: uppercase, and kept unchanged.
                      HumanizeCase{"ab" "E\u0301t", "ab E\u0301t"}, HumanizeCase{"e\u0301E\u0301", "e\u0301 E\u0301"},
                      // Bytes that are not UTF-8 pass through unchanged.
                      HumanizeCase{"a\xff" "B", "a\xff B"}));

}  // namespace
}  // namespace kestrix
