// Compare options: presets, command-line arguments and cache keys.
#include <gtest/gtest.h>

#include <unordered_set>

#include "KestrixKit/BackupTool/CompareOptions.h"

namespace kestrix {
namespace {

using P = CompareOptions::Property;
using Args = std::vector<std::string>;

TEST(CompareOptions, ArgumentsAndCacheKey) {
    struct Case {
        const char* name;
        CompareOptions options;
        Args arguments;
        std::string key;
    };
    const Case cases[] = {
        {"fast unlimited", CompareOptions::fast(), {"-X", "-st"}, "pst|dall|i"},
        {"default depth 3", CompareOptions::tmutilDefault(3), {"-X", "-@gmstu", "-D", "3"}, "p@gmstu|d3|i"},
        {"thorough", CompareOptions::thorough(1), {"-X", "-@cdefgmstu", "-D", "1"}, "p@cdefgmstu|d1|i"},
        {"ignored only", CompareOptions{{}, std::nullopt, {"B", "A"}}, {"-X", "-I", "B", "-I", "A"}, "p|dall|iA,B"},
        {"depth 0", CompareOptions{{P::uid, P::extendedAttributes}, 0, {"x y"}},
         {"-X", "-@u", "-D", "0", "-I", "x y"}, "p@u|d0|ix y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.options.arguments(), c.arguments);
        EXPECT_EQ(c.options.cacheKey(), c.key);
    }
    // Order of ignored components matters to the tool, not to the cache.
    CompareOptions ab{{P::size}, 2, {"A", "B"}}, ba{{P::size}, 2, {"B", "A"}};
    EXPECT_NE(ab, ba);
    EXPECT_NE(ab.arguments(), ba.arguments());
    EXPECT_EQ(ab.cacheKey(), ba.cacheKey());
}

TEST(CompareOptions, FromFlags) {
    // A true second argument drops the depth. A true third argument picks the tmutilDefault
    // property set instead of fast.
    EXPECT_EQ(CompareOptions::fromFlags(2, true, false), CompareOptions::fast(std::nullopt));
    EXPECT_EQ(CompareOptions::fromFlags(2, false, false), CompareOptions::fast(2));
    EXPECT_EQ(CompareOptions::fromFlags(5, false, true), CompareOptions::tmutilDefault(5));
    EXPECT_EQ(CompareOptions::fromFlags(5, true, true).arguments(), (Args{"-X", "-@gmstu"}));
}

TEST(CompareOptions, PropertyLetters) {
    std::string letters;
    for (P p : CompareOptions::allProperties) {
        letters.push_back(CompareOptions::letter(p));
        EXPECT_EQ(CompareOptions::property(std::string(1, CompareOptions::letter(p))), p);
    }
    EXPECT_EQ(letters, "@cdefgmstu");
    // Only a single letter matches, case-sensitively, so "S", pairs and the empty string give
    // nullopt.
    for (const char* bad : {"", "x", "S", "st", "@@"}) EXPECT_EQ(CompareOptions::property(bad), std::nullopt) << bad;
}

TEST(CompareOptions, HashFollowsEquality) {
    std::unordered_set<CompareOptions> set{CompareOptions::fast(), CompareOptions::fast(), CompareOptions::fast(3),
                                           CompareOptions::fast(0), CompareOptions::thorough(),
                                           CompareOptions{{P::size}, std::nullopt, {"A"}}};
    // The two fast() values are equal and collapse to one entry, leaving five distinct options.
    EXPECT_EQ(set.size(), 5u);
}

}  // namespace
}  // namespace kestrix
