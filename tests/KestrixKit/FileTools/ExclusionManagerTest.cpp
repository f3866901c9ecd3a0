/*
 * Tests ExclusionStatus and ExclusionManager. A shell script named tmutil appends each run's
 * arguments to a calls file in the temporary folder and prints canned text. Each test can then
 * check both how the printed output is read and how many runs were made with which arguments.
 * ExclusionStatus is checked alone for its explanation, toggling, hashing and raw names, and
 * parseOutput as a pure function. effectiveStates and status are checked through a single tool run
 * whose lines are matched back to the asked paths, also by canonical form. exclude and include are
 * checked for the arguments they pass and the errors they raise.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "KestrixKit/FileTools/ExclusionManager.h"
#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "tests/support/TempDir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using State = ExclusionState;
using Reason = ExclusionReason;

// Reads the whole file as raw bytes; if the file cannot be opened the stream yields nothing and
// the result is an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in tool that records each run's arguments (one per line, runs separated by "--") and
// prints `output`.
ExclusionManager managerPrinting(const TempDir& dir, const std::string& output) {
    // The script prints output.txt with cat at each run, so what it prints is whatever that file
    // holds when the tool is started, not when the manager is built.
    dir.write("output.txt", output);
    // printf repeats its format for every argument, and "--" is just one more argument, so a run
    // with N arguments adds N+1 lines. For example, isexcluded with /x /y /z adds five lines
    // ending in "--".
    auto tool = dir.script("tmutil", "d=$(dirname \"$0\"); printf '%s\\n' \"$@\" -- >> \"$d/calls\"; cat \"$d/output.txt\"");
    return ExclusionManager(TMUtilRunner(tool.string()));
}

// Every status that is not togglable is either unknown or excluded for a reason the user cannot
// undo here: a parent's exclusion or a system-wide rule.
TEST(ExclusionStatus, ExplanationAndToggling) {
    struct Case {
        State state;
        std::optional<Reason> reason;
        bool canToggle;
        std::string explanation;
    };
    const Case cases[] = {
        {State::included, std::nullopt, true, "Included in backups."},
        {State::unknown, std::nullopt, false, "This item no longer exists."},
        {State::excluded, std::nullopt, true, "Excluded."},
        {State::excluded, Reason::ownMarker, true, "Excluded — this item is marked directly."},
        {State::excluded, Reason::inherited, false,
         "Excluded because a parent folder is excluded, or macOS excludes this location by default. Remove the "
         "exclusion from the parent instead."},
        {State::excluded, Reason::systemSkipPath, false,
         "Excluded by a system-wide rule. Changing it requires administrator privileges, which this app does not "
         "request."},
    };
    // All six statuses share the path /p, so each insert can only succeed if equality and hashing
    // also take state and reason into account, not the path alone.
    std::unordered_set<ExclusionStatus> seen;
    for (const auto& c : cases) {
        ExclusionStatus s{"/p", c.state, c.reason};
        // The explanation is streamed into the failure message so a wrong toggle result shows
        // which case it came from.
        EXPECT_EQ(s.canToggle(), c.canToggle) << s.explanation();
        EXPECT_EQ(s.explanation(), c.explanation);
        EXPECT_EQ(s.isExcluded(), c.state == State::excluded);
        EXPECT_TRUE(seen.insert(s).second);
        EXPECT_EQ(s.id(), "/p");
    }
    // rawValue gives the lower-case name of each state, one per enumerator.
    EXPECT_EQ(rawValue(State::included), "included");
    EXPECT_EQ(rawValue(State::excluded), "excluded");
    EXPECT_EQ(rawValue(State::unknown), "unknown");
}

// parseOutput is static and works on text alone, so no tool or folder is needed here.
TEST(ExclusionManager, ParsesEachOutputLineIntoAPathAndState) {
    const std::string output =
        "[Excluded]     /a b/c\n"
        "[Included] /d\n"
        "\n"
        "[Excluded]/e\n"
        "[Maybe]  /f\n"
        "no bracket at all\n"
        "x]y\n"
        "[Included] \t/g  \n"
        "[Excluded]   \n"
        // Older systems: a sign, a tab and the path.
        "-\t/old/excluded\n"
        "+\t/old/included [1]\n"
        "- /not/the/old/form\n"
        "[Included] /last";
    // Traced against the input: the path is the text after the first ']' with only leading spaces
    // dropped, so "\t/g  " keeps its tab and trailing spaces, and "[Excluded]/e" needs no space at
    // all. A word other than Excluded or Included gives unknown, and "x]y" yields path "y". Blank
    // lines and lines without ']' are skipped. A '-' or '+' sign counts only when a tab follows
    // it. The last line is read although no newline ends it.
    const std::vector<std::pair<std::string, State>> expected{
        {"/a b/c", State::excluded},
        {"/d", State::included},
        {"/e", State::excluded},
        {"/f", State::unknown},
        {"y", State::unknown},
        {"\t/g  ", State::included},
        {"", State::excluded},
        {"/old/excluded", State::excluded},
        {"/old/included [1]", State::included},
        {"/last", State::included},
    };
    EXPECT_EQ(ExclusionManager::parseOutput(output), expected);
    // Empty output gives an empty list, not one entry with an empty path.
    EXPECT_TRUE(ExclusionManager::parseOutput("").empty());
}

TEST(ExclusionManager, EffectiveStatesComeFromOneRunAndLaterLinesWin) {
    TempDir dir;
    // /x is printed twice; the later Excluded line replaces the earlier Included one. /z is never
    // printed, so it is absent from the map rather than stored as unknown.
    auto m = managerPrinting(dir, "[Included] /x\n[Excluded] /y\n[Excluded] /x\n");
    auto states = m.effectiveStates({"/x", "/y", "/z"});
    EXPECT_EQ(states, (std::map<std::string, State>{{"/x", State::excluded}, {"/y", State::excluded}}));
    // All three paths go to a single isexcluded run, in the order they were asked.
    EXPECT_EQ(slurp(dir / "calls"), "isexcluded\n/x\n/y\n/z\n--\n");

    // A tool path that cannot be run yields an empty map, not an exception. status then reports
    // each asked path as unknown with no reason.
    ExclusionManager none(TMUtilRunner((dir / "no-such-tool").string()));
    EXPECT_TRUE(none.effectiveStates({"/x"}).empty());
    EXPECT_EQ(none.status({"/x", "/y"}, {}),
              (std::vector<ExclusionStatus>{{"/x", State::unknown, std::nullopt}, {"/y", State::unknown, std::nullopt}}));
}

// Every path is sent in one run, and the reason for each excluded path is decided afterwards from
// the file system and the skip paths passed in.
TEST(ExclusionManager, StatusAsksOnceAndDecidesTheReason) {
    TempDir dir;
    const std::string base = dir.str();
    auto marked = dir.write("home/marked.txt", "m");
    auto plain = dir.write("home/excluded-folder/inside.txt", "i");
    auto skippedAndMarked = dir.write("home/Caches/app/file", "c");
    auto sibling = dir.write("home/CachesOld", "s");
    fs::create_symlink("marked.txt", dir / "home/link-to-marked");
    // Only marked, skippedAndMarked and sibling get the marker attribute. plain is printed as
    // excluded without one, so its reason must come from elsewhere.
    ExtendedAttributes::set(marked.string(), ExclusionManager::excludeAttribute, "");
    ExtendedAttributes::set(skippedAndMarked.string(), ExclusionManager::excludeAttribute, "");
    ExtendedAttributes::set(sibling.string(), ExclusionManager::excludeAttribute, "");
    const std::string link = base + "/home/link-to-marked";
    const std::string caches = base + "/home/Caches";

    // The output includes an Included parent, a path that does not exist on disk, and a bracket
    // word the parser does not know. It never mentions /unanswered.
    auto m = managerPrinting(dir, "[Excluded] " + marked.string() + "\n[Excluded] " + plain.string() + "\n[Excluded] " +
                                      skippedAndMarked.string() + "\n[Excluded] " + caches + "\n[Excluded] " +
                                      sibling.string() + "\n[Included] " + base + "/home\n[Excluded] " + link +
                                      "\n[Excluded] " + base + "/gone\n[Weird] " + base + "/odd\n");
    const std::vector<std::string> asked{marked.string(), plain.string(), skippedAndMarked.string(), caches,
                                         sibling.string(), base + "/home", link, base + "/gone", base + "/odd",
                                         base + "/unanswered"};
    // The precedence, traced: a path equal to or below a skip path is systemSkipPath even when it
    // carries its own marker (skippedAndMarked under Caches). Otherwise its own marker gives
    // ownMarker, and any other excluded path is inherited. CachesOld shares the text of Caches but
    // not a whole path component, so it falls through to its marker.
    const std::vector<ExclusionStatus> expected{
        {marked.string(), State::excluded, Reason::ownMarker},
        {plain.string(), State::excluded, Reason::inherited},
        {skippedAndMarked.string(), State::excluded, Reason::systemSkipPath},
        {caches, State::excluded, Reason::systemSkipPath},
        {sibling.string(), State::excluded, Reason::ownMarker},  // a name that merely begins like the skip path
        {base + "/home", State::included, std::nullopt},
        {link, State::excluded, Reason::inherited},              // the link itself carries no marker
        {base + "/gone", State::excluded, Reason::inherited},    // no item, so no marker
        {base + "/odd", State::unknown, std::nullopt},
        {base + "/unanswered", State::unknown, std::nullopt},
    };
    // /elsewhere matches no asked path and changes nothing; caches is the only skip path that
    // applies.
    EXPECT_EQ(m.status(asked, {"/elsewhere", caches}), expected);
    std::string oneRun = "isexcluded\n";
    for (const auto& p : asked) oneRun += p + "\n";
    // The run's arguments keep the asked order, unanswered path included, and exactly one run is
    // logged.
    EXPECT_EQ(slurp(dir / "calls"), oneRun + "--\n") << "one run for all paths";

    EXPECT_TRUE(ExclusionManager::hasOwnMarker(marked.string()));
    // The marker is read on the link itself, not on marked.txt it points to, so the link reports
    // none.
    EXPECT_FALSE(ExclusionManager::hasOwnMarker(link));
    EXPECT_FALSE(ExclusionManager::hasOwnMarker(plain.string()));
    // A path with no item on disk has no marker, which is why /gone above counts as inherited.
    EXPECT_FALSE(ExclusionManager::hasOwnMarker(base + "/gone"));
}

// An empty request returns at once: the script never runs, so not even the calls file is created.
TEST(ExclusionManager, NoPathsRunNoTool) {
    TempDir dir;
    auto m = managerPrinting(dir, "[Excluded] /x\n");
    EXPECT_TRUE(m.status({}, {"/x"}).empty());
    EXPECT_FALSE(fs::exists(dir / "calls"));
}

TEST(ExclusionManager, PathsPrintedInResolvedFormMatchByCanonicalForm) {
    TempDir dir;
    // base is canonical because each printed line is compared after canonicalizing; building the
    // printed paths from the resolved form keeps them comparable.
    const std::string base = fs::canonical(dir.path()).string();
    fs::create_directories(dir / "private/var/root");
    fs::create_directories(dir / "usr/local");
    fs::create_directories(dir / "exact");
    // var links to private/var inside the temporary folder, so base/var/root and
    // base/private/var/root name the same existing folder.
    fs::create_directory_symlink("private/var", dir / "var");
    struct Case {
        const char* name;
        std::string asked;
        std::string printed;  // with the state "[Excluded]"
        State expected;
    };
    // The rules the cases pin down: a trailing slash is ignored, and a leading
    // /System/Volumes/Data is removed only as whole components, so DataX stays. Links are resolved
    // only for items that exist, so a missing item matches only its own spelling, less a trailing
    // slash.
    const Case cases[] = {
        {"trailing slash dropped", base + "/usr/", base + "/usr", State::excluded},
        {"data volume prefix", base + "/usr/local/", "/System/Volumes/Data" + base + "/usr/local", State::excluded},
        {"links resolved", base + "/var/root", "/System/Volumes/Data" + base + "/private/var/root", State::excluded},
        {"printed with a trailing slash", base + "/usr/local", base + "/usr/local/", State::excluded},
        {"a missing item keeps its spelling", base + "/missing/", base + "/missing", State::excluded},
        {"another spelling of a missing item stays unknown", base + "/var/nothing", base + "/private/var/nothing",
         State::unknown},
        {"a prefix that is not a whole component is kept", base + "/usr", "/System/Volumes/DataX" + base + "/usr",
         State::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = managerPrinting(dir, "[Excluded] " + c.printed + "\n");
        auto result = m.status({c.asked}, {});
        ASSERT_EQ(result.size(), 1u);
        // The returned status keeps the spelling the caller asked for, whatever spelling the tool
        // printed.
        EXPECT_EQ(result[0].path, c.asked) << "the path stays as asked";
        EXPECT_EQ(result[0].state, c.expected);
    }
    // An exact line wins over a canonical one, wherever it stands.
    auto m = managerPrinting(dir, "[Excluded] " + base + "/exact\n[Included] " + base + "/exact/\n");
    EXPECT_EQ(m.status({base + "/exact/", base + "/exact"}, {}),
              (std::vector<ExclusionStatus>{{base + "/exact/", State::included, std::nullopt},
                                            {base + "/exact", State::excluded, Reason::inherited}}));
}

TEST(ExclusionManager, ExcludeAndIncludeRunTheToolAndPassFailuresOn) {
    TempDir dir;
    // The script logs its arguments, then fails with status 3 and a stderr message when its second
    // argument, the path, contains "fail".
    auto tool = dir.script("tmutil",
                           "printf '%s\\n' \"$@\" -- >> \"$(dirname \"$0\")/calls\"\n"
                           "case \"$2\" in *fail*) echo 'cannot do that' >&2; exit 3;; esac");
    ExclusionManager m{TMUtilRunner(tool.string())};
    m.exclude("/Users/a/big folder");
    m.include("/Users/a/big folder");
    // The expected log shows this relative name reaches the tool as ./-v, while the absolute paths
    // above pass unchanged.
    m.exclude("-v");  // would be read as an option
    EXPECT_EQ(slurp(dir / "calls"),
              "addexclusion\n/Users/a/big folder\n--\nremoveexclusion\n/Users/a/big folder\n--\naddexclusion\n./-v\n--\n");
    // Both directions must raise TMUtilError of kind commandFailed. The message is the tool's
    // stderr text without the newline echo printed.
    for (bool add : {true, false}) {
        try {
            add ? m.exclude("/fail") : m.include("/fail");
            ADD_FAILURE() << "a failing tool was accepted";
        } catch (const TMUtilError& e) {
            EXPECT_EQ(e.kind(), TMUtilError::Case::commandFailed);
            EXPECT_EQ(std::string(e.what()), "cannot do that");
        }
    }
}

}  // namespace
}  // namespace kestrix
