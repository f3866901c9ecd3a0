// kestrix-cli as a person meets it: backup and comparison names, paging and depth hints, usage
// errors, environment errors, 80 columns, feedback on long work, and one way to say each thing.
// Each runs the real binary against a simulated world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/SimWorld.h"
#include "tests/support/TimedRun.h"

namespace kestrix::simtest {
namespace {

// Binds a SimWorld to a cache folder of its own, so each Cli starts with an empty database. Every
// call passes --root and --db before the given arguments.
struct Cli {
    explicit Cli(const SimWorld& w) : world(w) {}
    // Held by reference, so the SimWorld must outlive the Cli.
    const SimWorld& world;
    test::TempDir cache;
    std::string db() const { return (cache.path() / "cache.sqlite").string(); }
    // The default limit is 20 seconds; the watch and backfill runs pass 60.
    ToolRun operator()(std::vector<std::string> args, std::chrono::seconds timeout = 20s) const {
        args.insert(args.begin(), {"--root", world.root(), "--db", db()});
        auto r = test::runWithin(KESTRIX_CLI, args, timeout);
        return {r.exitCode, r.out, r.err};
    }
    // Runs with --json and records a test failure if the exit status is not 0. It parses empty
    // output as JSON null, so a failed run still returns a value.
    json jsonOf(std::vector<std::string> args) const {
        args.insert(args.begin(), "--json");
        ToolRun r = (*this)(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return json::parse(r.out.empty() ? "null" : r.out);
    }
    // The same command run from `folder` through a shell, so that relative paths meet a real
    // working folder.
    ToolRun inFolder(const std::string& folder, const std::string& arguments) const {
        // The path parts are wrapped in single quotes, but arguments is appended as it is, so the
        // shell expands it; the export test relies on this for "$PWD".
        const std::string line = "cd '" + folder + "' && exec '" + KESTRIX_CLI + "' --root '" + world.root() + "' --db '" +
                                 db() + "' " + arguments;
        auto r = test::runWithin("/bin/sh", {"-c", line}, 20s);
        return {r.exitCode, r.out, r.err};
    }
};

// Runs the CLI with exactly the given arguments, adding no --root or --db, under a ten-second
// limit.
ToolRun bare(const std::vector<std::string>& args) {
    auto r = test::runWithin(KESTRIX_CLI, args, 10s);
    return {r.exitCode, r.out, r.err};
}

std::string stampOfRoot(const std::string& root) {
    std::string name = fs::path(root).filename().string();
    // Drops ".backup" (7 characters) from the root's last path part, so "2024-03-14-201908.backup"
    // becomes "2024-03-14-201908". The suffix is assumed to be there.
    return name.substr(0, name.size() - std::string(".backup").size());
}

// "2024-03-14-201908" as "2024-03-14T20:19:08" (both local time).
std::string isoOfStamp(const std::string& stamp) {
    // Keeps the date in characters 0–9, skips the dash at 10, then takes hours, minutes and
    // seconds from positions 11, 13 and 15.
    return stamp.substr(0, 10) + "T" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2) + ":" + stamp.substr(15, 2);
}

// Counts code points rather than bytes by skipping UTF-8 continuation bytes (10xxxxxx), so "–",
// which is three bytes, counts as one column.
std::size_t widestLine(const std::string& text) {
    std::size_t widest = 0;
    for (const auto& line : lines(text)) {
        const auto width = static_cast<std::size_t>(
            std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        widest = std::max(widest, width);
    }
    return widest;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- backups named as people name them -----------------------------------------------------

TEST(CliUsability, BackupsAreNamedByStampLatestAndDate) {
    SimWorld w;
    Cli cli(w);
    const auto roots = w.backups();
    ASSERT_EQ(roots.size(), 8u);
    // The date part of the fifth backup's stamp.
    const std::string day = stampOfRoot(roots[4]).substr(0, 10);
    std::size_t lastOfDay = 0;  // the latest backup on or before that day, found by its stamp
    // Stamps compare as strings in date order. The last index whose date is on or before day wins,
    // even when several backups share that day.
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (stampOfRoot(roots[i]).substr(0, 10) <= day) lastOfDay = i;
    }
    struct Case {
        std::string name;
        int code;
        std::size_t index;  // into roots, when found
    };
    // latest~N counts back from the newest, so latest~3 is index 7 − 3 = 4. A full root, a bare
    // stamp, a date and an ISO local time also name backups. Names that parse but match nothing
    // exit 1, including 18446744073709551616, which is 2^64; text that is no backup name at all
    // exits 2.
    const std::vector<Case> cases = {
        {"latest", 0, 7},
        {"latest~0", 0, 7},
        {"latest~3", 0, 4},
        {stampOfRoot(roots[2]), 0, 2},
        {roots[1], 0, 1},
        {day, 0, lastOfDay},
        {isoOfStamp(stampOfRoot(roots[5])), 0, 5},
        {"latest~8", 1, 0},
        {"latest~18446744073709551616", 1, 0},  // past what a number holds: still names none
        {"2001-01-01", 1, 0},
        {"2001-01-01-000000", 1, 0},
        {"yesterday", 2, 0},
        {"latest~two", 2, 0},
    };
    for (const auto& c : cases) {
        // Each name is compared with the oldest backup one level deep, and toPath shows which root
        // the name chose.
        ToolRun r = cli({"--json", "compare", roots[0], c.name, "--depth", "1"});
        ASSERT_EQ(r.code, c.code) << c.name << ": " << r.err;
        if (c.code != 0) {
            EXPECT_FALSE(r.err.empty()) << c.name;
            // The wording with the backup count is checked only for latest~ names.
            if (c.code == 1 && c.name.starts_with("latest~")) {
                EXPECT_EQ(r.err, "There are 8 backups, so \u201C" + c.name + "\u201D names none.\n");
            }
            continue;
        }
        EXPECT_EQ(json::parse(r.out)["toPath"], roots[c.index]) << c.name;
    }
    // A date says which backup it chose.
    ToolRun dated = cli({"compare", roots[0], day, "--depth", "1"});
    EXPECT_TRUE(contains(dated.err, "Using backup " + stampOfRoot(roots[lastOfDay]) + ", the latest at or before " + day))
        << dated.err;

    // Without names: the last two; with one: that one and the latest.
    json lastTwo = cli.jsonOf({"compare", "--depth", "1"});
    EXPECT_EQ(lastTwo["fromPath"], roots[6]);
    EXPECT_EQ(lastTwo["toPath"], roots[7]);
    json fromOne = cli.jsonOf({"compare", "latest~2", "--depth", "1"});
    EXPECT_EQ(fromOne["fromPath"], roots[5]);
    EXPECT_EQ(fromOne["toPath"], roots[7]);
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

TEST(CliUsability, ComparisonsHaveShortIDsAcceptedWhereverAnIDIs) {
    SimWorld w;
    Cli cli(w);
    json c = cli.jsonOf({"compare", "latest~3", "latest", "--unlimited"});
    // The full key contains "|" and is what the JSON id field holds.
    const std::string key = c["id"];  // the long key stays in JSON
    ASSERT_TRUE(contains(key, "|"));
    ToolRun listed = cli({"comparisons"});
    ASSERT_EQ(listed.code, 0);
    // The second line of the listing starts with the eight-character lowercase hexadecimal short
    // ID of the only comparison.
    const std::string shortID = lines(listed.out).at(1).substr(0, 8);
    ASSERT_EQ(shortID.find_first_not_of("0123456789abcdef"), std::string::npos) << listed.out;
    EXPECT_TRUE(contains(cli({"compare", "latest~3", "latest", "--unlimited"}).out, "ID        " + shortID));

    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Prefixes of four or five characters, upper case and the full key all resolve. Three
    // characters, or an ID that matches nothing, exit 1.
    const std::vector<Case> cases = {
        {{"changes", shortID, "--limit", "1"}, 0},
        {{"changes", shortID.substr(0, 4), "--limit", "1"}, 0},
        {{"changes", upper(shortID), "--limit", "1"}, 0},  // typed as a person may copy it
        {{"changes", key, "--limit", "1"}, 0},
        {{"rollups", shortID.substr(0, 5)}, 0},
        {{"tree", shortID}, 0},
        {{"treemap", shortID, "--width", "10", "--height", "10"}, 0},
        {{"changes", shortID.substr(0, 3)}, 1},  // too short to name one
        {{"changes", "ffffffff"}, 1},
    };
    for (const auto& k : cases) {
        ToolRun r = cli(k.args);
        EXPECT_EQ(r.code, k.code) << k.args[0] << " " << k.args[1] << ": " << r.err;
    }
    // Forgetting answers with the comparison it removed.
    json forgotten = cli.jsonOf({"forget", upper(shortID)});
    EXPECT_EQ(forgotten["id"], key);
    EXPECT_EQ(forgotten["toPath"], c["toPath"]);
    EXPECT_EQ(cli({"changes", shortID}).code, 1);
}

// ---- paging and depth ------------------------------------------------------------------------

TEST(CliUsability, PagingAndDepthLimitsAreShown) {
    SimWorld w;
    Cli cli(w);
    json all = cli.jsonOf({"compare", "latest~7", "latest", "--unlimited"});
    // More than six changes, so two pages of two fit inside the total.
    const std::int64_t total = all["totalChanges"];
    ASSERT_GT(total, 6);
    const std::string id = all["id"];
    const std::string n = std::to_string(total);
    struct Case {
        std::vector<std::string> args;
        std::string shown;  // "" when every change is on the page
    };
    const std::vector<Case> cases = {
        {{"--limit", "2"}, "Showing 1\u20132 of " + n + " changes (--limit/--offset)."},
        {{"--limit", "2", "--offset", "2"}, "Showing 3\u20134 of " + n + " changes (--limit/--offset)."},
        {{"--limit", "100000"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"changes", id};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = cli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        if (c.shown.empty()) EXPECT_FALSE(contains(r.out, "Showing")) << r.out;
        else EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
        // The comparison was made with --unlimited, so no page suggests that option.
        EXPECT_FALSE(contains(r.out, "--unlimited")) << "an unlimited comparison needs no hint";
    }
    // A filtered page counts what the filter lets through.
    json added = cli.jsonOf({"changes", id, "--kind", "added", "--limit", "100000"});
    // The filtered hint is checked only when at least two added changes exist, so that a limit of
    // 1 leaves some off the page.
    if (added.size() > 1) {
        ToolRun r = cli({"changes", id, "--kind", "added", "--limit", "1"});
        EXPECT_TRUE(contains(r.out, "Showing 1\u20131 of " + std::to_string(added.size()) + " changes")) << r.out;
    }

    ToolRun shallow = cli({"compare", "latest~7", "latest", "--depth", "1"});
    ASSERT_EQ(shallow.code, 0) << shallow.err;
    // A depth-limited comparison ends with the command that repeats it without the limit, naming
    // backups by stamp rather than by root.
    EXPECT_TRUE(contains(shallow.out, "Deeper changes: kestrix-cli compare " + stampOfRoot(w.backups()[0]) + " " +
                                          stampOfRoot(w.backups()[7]) + " --unlimited"))
        << shallow.out;
}

// ---- restores never destroy -------------------------------------------------------------------

TEST(CliUsability, ExportsKeepWhatIsThereUnlessForced) {
    SimWorld w;
    Cli cli(w);
    test::TempDir out;
    const std::string folder = out.path().string();
    const std::string item = "/Users/alex/.gitconfig";
    const std::string original = slurp(w.root() + item);
    // "taken" is an existing file, "sub" an empty folder, and held/.gitconfig a folder holding a
    // file, so the cases meet each kind of thing at their destination.
    std::ofstream(out.path() / "taken") << "mine";
    fs::create_directories(out.path() / "sub");
    fs::create_directories(out.path() / "held/.gitconfig");
    std::ofstream(out.path() / "held/.gitconfig/inside") << "kept";
    struct Case {
        std::string to;
        bool force;
        std::string landed;  // the exact path the result line names; "" when refused
        std::string refusal;  // part of the reason given when refused
    };
    // Cases run in order and build on each other. The "/" case creates .gitconfig, so the next
    // "/." case is refused until --force; likewise the first copy into "sub" turns the second into
    // a refusal.
    const std::vector<Case> cases = {
        {folder + "/taken", false, "", "--force replaces it"},
        {folder + "/", false, folder + "/.gitconfig", ""},
        {folder + "/.", false, "", "--force replaces it"},  // now there is one
        {folder + "/.", true, folder + "/.gitconfig", ""},
        {folder + "/taken", true, folder + "/taken", ""},
        // An existing folder, named without a trailing "/", receives the copy as cp's does.
        {folder + "/sub", false, folder + "/sub/.gitconfig", ""},
        {folder + "/sub", false, "", "--force replaces it"},
        {folder + "/sub", true, folder + "/sub/.gitconfig", ""},
        // --force replaces a file, never a folder.
        {folder + "/held", true, "", "is a folder, which an export never replaces"},
        {folder + "/held/.gitconfig", true, folder + "/held/.gitconfig/.gitconfig", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to + (c.force ? " --force" : ""));
        std::vector<std::string> args{"export-version", item, "--from-backup", "latest", "--to", c.to};
        if (c.force) args.push_back("--force");
        ToolRun r = cli(args);
        // Exit 0 when the copy landed, 1 when it was refused.
        ASSERT_EQ(r.code, c.landed.empty() ? 1 : 0) << r.err;
        if (c.landed.empty()) {
            EXPECT_TRUE(contains(r.err, c.refusal)) << r.err;
            continue;
        }
        EXPECT_EQ(r.out, "Exported " + item + " from backup " + stampOfRoot(w.backups().back()) + " to " + c.landed + "\n");
        EXPECT_EQ(slurp(c.landed), original);
    }
    // After all cases, "sub" is still a folder and the file inside held/.gitconfig still reads
    // "kept", so no folder was replaced.
    EXPECT_TRUE(fs::is_directory(out.path() / "sub"));
    EXPECT_EQ(slurp(out.path() / "held/.gitconfig/inside"), "kept");

    // A relative destination is read from the working folder, as every path is; the working
    // folder and one above it are folders like any other.
    ToolRun here = cli.inFolder(folder, "export-version " + item + " --from-backup latest --to copied");
    ASSERT_EQ(here.code, 0) << here.err;
    EXPECT_EQ(slurp(out.path() / "copied"), original);
    fs::create_directories(out.path() / "deeper/down");
    // The shell expands "$PWD" to the working folder, and "../down" leads back to the same folder.
    // Both runs use --force because the first export already leaves a .gitconfig there.
    for (const std::string& to : {std::string("\"$PWD\""), std::string("../down")}) {
        SCOPED_TRACE(to);
        ToolRun r = cli.inFolder(folder + "/deeper/down", "export-version " + item + " --from-backup latest --force --to " + to);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "Exported " + item + " from backup " + stampOfRoot(w.backups().back()) + " to " + folder +
                             "/deeper/down/.gitconfig\n");
        EXPECT_TRUE(fs::is_directory(out.path() / "deeper/down"));
    }

    // With --json, what was exported and where.
    json exported = cli.jsonOf({"export-version", item, "--from-backup", "latest", "--to", folder + "/as-json"});
    EXPECT_EQ(exported["logicalPath"], item);
    EXPECT_EQ(exported["backupRoot"], w.backups().back());
    EXPECT_EQ(exported["version"]["size"], original.size());
    // "as-json" did not exist, so it becomes the file itself, and exportedTo is the path exactly
    // as given.
    EXPECT_EQ(exported["exportedTo"], folder + "/as-json");
}

// ---- usage errors ----------------------------------------------------------------------------

TEST(CliUsability, UsageErrorsExitTwoAndSayWhatWasMeant) {
    SimWorld w;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;  // on standard error, or on standard output when the exit is 0
    };
    // Close misspellings get a suggestion; other words are named as not commands. Missing or
    // unknown arguments, bad values, a --root that is not a folder and a name that is not a backup
    // all exit 2. --version exits 0 and prints on standard output.
    const std::vector<Case> cases = {
        {{"statsu"}, 2, "Did you mean \u2018status\u2019?"},
        {{"comparsions"}, 2, "Did you mean \u2018comparisons\u2019?"},
        {{"frobnicate"}, 2, "\u2018frobnicate\u2019 is not a command"},
        {{}, 2, "Usage: kestrix-cli"},
        {{"changes"}, 2, "ID is required"},
        {{"backups", "--bogus"}, 2, "--bogus"},
        {{"changes", "1a2b", "--format", "xml"}, 2, "--format"},
        {{"compare", "--depth", "0"}, 2, "kestrix-cli compare:"},
        {{"search", "x", "--limit", "many"}, 2, "Run \u2018kestrix-cli search --help\u2019"},
        {{"--root", w.root() + "/nowhere", "status"}, 2, "is not a folder"},
        {{"--root", w.root(), "compare", "someday"}, 2, "is not a backup name"},
        {{"--version"}, 0, "kestrix-cli 0."},
    };
    for (const auto& c : cases) {
        ToolRun r = bare(c.args);
        EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "" : c.args[0]) << ": " << r.err;
        // Error text is read from standard error, except for the one exit-0 case, whose text is on
        // standard output.
        EXPECT_TRUE(contains(c.code == 0 ? r.out : r.err, c.says)) << c.says << "\nout: " << r.out << "\nerr: " << r.err;
    }
}

TEST(CliUsability, EveryCommandsHelpShowsGlobalOptionsAndExamplesIn80Columns) {
    ToolRun main = bare({"--help"});
    ASSERT_EQ(main.code, 0);
    EXPECT_LE(widestLine(main.out), 80u) << main.out;
    std::vector<std::string> commands;
    bool inList = false;
    // After "Subcommands:", a line starting with exactly two spaces names a command in its first
    // word. Deeper-indented lines continue an entry, and the first line without the two spaces
    // ends the list.
    for (const auto& line : lines(main.out)) {
        if (line == "Subcommands:") inList = true;
        else if (inList && line.rfind("  ", 0) == 0 && line[2] != ' ') commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        else if (inList && line.rfind("  ", 0) != 0) inList = false;
    }
    // A floor of 20 makes an empty or cut-short parse fail instead of checking nothing.
    ASSERT_GE(commands.size(), 20u) << main.out;
    for (const auto& command : commands) {
        ToolRun r = bare({command, "--help"});
        ASSERT_EQ(r.code, 0) << command;
        EXPECT_TRUE(contains(r.out, "Usage: kestrix-cli " + command)) << r.out;
        for (const char* global : {"--root", "--json", "--db", "Examples:\n  kestrix-cli " })
            EXPECT_TRUE(contains(r.out, global)) << command << " lacks " << global << "\n" << r.out;
        // Help text must not show a path into a build folder.
        EXPECT_FALSE(contains(r.out, "build/")) << r.out;
        EXPECT_LE(widestLine(r.out), 80u) << r.out;
    }

    // The man page and the completions come from the same tree.
    ToolRun man = bare({"--generate", "man"});
    ToolRun bash = bare({"--generate", "bash"});
    ToolRun zsh = bare({"--generate", "zsh"});
    for (const auto& command : commands) {
        std::string roffName = command;
        // roff needs hyphens escaped, so "start-backup" becomes "start\-backup". Stepping by 2
        // moves past the inserted backslash and the hyphen.
        for (std::size_t at = 0; (at = roffName.find('-', at)) != std::string::npos; at += 2) roffName.insert(at, "\\");
        EXPECT_TRUE(contains(man.out, ".SS kestrix\\-cli " + roffName)) << command;
        EXPECT_TRUE(contains(bash.out, " " + command + ") opts=")) << command;
        EXPECT_TRUE(contains(zsh.out, "'" + command + ":")) << command;
    }
    test::TempDir dir;
    std::ofstream(dir.path() / "completion.bash") << bash.out;
    // bash -n parses the completion script without running it.
    auto syntax = test::runWithin("/bin/bash", {"-n", (dir.path() / "completion.bash").string()}, 10s);
    EXPECT_EQ(syntax.exitCode, 0) << syntax.err;
    // Files installed next to the binary must match freshly generated output byte for byte; any
    // file that is absent is skipped.
    for (const char* installed : {"kestrix-cli.1", "kestrix-cli.bash", "_kestrix-cli"}) {
        const fs::path file = fs::path(KESTRIX_CLI).parent_path() / installed;
        const ToolRun& generated = std::string(installed) == "kestrix-cli.1" ? man : installed[0] == '_' ? zsh : bash;
        if (fs::exists(file)) {
            EXPECT_EQ(slurp(file), generated.out) << installed;
        }
    }
}

// ---- environment errors ------------------------------------------------------------------------

TEST(CliUsability, EnvironmentErrorsSayWhatToDo) {
    test::TempDir empty;  // a root with no backup tool and no settings
    const std::string root = empty.path().string();
    ToolRun noTool = bare({"--root", root, "status"});
    // A missing tool is an ordinary failure, exit 1, and the message names the path tried under
    // the root.
    EXPECT_EQ(noTool.code, 1);
    EXPECT_TRUE(contains(noTool.err, "looked for at " + root + "/usr/bin/tmutil")) << noTool.err;
    EXPECT_TRUE(contains(noTool.err, "--root (or KESTRIX_SYSTEM_ROOT)")) << noTool.err;

    // Each command that needs backup settings exits 3 when there are none, in text, in JSON and
    // under --exit-status.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"settings"}, {"overview"}, {"health"}, {"--json", "settings"}, {"--json", "overview"}, {"health", "--exit-status"}}) {
        std::vector<std::string> full{"--root", root};
        full.insert(full.end(), args.begin(), args.end());
        EXPECT_EQ(bare(full).code, 3) << args.back() << " (not set up)";
    }
}

// ---- 80 columns --------------------------------------------------------------------------------

TEST(CliUsability, TextFitsEightyColumnsWithStampsAndPlainSpaces) {
    SimWorld w;
    Cli cli(w);
    const auto roots = w.backups();
    // Created so exclusions has a real folder to judge.
    fs::create_directories(w.root() + "/Users/alex/Library/Caches");
    // A comparison run first gives the comparisons command a row to print.
    cli({"compare", "--unlimited"});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"backups"}, {"settings"}, {"health"}, {"overview"}, {"comparisons"}, {"status"},
             {"exclusions", "/Users/alex/Library/Caches", "/Users/alex/Documents"}}) {
        ToolRun r = cli(args);
        EXPECT_LE(widestLine(r.out), 80u) << args[0] << ":\n" << r.out;
        // U+202F, the narrow no-break space that locale time formats can put before AM or PM, must
        // not appear.
        EXPECT_FALSE(contains(r.out, "\u202F")) << args[0] << ": a narrow no-break space";
        // Default text shows stamps in place of full backup roots.
        EXPECT_FALSE(contains(r.out, "/Volumes/.timemachine/")) << args[0] << ": a backup root";
    }
    ToolRun backups = cli({"backups"});
    // Each stamp is followed by two spaces as a column gap; --long prints the full roots instead.
    for (const auto& root : roots) EXPECT_TRUE(contains(backups.out, stampOfRoot(root) + "  ")) << backups.out;
    ToolRun roomy = cli({"backups", "--long"});
    for (const auto& root : roots) EXPECT_TRUE(contains(roomy.out, root)) << roomy.out;
    ToolRun settings = cli({"settings"});
    EXPECT_TRUE(contains(settings.out, "Interval           1h\n")) << settings.out;
    // Sizes are never printed as raw byte counts.
    EXPECT_FALSE(contains(settings.out, " bytes")) << settings.out;
}

