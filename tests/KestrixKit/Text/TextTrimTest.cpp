/*
 * Runs trimmedHorizontally over pairs of input and expected output and names the input on a
 * mismatch; line breaks at either end must survive, and blank or empty input trims to empty.
 */
#include "KestrixKit/Text/TextTrim.h"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(TextTrim, HorizontallyTrimsSpacesAndTabsButNotLineBreaks) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"  a b \t", "a b"}, {"\xC2\xA0x\xE3\x80\x80", "x"}, {"\na\n", "\na\n"}, {" \t ", ""}, {"", ""}, {"\xFF ", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmedHorizontally(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace kestrix
