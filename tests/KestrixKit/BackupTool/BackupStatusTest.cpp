/*
 * Tests for BackupStatus::parse. It reads the status command's text, a header line and a
 * brace-delimited property list in the old text style, into a value that holds the running flag,
 * percent, phase, and byte and file counts. The cases fix which malformed values merely leave a
 * field absent and when nested Progress values are taken over top-level ones. They also fix which
 * inputs make the whole parse give nullopt.
 */
#include <gtest/gtest.h>

#include "KestrixKit/BackupTool/BackupStatus.h"

namespace kestrix {
namespace {

// Wraps a body in the header line and braces the parser looks for; bodies need no indentation and
// may be on one line.
std::string output(const std::string& body) { return "Backup session status:\n{\n" + body + "}\n"; }

struct StatusCase {
    const char* name;
    std::string text;
    std::optional<BackupStatus> expected;
};

// Only isRunning and, optionally, percent are set, so a case equals this value only when parse
// fills nothing else.
BackupStatus running(std::optional<double> percent = std::nullopt) {
    BackupStatus s;
    s.isRunning = true;
    s.percent = percent;
    return s;
}

TEST(BackupStatus, ParsesToolOutput) {
    BackupStatus counts = running();
    counts.bytesCopied = 1000;
    counts.totalBytes = 4000;

    BackupStatus real = running(0.0023);
    real.phase = "Copying";
    real.bytesCopied = 48640000;
    real.totalBytes = 2115923968;
    real.filesCopied = 378;
    real.totalFiles = 9821;

    BackupStatus textFallback = running();
    textFallback.bytesCopied = 7;

    const StatusCase cases[] = {
        {"idle", output("    ClientID = \"com.apple.backupd\";\n    Percent = \"-1\";\n    Running = 0;\n"),
         BackupStatus::idle()},
        {"percent -1 text", output("Running = 1; Percent = \"-1\";"), running()},
        {"percent text", output("Running = 1; Percent = \"0.25\";"), running(0.25)},
        {"percent NaN", output("Running = 1; Percent = nan;"), running()},
        {"percent with leading space", output("Running = 1; Percent = \" 0.5\";"), running()},
        {"percent with trailing junk", output("Running = 1; Percent = \"0.5x\";"), running()},
        {"counts in Progress", output("Running = 1; Progress = { bytes = 1000; totalBytes = 4000; };"), counts},
        {"counts at top level", output("Running = 1; bytes = 1000; totalBytes = \"4000\";"), counts},
        {"decimal text in Progress falls back", output("Running = 1; Progress = { bytes = \"7.5\"; }; bytes = 7.9;"),
         textFallback},
        {"signed text in Progress", output("Running = 1; Progress = { bytes = \"+7\"; };"), textFallback},
        {"Progress that is not a dictionary", output("Running = 1; Progress = (1, 2); bytes = 7;"), textFallback},
        {"top-level value beyond 64 bits is absent", output("Running = 1; bytes = 1e300;"), running()},
        {"Progress value beyond 64 bits", output("Running = 1; Progress = { bytes = 99999999999999999999; };"),
         running()},
        {"real machine while copying",
         "Backup session status:\n{\n    BackupPhase = Copying;\n    ClientID = \"com.apple.backupd\";\n"
         "    DateOfStateChange = \"2023-03-07 03:56:03 +0000\";\n    DestinationID = \"B1C2\";\n"
         "    DestinationMountPoint = \"/Volumes/Backups\";\n    FractionOfProgressBar = \"0.9\";\n"
         "    Percent = \"-1\";\n"
         "    Progress =     {\n        Percent = \"0.0023\";\n        TimeRemaining = 5190;\n"
         "        \"_raw_Percent\" = \"0.0023\";\n        bytes = 48640000;\n        files = 378;\n"
         "        totalBytes = 2115923968;\n        totalFiles = 9821;\n    };\n    Running = 1;\n    Stopping = 0;\n}\n",
         real},
        {"no brace", "Backup session status:\nnothing\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"unreadable", output("Running = ;"), std::nullopt},
        {"root is an array", "x ( 1 )", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BackupStatus::parse(c.text), c.expected);
    }
}

TEST(BackupStatus, TopLevelPercentWinsOverProgress) {
    // Both percents are real here, and the top-level one is taken.
    auto s = BackupStatus::parse(output("Running = 1; Percent = \"0.5\"; Progress = { Percent = \"0.25\"; };"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->percent, 0.5);
}

TEST(BackupStatus, ValuesCompareByEveryField) {
    BackupStatus finishing = running();
    finishing.phase = "Finishing";
    finishing.bytesCopied = 5;
    std::string text = output("Running = 1; BackupPhase = Finishing; Progress = { bytes = 5; };");
    // Phase and bytes are the only fields set besides running; the second check shows that leaving
    // them out breaks equality.
    EXPECT_EQ(BackupStatus::parse(text), finishing);
    EXPECT_NE(BackupStatus::parse(output("Running = 1;")), finishing);
}

}  // namespace
}  // namespace kestrix