// ---- feedback on long and state-changing work ------------------------------------------------

TEST(CliUsability, StartStopAndWatchSayWhatHappens) {
    SimWorld w;
    Cli cli(w);
    // KESTRIX_SIM_BACKUP_SECONDS is 2 for every run in this test, and the watch runs get 60
    // seconds.
    ScopedEnv pace(ScopedEnv::Values{{"KESTRIX_SIM_BACKUP_SECONDS", "2"}});
    // With nothing running, watch prints one line and returns with exit 0.
    ToolRun idle = cli({"status", "--watch", "--interval", "0.1"});
    EXPECT_EQ(idle.code, 0);
    EXPECT_EQ(idle.out, "No backup is running.\n");

    ToolRun started = cli({"start-backup"});
    EXPECT_EQ(started.code, 0) << started.err;
    EXPECT_EQ(started.out, "Started a backup. Follow it with: kestrix-cli status --watch\n");
    ToolRun watched = cli({"status", "--watch", "--interval", "0.1"}, 60s);
    EXPECT_EQ(watched.code, 0) << watched.err;
    // Output goes into a pipe, so no carriage return redraws a line and no bar of block characters
    // is drawn.
    EXPECT_FALSE(contains(watched.out, "\r")) << "piped output is plain lines";
    EXPECT_FALSE(contains(watched.out, "\u2588")) << "no bar when piped";
    const auto shown = lines(watched.out);
    ASSERT_GE(shown.size(), 2u) << watched.out;  // at least one progress line, then the end
    EXPECT_EQ(shown.back(), "The backup has ended.");
    // The line count must not shrink when duplicates are dropped, so a new line appears only when
    // the status changes.
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).size(), shown.size()) << "a line per change:\n" << watched.out;
    // The watched backup finished and made a ninth one.
    EXPECT_EQ(w.backups().size(), 9u);

    ToolRun both = cli({"start-backup", "--watch", "--interval", "0.1"}, 60s);
    ASSERT_EQ(both.code, 0) << both.err;
    ASSERT_FALSE(lines(both.out).empty());
    EXPECT_EQ(lines(both.out).front(), "Started a backup.");
    EXPECT_EQ(lines(both.out).back(), "The backup has ended.");

    ToolRun stopped = cli({"stop-backup"});
    EXPECT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "Asked the backup service to stop the running backup.\n");
}

