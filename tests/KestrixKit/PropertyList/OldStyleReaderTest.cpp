/*
 * Exercises the reader for the old text property-list format, both through OldStyleReader::read
 * and through the general read and readFile, which must recognise the format on their own.
 * Table-driven cases cover every construct, then real command output and fixture files. Malformed
 * input follows, where each error must name its line and say what was expected, and finally a
 * large input. Scalars in this format carry no type, so numbers, dates and flags are expected back
 * as strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "KestrixKit/PropertyList/OldStyleReader.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "tests/KestrixKit/PropertyList/ValuePrinter.h"

namespace kestrix::PropertyList {
namespace {

// KESTRIX_TESTDATA is a macro naming the test data folder; fixtures live under its plist
// subfolder.
std::string fixture(const std::string& name) { return std::string(KESTRIX_TESTDATA) + "/plist/" + name; }

struct ReadCase {
    const char* name;
    std::string text;
    Value expected;
};

TEST(OldStyleReader, ReadsEveryConstruct) {
    // Octal escapes take up to three digits, and \0 keeps an embedded NUL, so that expected string
    // is built with an explicit length of 5. \U takes up to four hex digits and stops early at a
    // non-hex character. A surrogate pair joins into one four-byte UTF-8 sequence, while lone
    // surrogates each become the same replacement sequence. A trailing comma in arrays and the
    // last semicolon in dictionaries are optional, and a later duplicate key wins. A top-level
    // list of key = value pairs with no braces reads as a dictionary.
    const ReadCase cases[] = {
        {"word", "Copying", "Copying"},
        {"numbersStayText", "{ Running = 0; Percent = -0.25; }", Dictionary{{"Running", "0"}, {"Percent", "-0.25"}}},
        {"wordCharacters", "a_b$c/d:e.f-g+h9", "a_b$c/d:e.f-g+h9"},
        {"emptyQuoted", "\"\"", ""},
        {"escapes", R"("a\nb\t\"q\"\\ \a\b\f\r\v")", "a\nb\t\"q\"\\ \a\b\f\r\v"},
        {"octal", R"("\012\101\351\0")", std::string("\nA\xC3\xA9\0", 5)},
        {"unicode", R"("\U00e9\U263A\U41x")", "\xC3\xA9\xE2\x98\xBA" "Ax"},
        {"surrogatePair", R"("\UD83D\UDE00")", "\xF0\x9F\x98\x80"},
        {"loneSurrogates", R"("\UD83D!\UDE00")", "\xEF\xBF\xBD!\xEF\xBF\xBD"},
        {"otherEscapes", R"("\/\$\'")", "/$'"},
        {"singleQuoted", R"('it\'s "fine"')", "it's \"fine\""},
        {"rawUtf8", "\"\xE6\x97\xA5\xE6\x9C\xAC\"", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"data", "<0fbd77>", Data{0x0f, 0xbd, 0x77}},
        {"dataWithSpaces", "< 0F bd\n7 7 >", Data{0x0f, 0xbd, 0x77}},
        {"emptyData", "<>", Data{}},
        {"emptyArray", "()", Array{}},
        {"array", "( a, \"b c\" )", Array{"a", "b c"}},
        {"trailingComma", "(a, b,)", Array{"a", "b"}},
        {"nestedEmpties", "( (), {} )", Array{Array{}, Dictionary{}}},
        {"emptyDictionary", "{}", Dictionary{}},
        {"lastSemicolonOptional", "{ a = b }", Dictionary{{"a", "b"}}},
        {"nested", "{ a = (1, 2); b = { c = <00>; }; }",
         Dictionary{{"a", Array{"1", "2"}}, {"b", Dictionary{{"c", Data{0}}}}}},
        {"duplicateKeysLastWins", "{ a = 1; a = 2; }", Dictionary{{"a", "2"}}},
        {"quotedKeys", "{ \"x y\" = z; 'q' = r; }", Dictionary{{"x y", "z"}, {"q", "r"}}},
        {"comments", "/* c */ { // line\n a /* k */ = /* v */ b; /* x */ }", Dictionary{{"a", "b"}}},
        {"byteOrderMark", "\xEF\xBB\xBF{ a = b; }", Dictionary{{"a", "b"}}},
        {"otherSpace", "\r\n{\ta\f=\vb;}\r", Dictionary{{"a", "b"}}},
        {"stringsFile", "a = b;\n\"c\" = \"d\";\n", Dictionary{{"a", "b"}, {"c", "d"}}},
        {"stringsFileLastSemicolonOptional", "a = b", Dictionary{{"a", "b"}}},
        {"stringsFileWithComments", "/* x */ a = (b); // y\n", Dictionary{{"a", Array{"b"}}}},
        {"slashWord", "{ path = /usr/bin/tmutil; }", Dictionary{{"path", "/usr/bin/tmutil"}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A thrown error becomes a test failure, so the remaining cases still run.
        try {
            // OldStyleReader::read is called directly, without format detection.
            EXPECT_EQ(OldStyleReader::read(c.text), c.expected);
            EXPECT_EQ(read(c.text), c.expected);  // the format is detected as old-style
        } catch (const PropertyListError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(OldStyleReader, ReadsTheBackupStatusOutput) {
    // The text is laid out like the backup status output, with irregular spaces before a nested
    // dictionary and a quoted key that starts with an underscore.
    const std::string status = R"({
    BackupPhase = Copying;
    ClientID = "com.apple.backupd";
    DateOfStateChange = "2023-03-07 03:56:03 +0000";
    Progress =     {
        Percent = "0.0023";
        TimeRemaining = 5190;
        bytes = 48640000;
        "_raw_Percent" = "0.0023";
    };
    Running = 1;
}
)";
    // Every value, including 5190 and 1, comes back as text.
    EXPECT_EQ(read(status), Value(Dictionary{
                                {"BackupPhase", "Copying"},
                                {"ClientID", "com.apple.backupd"},
                                {"DateOfStateChange", "2023-03-07 03:56:03 +0000"},
                                {"Progress", Dictionary{{"Percent", "0.0023"},
                                                        {"TimeRemaining", "5190"},
                                                        {"bytes", "48640000"},
                                                        {"_raw_Percent", "0.0023"}}},
                                {"Running", "1"},
                            }));
}

TEST(OldStyleReader, ReadsRealWorldFiles) {
    // The fixture's contents are spelled out in full, so any extra or missing key fails.
    EXPECT_EQ(readFile(fixture("plist-nextstep2.plist")),
              Value(Dictionary{{"key1", "Value1"},
                               {"key2", "value3"},
                               {"DateOfStateChange", "2022-12-18 05:51:30 +0000"},
                               {"Destination", "F134545"},
                               {"Progress", Dictionary{{"Percent", "0.4563777755358589"}}}}));
    // A top-level array of dictionaries.
    EXPECT_EQ(readFile(fixture("o3.ostep")),
              Value(Array{Dictionary{{"AFirstKey", "A First Value"}, {"ASecondKey", "A Second Value"}},
                          Dictionary{{"CFirstKey", "C First Value"}, {"CSecondKey", "C Second Corrected Value"}}}));
    // Only selected entries are checked here; find returns a pointer to the value under a key.
    const Value o2 = readFile(fixture("o2.ostep"));
    EXPECT_EQ(*o2.find("Some Int"), Value("32434543632"));
    EXPECT_EQ(*o2.find("Keys & \"entities\""), Value("hello world & others <nodes> are fun!?'"));
    EXPECT_EQ(*o2.find("Some String with Unicode entity"), Value("Yeah check this: \xE1\x88\xB4 !!!"));
    EXPECT_EQ(o2.find("Some UTF8 strings")->asArray()->size(), 9u);
    const Value strings = readFile(fixture("test.strings"));
    // A strings file with no braces reads as one dictionary of 12 entries.
    EXPECT_EQ(strings.asDictionary()->size(), 12u);
    EXPECT_EQ(*strings.find("ENTRY7"), Value("j\xC4\x99zyk polski"));
    // A project file nests its objects under identifier keys; the ASSERTs stop the test before a
    // null pointer would be dereferenced.
    const Value project = readFile(fixture("plist-nextstep.plist"));
    const Value* objects = project.find("objects");
    ASSERT_NE(objects, nullptr);
    const Value* target = objects->find("15D488AC1BD3D6C700EC46B1");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target->find("name"), Value("Lemon Setup"));
    EXPECT_EQ(*target->find("buildPhases"), Value(Array{"15D488B01BD3D6D000EC46B1"}));
}

// line is the number the message must start with, and says is a phrase it must contain somewhere.
struct MalformedCase {
    const char* name;
    std::string text;
    int line;
    const char* says;
};

TEST(OldStyleReader, ExplainsMalformedInput) {
    const MalformedCase cases[] = {
        {"emptyInput", "", 1, "expected a value, found the end of the text"},
        {"onlyComment", "// nothing\n", 2, "expected a value, found the end of the text"},
        {"unterminatedString", "{\n a = \"abc;\n}", 3, "for the text begun on line 2, found the end of the text"},
        {"unterminatedSingleQuoted", "'abc", 1, "expected a closing \xE2\x80\x9C'\xE2\x80\x9D"},
        {"unterminatedDictionary", "{ a = b;\n", 2,
         "expected a key or \xE2\x80\x9C}\xE2\x80\x9D to close the dictionary opened on line 1, found the end of the text"},
        {"unterminatedNested", "{ a = {\n b = c; };\n", 3, "to close the dictionary opened on line 1"},
        {"unterminatedArray", "(a,\n b", 2,
         "expected \xE2\x80\x9C,\xE2\x80\x9D or \xE2\x80\x9C)\xE2\x80\x9D to close the array opened on line 1"},
        {"unterminatedComment", "{ a = b; /* never\n", 2, "to close the comment begun on line 1"},
        {"unterminatedData", "<0fbd", 1, "to close the data begun on line 1"},
        {"missingEquals", "{ a b; }", 1, "expected \xE2\x80\x9C=\xE2\x80\x9D after the key \xE2\x80\x9C" "a\xE2\x80\x9D, found \xE2\x80\x9C" "b\xE2\x80\x9D"},
        {"missingSemicolon", "{ a = b\n c = d; }", 2,
         "expected \xE2\x80\x9C;\xE2\x80\x9D after the value of \xE2\x80\x9C" "a\xE2\x80\x9D, found \xE2\x80\x9C" "c\xE2\x80\x9D"},
        {"oddHexDigits", "<0fb>", 1, "a second hexadecimal digit"},
        {"notHex", "<0g>", 1, "expected a hexadecimal digit or \xE2\x80\x9C>\xE2\x80\x9D in the data, found \xE2\x80\x9Cg\xE2\x80\x9D"},
        {"garbageAfterValue", "{ a = b; }\n x", 2, "expected nothing more after the value, found \xE2\x80\x9Cx\xE2\x80\x9D"},
        {"twoValues", "(a) (b)", 1, "expected nothing more after the value"},
        {"missingValue", "{ a = ; }", 1, "expected a value, found \xE2\x80\x9C;\xE2\x80\x9D"},
        {"lonelyComma", "(,)", 1, "expected a value, found \xE2\x80\x9C,\xE2\x80\x9D"},
        {"doubleComma", "(a,,b)", 1, "expected a value, found \xE2\x80\x9C,\xE2\x80\x9D"},
        {"semicolonInArray", "(a; b)", 1, "found \xE2\x80\x9C;\xE2\x80\x9D"},
        {"arrayCloserInDictionary", "{ a = b; )", 1, "expected a key or \xE2\x80\x9C}\xE2\x80\x9D"},
        {"keyNotText", "{ (a) = b; }", 1, "expected a key or \xE2\x80\x9C}\xE2\x80\x9D"},
        {"strayCharacter", "{ a = b#; }", 1, "found \xE2\x80\x9C#\xE2\x80\x9D"},
        {"nonAsciiWord", "{ a = \xC3\xA9; }", 1, "found \xE2\x80\x9C\xC3\xA9\xE2\x80\x9D"},
        {"nulByte", std::string("{ a = \0; }", 10), 1, "found the byte 0x00"},
        {"stringsFileMissingEquals", "a = b;\nc d;", 2, "expected \xE2\x80\x9C=\xE2\x80\x9D after the key"},
        {"stringsFileMissingSemicolon", "a = b c = d;", 1, "expected \xE2\x80\x9C;\xE2\x80\x9D after the value of"},
        {"octalTooLarge", R"("\777")", 1, "octal escape"},
        {"emptyUnicodeEscape", R"("\Ux")", 1, "hexadecimal digits after"},
        {"lineCountsCarriageReturns", "{\r\r\n\r a b; }", 4, "expected \xE2\x80\x9C=\xE2\x80\x9D"},
        {"tooDeep", std::string(100000, '('), 1, "nested more than 512 levels deep"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Reaching the next line means the malformed text was accepted.
            const Value v = OldStyleReader::read(c.text);
            ADD_FAILURE() << "read without an error";
        } catch (const PropertyListError& e) {
            const std::string message = e.what();
            // rfind at position 0 matches only a prefix, so the message must begin with exactly
            // this text and line number.
            EXPECT_EQ(message.rfind("The property list is malformed at line " + std::to_string(c.line) + ": ", 0), 0u)
                << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

TEST(OldStyleReader, ReadsLargeInput) {
    // 200000 array items and a string of 200000 escape pairs check that size alone does not break
    // the reader.
    std::string text = "{ list = (";
    for (int i = 0; i < 200000; ++i) text += "item" + std::to_string(i) + ", ";
    text += "); long = \"";
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        // Each repetition holds a \n escape and a \U escape, expected back as a real newline and
        // the two-byte UTF-8 form.
        text += "ab\\n\\U00e9";
        expected += "ab\n\xC3\xA9";
    }
    text += "\"; }";
    const Value v = OldStyleReader::read(text);
    ASSERT_NE(v.find("list"), nullptr);
    EXPECT_EQ(v.find("list")->asArray()->size(), 200000u);
    // Checking the last item as well as the count shows the list was read to its end.
    EXPECT_EQ(v.find("list")->asArray()->back(), Value("item199999"));
    EXPECT_EQ(*v.find("long"), Value(expected));
}

}  // namespace
}  // namespace kestrix::PropertyList