TEST(CliUsability, SearchesExitOneWhenNothingMatches) {
    SimWorld w;
    Cli cli(w);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    // With an empty cache, search and path-history point at backfill, while history, which reads
    // the backups, says none holds the path.
    const std::vector<Case> empty = {
        {{"search", "photos"}, 1, "kestrix-cli backfill fills it"},
        {{"path-history", "/Users/alex/nothing.txt"}, 1, "kestrix-cli backfill fills it"},
        {{"history", "/Users/alex/never-there.txt"}, 1, "No backup holds /Users/alex/never-there.txt"},
    };
    for (const auto& c : empty) {
        ToolRun r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0];
        EXPECT_TRUE(contains(r.err, c.says)) << c.args[0] << ": " << r.err;
    }
    ToolRun fill = cli({"backfill", "--quiet"}, 60s);
    ASSERT_EQ(fill.code, 0) << fill.err;
    // --quiet leaves standard error empty.
    EXPECT_EQ(fill.err, "");
    // The first change of the first cached comparison gives a path some comparison changed.
    json changes = cli.jsonOf({"changes", cli.jsonOf({"comparisons"})[0]["id"], "--limit", "1"});
    ASSERT_FALSE(changes.empty());
    const std::string path = changes[0]["path"];
    const std::vector<Case> filled = {
        {{"search", "zzqqxx"}, 1, "No cached change has a path matching"},
        {{"path-history", "/Users/alex/nothing.txt"}, 1, "No cached comparison changed /Users/alex/nothing.txt"},
        {{"path-history", path}, 0, ""},
    };
    for (const auto& c : filled) {
        ToolRun r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
        // For the exit-0 case says is empty, and contains with "" is always true, so only the exit
        // status is checked there.
        EXPECT_TRUE(contains(r.err, c.says)) << c.args[0] << ": " << r.err;
    }
}

TEST(CliUsability, ColourOnlyOnATerminalAndAsciiUnderANonUnicodeLocale) {
    SimWorld w;
    const std::string command = std::string("'") + KESTRIX_CLI + "' --root '" + w.root() + "' health";
    ToolRun piped = bare({"--root", w.root(), "health"});
    // Writing into a pipe gives no escape sequences at all.
    EXPECT_FALSE(contains(piped.out, "\033[")) << "no colour into a pipe";
    if (fs::exists("/usr/bin/script")) {
        // script(1) gives the program a terminal.
        auto coloured = test::runWithin("/usr/bin/script", {"-qec", command, "/dev/null"}, 20s);
        EXPECT_TRUE(contains(coloured.out, "\033[3")) << coloured.out;
        // NO_COLOR turns colour off even on a terminal.
        ScopedEnv noColour(ScopedEnv::Values{{"NO_COLOR", "1"}});
        auto plain = test::runWithin("/usr/bin/script", {"-qec", command, "/dev/null"}, 20s);
        EXPECT_FALSE(contains(plain.out, "\033[3")) << plain.out;
    }
    {
        // Under LC_ALL=C every byte stays below 0x80, and the health mark is drawn as X, ! or OK.
        ScopedEnv ascii(ScopedEnv::Values{{"LC_ALL", "C"}});
        ToolRun r = bare({"--root", w.root(), "health"});
        EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << r.out;
        EXPECT_TRUE(contains(r.out, "Health                    X critical") || contains(r.out, "Health                    ! warning") ||
                    contains(r.out, "Health                    OK healthy"))
            << r.out;
        ToolRun json = bare({"--root", w.root(), "--json", "health"});
        // JSON output stays valid under the C locale.
        EXPECT_TRUE(json::accept(json.out)) << json.out;
    }
}

// ---- one way to say each thing -------------------------------------------------------------

TEST(CliUsability, PathsMeanWhatTheSimulatedToolSees) {
    SimWorld w;
    Cli cli(w);
    fs::create_directories(w.root() + "/Users/alex/Library/Caches");
    fs::create_directories(w.root() + "/Users/alex/Movies");
    // Excluding Movies marks that folder itself, so exclusions reports "ownMarker"; Caches is
    // reported as "systemSkipPath" without any exclude.
    ASSERT_EQ(cli({"exclude", "/Users/alex/Movies"}).code, 0);
    struct Case {
        std::string folder;  // working folder inside the world, "" for anywhere
        std::string path;
        std::string reason;
    };
    // A logical path, the same path with the world's root in front, and a relative path from a
    // working folder inside the world must all resolve to the same item. The reported path is the
    // logical one, without the root.
    const std::vector<Case> cases = {
        {"", "/Users/alex/Movies", "ownMarker"},
        {"", w.root() + "/Users/alex/Movies", "ownMarker"},
        {"/Users/alex", "Movies", "ownMarker"},
        {"", "/Users/alex/Library/Caches", "systemSkipPath"},
        {"/Users/alex/Library", "Caches", "systemSkipPath"},
    };
    for (const auto& c : cases) {
        ToolRun r = c.folder.empty() ? cli({"--json", "exclusions", c.path})
                                     : cli.inFolder(w.root() + c.folder, "--json exclusions '" + c.path + "'");
        ASSERT_EQ(r.code, 0) << r.err;
        json status = json::parse(r.out).at(0);
        EXPECT_EQ(status["reason"], c.reason) << c.folder << " " << c.path;
        EXPECT_EQ(status["path"].get<std::string>().rfind("/Users/alex/", 0), 0u) << status;
    }
    // history reads a relative path the same way.
    json fromRoot = cli.jsonOf({"history", "/Users/alex/.gitconfig"});
    // A relative name read from the home folder gives the same logical path and the same number of
    // spans as the absolute one.
    ToolRun relative = cli.inFolder(w.root() + "/Users/alex", "--json history .gitconfig");
    ASSERT_EQ(relative.code, 0) << relative.err;
    EXPECT_EQ(json::parse(relative.out)["logicalPath"], "/Users/alex/.gitconfig");
    EXPECT_EQ(json::parse(relative.out)["spans"].size(), fromRoot["spans"].size());

    // One name for an output folder.
    test::TempDir out;
    // diagnose takes --to like export-version and bench; --into is a usage error, exit 2.
    ToolRun diagnose = cli({"--json", "diagnose", "--to", (out.path() / "d").string(), "--depth", "1"}, 60s);
    EXPECT_EQ(diagnose.code, 0) << diagnose.err;
    EXPECT_EQ(cli({"diagnose", "--into", (out.path() / "e").string()}).code, 2);
    EXPECT_TRUE(contains(bare({"bench", "--help"}).out, "--to DIR"));
    EXPECT_TRUE(contains(bare({"export-version", "--help"}).out, "--to"));
}

}  // namespace
}  // namespace kestrix::simtest
