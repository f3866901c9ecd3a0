// kestrix-cli's comparison commands end to end: against a planted tool, against a simulated world,
// and killed at random moments while it stores.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "tests/support/CsvReader.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimedRun.h"

extern char** environ;

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string root(const std::string& stamp) { return "/Volumes/.timemachine/U/" + stamp + ".backup/" + stamp + ".backup"; }
const std::string kFrom = root("2024-01-01-000000");
const std::string kTo = root("2024-01-02-000000");

std::string compareXML(int count) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>Changes</key><array>\n";
    for (int i = 0; i < count; ++i) {
        const std::string p = kTo + "/Macintosh HD - Data/Users/a/Pictures/Photos Library.photoslibrary/originals/" +
                              std::to_string(i % 16) + "/IMG_" + std::to_string(i) + ".heic";
        if (i % 3 == 0) {
            xml += "<dict><key>AddedItem</key><dict><key>Path</key><string>" + p + "</string><key>Size</key><integer>" +
                   std::to_string(1000 + i) + "</integer></dict></dict>\n";
        } else if (i % 3 == 1) {
            xml += "<dict><key>RemovedItem</key><dict><key>Path</key><string>" + p +
                   "</string><key>Size</key><integer>" + std::to_string(i) + "</integer></dict></dict>\n";
        } else {
            xml += "<dict><key>Differences</key><array><string>size</string></array><key>OlderItem</key><dict><key>Path</key><string>" +
                   p + "</string><key>Size</key><integer>10</integer></dict><key>NewerItem</key><dict><key>Path</key><string>" +
                   p + "</string><key>Size</key><integer>" + std::to_string(i % 20) + "</integer></dict></dict>\n";
        }
    }
    return xml + "</array></dict>\n</plist>\n";
}

// A system root with a planted tool that prints out.xml for "compare" and counts its runs.
struct Planted {
    test::TempDir dir;
    std::string db = (dir / "cache.sqlite").string();
    explicit Planted(int changes, const fs::path& parent = fs::temp_directory_path()) : dir(parent) {
        dir.write("out.xml", compareXML(changes));
        dir.script("usr/bin/tmutil", "case \"$1\" in compare) echo run >> '" + (dir / "runs").string() +
                                         "'; cat '" + (dir / "out.xml").string() + "';; *) exit 64;; esac\n");
    }
    std::vector<std::string> command(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--root", dir.str(), "--db", db});
        return args;
    }
    TMUtilResult cli(const std::vector<std::string>& args) const {
        return test::runWithin(TMUtilRunner(KESTRIX_CLI), command(args), 5s);
    }
    json cliJson(std::vector<std::string> args) const {
        args.insert(args.begin(), "--json");
        auto r = cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.standardError;
        return json::parse(r.standardOutput);
    }
    int runs() const {
        std::ifstream in(dir / "runs");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
};

TEST(CliComparisonCommands, CompareUsesTheCacheAndTheQueriesReadIt) {
    Planted w(30);
    json first = w.cliJson({"compare", kFrom, kTo});
    EXPECT_EQ(w.runs(), 1);
    EXPECT_EQ(first["id"], kFrom + "|" + kTo + "|pst|d3|i");
    EXPECT_EQ(first["isPartial"], false);
    EXPECT_EQ(first["addedCount"], 10);
    EXPECT_EQ(first["removedCount"], 10);
    EXPECT_EQ(first["modifiedCount"], 10);

    EXPECT_EQ(w.cliJson({"compare", kFrom, kTo}), first);  // same options: from the cache
    EXPECT_EQ(w.runs(), 1);
    EXPECT_EQ(w.cliJson({"compare", kFrom, kTo, "--unlimited", "--xattrs"})["id"], kFrom + "|" + kTo + "|p@gmstu|dall|i");
    EXPECT_EQ(w.runs(), 2);
    json again = w.cliJson({"compare", kFrom, kTo, "--no-cache"});
    EXPECT_EQ(w.runs(), 3);
    EXPECT_NE(again["startedAt"], first["startedAt"]);
    const std::string id = first["id"];

    EXPECT_EQ(w.cliJson({"comparisons"}).size(), 2u);
    json added = w.cliJson({"changes", id, "--kind", "added", "--limit", "4", "--offset", "1"});
    ASSERT_EQ(added.size(), 4u);
    for (const auto& c : added) EXPECT_EQ(c["kind"], "added");
    EXPECT_TRUE(added[0]["path"].get<std::string>() < added[1]["path"].get<std::string>());
    EXPECT_EQ(w.cliJson({"changes", id, "--search", "IMG_1.", "--limit", "100"}).size(), 1u);
    EXPECT_EQ(w.cliJson({"rollups", id, "--limit", "1"}).size(), 1u);
    json found = w.cliJson({"search", "photos lib", "--limit", "5"});
    EXPECT_EQ(found.size(), 5u);
    for (const auto& c : found) {
        EXPECT_NE(c["path"].get<std::string>().find("Photos Library"), std::string::npos);
        // What the window's search shows of each change: the two backups and the size change.
        EXPECT_EQ(c["fromPath"], kFrom);
        EXPECT_EQ(c["toPath"], kTo);
        EXPECT_TRUE(c.contains("fromDate") && c.contains("toDate") && c.contains("sizeChange"));
    }
    json history = w.cliJson({"path-history", "/Users/a/Pictures/Photos Library.photoslibrary/originals/3/IMG_3.heic"});
    EXPECT_EQ(history.size(), 2u);  // in both comparisons

    auto table = w.cli({"changes", id, "--limit", "2"});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_EQ(table.standardOutput.substr(0, 4), "Kind");

    EXPECT_EQ(w.cli({"forget", id}).exitCode, 0);
    EXPECT_EQ(w.cliJson({"comparisons"}).size(), 1u);
    auto gone = w.cli({"changes", id});
    EXPECT_NE(gone.exitCode, 0);
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.standardError, "No cached comparison has the ID \u201C" + id + "\u201D; `kestrix-cli comparisons` lists them.\n");
}

// `changes --format` prints the changes and nothing else: CSV that a strict reader reads back as
// the JSON listing has them, awkward paths and all; JSON equal to the listing; every change unless
// a limit is asked for.
TEST(CliComparisonCommands, ChangesExportAsCSVAndJSON) {
    Planted w(1);
    const std::string data = kTo + "/Macintosh HD - Data";
    const std::vector<std::string> awkward{"/Users/a/Smith, John/notes.txt", "/Users/a/the \"final\" draft.doc",
                                           "/Users/a/two\nlines.txt", "/Users/a/ padded .txt",
                                           "/Users/a/\u00c9mile/\u65e5\u672c \u2014 a, \"b\".txt"};
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict><key>Changes</key><array>\n";
    for (const auto& p : awkward)
        xml += "<dict><key>AddedItem</key><dict><key>Path</key><string>" + data + p +
               "</string><key>Size</key><integer>12</integer></dict></dict>\n";
    w.dir.write("out.xml", xml + "</array></dict>\n</plist>\n");
    const std::string id = w.cliJson({"compare", kFrom, kTo})["id"];
    // Parsed keeping the printed order of the fields, which the CSV header follows.
    const auto listed = nlohmann::ordered_json::parse(w.cli({"--json", "changes", id}).standardOutput);
    ASSERT_EQ(listed.size(), awkward.size());

    auto csv = w.cli({"changes", id, "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.standardError;
    EXPECT_EQ(csv.standardError, "");
    const auto records = test::readCSV(csv.standardOutput);
    ASSERT_EQ(records.size(), listed.size() + 1);
    std::vector<std::string> names;
    for (const auto& [key, value] : listed[0].items()) names.push_back(key);
    EXPECT_EQ(records[0], names);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        for (std::size_t f = 0; f < names.size(); ++f) {
            const auto& v = listed[i][names[f]];
            const std::string expected = v.is_null() ? "" : v.is_string() ? v.get<std::string>() : v.dump();
            EXPECT_EQ(records[i + 1][f], expected) << names[f] << " of " << listed[i]["path"];
        }
    }
    auto asJSON = w.cli({"changes", id, "--format", "json"});
    ASSERT_EQ(asJSON.exitCode, 0) << asJSON.standardError;
    EXPECT_EQ(nlohmann::ordered_json::parse(asJSON.standardOutput), listed);

    // Filters and paging as the listing has them; without a limit, every change.
    Planted many(150);
    const std::string manyID = many.cliJson({"compare", kFrom, kTo})["id"];
    const struct {
        std::vector<std::string> args;
        std::size_t expected;
    } cases[] = {
        {{}, 150},
        {{"--kind", "added"}, 50},
        {{"--limit", "10", "--offset", "145"}, 5},
        {{"--search", "IMG_1.", "--limit", "100"}, 1},
    };
    for (const auto& c : cases) {
        for (const char* format : {"csv", "json"}) {
            std::vector<std::string> args{"changes", manyID, "--format", format};
            args.insert(args.end(), c.args.begin(), c.args.end());
            auto r = many.cli(args);
            ASSERT_EQ(r.exitCode, 0) << r.standardError;
            const std::size_t count = std::string_view(format) == "csv" ? test::readCSV(r.standardOutput).size() - 1
                                                                        : json::parse(r.standardOutput).size();
            EXPECT_EQ(count, c.expected) << format << " " << (c.args.empty() ? "" : c.args[0]);
            if (std::string_view(format) == "json" && c.args.empty()) {
                EXPECT_EQ(json::parse(r.standardOutput), many.cliJson({"changes", manyID, "--limit", "1000"}));
            }
        }
    }
    EXPECT_EQ(many.cliJson({"changes", manyID}).size(), 100u);  // a listing keeps its page
}

TEST(CliComparisonCommands, FailuresAreSentences) {
    Planted w(1);
    w.dir.write("cache.sqlite", std::string(8192, 'x'));
    auto r = w.cli({"comparisons"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.standardError.rfind("The comparison cache \u201C" + w.db + "\u201D could not be opened: ", 0), 0u) << r.standardError;

    Planted bad(1);
    bad.dir.write("out.xml", "not a property list");
    r = bad.cli({"compare", kFrom, kTo});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.standardError.rfind("Could not read tmutil output: ", 0), 0u) << r.standardError;
    json list = bad.cliJson({"comparisons"});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["isPartial"], true);
    EXPECT_EQ(list[0]["errorMessage"].get<std::string>() + "\n", r.standardError);

    EXPECT_NE(bad.cli({"compare", kFrom, kTo, "--depth", "2", "--unlimited"}).exitCode, 0);
}

#ifdef KESTRIX_SIM
TEST(CliComparisonCommands, AgainstASimulatedWorld) {
    test::TempDir dir;
    const std::string world = (dir / "world").string();
    ASSERT_EQ(test::runWithin(TMUtilRunner(KESTRIX_SIM), {"create", world, "--files", "150", "--backups", "4", "--seed", "7"}, 60s).exitCode, 0);
    const std::string db = (dir / "cache.sqlite").string();
    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", world, "--db", db, "--json"});
        auto r = test::runWithin(TMUtilRunner(KESTRIX_CLI), args, 60s);
        EXPECT_EQ(r.exitCode, 0) << r.standardError;
        return r.exitCode == 0 ? json::parse(r.standardOutput) : json();
    };
    auto listed = TMUtilRunner(world + "/usr/bin/tmutil").backupPaths();
    ASSERT_EQ(listed.size(), 4u);
    json first = cli({"compare", listed[0], listed[3], "--unlimited"});
    EXPECT_EQ(first["isPartial"], false);
    EXPECT_GT(first["totalChanges"].get<int>(), 0);
    EXPECT_EQ(cli({"compare", listed[0], listed[3], "--unlimited"})["startedAt"], first["startedAt"]);
    EXPECT_NE(cli({"compare", listed[0], listed[3], "--depth", "2"})["id"], first["id"]);
    json all = cli({"changes", first["id"], "--limit", "100000"});
    EXPECT_EQ(all.size(), first["totalChanges"].get<std::size_t>());
    bool photos = false;
    for (const auto& c : all) {
        EXPECT_EQ(c["path"].get<std::string>().rfind("/", 0), 0u);  // root and volume dropped
        photos = photos || c["path"].get<std::string>().find("Photos Library") != std::string::npos;
    }
    ASSERT_TRUE(photos) << "the simulated world changed nothing in its photo library";
    json found = cli({"search", "photos lib", "--limit", "1000"});
    EXPECT_FALSE(found.empty());
    for (const auto& c : found) {
        EXPECT_NE(c["path"].get<std::string>().find("Photos Library"), std::string::npos);
        // What the window's search shows of each change: the two backups and the size change.
        EXPECT_EQ(c["fromPath"], listed[0]);
        EXPECT_EQ(c["toPath"], listed[3]);
        EXPECT_TRUE(c.contains("fromDate") && c.contains("toDate") && c.contains("sizeChange"));
    }

    auto fill = test::runWithin(TMUtilRunner(KESTRIX_CLI), {"--root", world, "--db", db, "--json", "backfill", "--concurrency", "3"}, 60s);
    ASSERT_EQ(fill.exitCode, 0) << fill.standardError;
    EXPECT_EQ(json::parse(fill.standardOutput).size(), 3u);
    EXPECT_EQ(fill.standardError, "");  // progress is drawn only on a terminal
}
#endif

// Integrity after a kill: SQLite's check, the full-text index against its content, and every
// header's counters against its rows.
void expectIntact(const std::string& file) {
    SQLite::Database db(file, SQLite::OPEN_READWRITE);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_NO_THROW(db.exec("INSERT INTO fileChangeSearch(fileChangeSearch, rank) VALUES ('integrity-check', 1)"));
    SQLite::Statement s(db, R"(
        SELECT COUNT(*) FROM comparison c WHERE
            c.addedCount != (SELECT COUNT(*) FROM fileChange f WHERE f.comparisonID = c.id AND f.kind = 'added') OR
            c.removedCount != (SELECT COUNT(*) FROM fileChange f WHERE f.comparisonID = c.id AND f.kind = 'removed') OR
            c.modifiedCount != (SELECT COUNT(*) FROM fileChange f WHERE f.comparisonID = c.id AND f.kind = 'modified') OR
            c.bytesAdded != (SELECT COALESCE(SUM(CASE WHEN kind = 'added' THEN COALESCE(size, 0)
                                                      WHEN kind = 'modified' AND sizeDelta >= 0 THEN sizeDelta
                                                      ELSE 0 END), 0) FROM fileChange f WHERE f.comparisonID = c.id) OR
            c.bytesRemoved != (SELECT COALESCE(SUM(CASE WHEN kind = 'removed' THEN COALESCE(size, 0)
                                                        WHEN kind = 'modified' AND sizeDelta < 0 THEN -sizeDelta
                                                        ELSE 0 END), 0) FROM fileChange f WHERE f.comparisonID = c.id))");
    s.executeStep();
    EXPECT_EQ(s.getColumn(0).getInt(), 0) << "comparisons whose counters disagree with their rows";
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = KESTRIX_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
    return rc == 0 ? pid : -1;
}

std::size_t lineCount(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

bool waitForLines(const fs::path& file, std::size_t count) {
    for (int i = 0; i < 500 && lineCount(file) < count; ++i) std::this_thread::sleep_for(10ms);
    return lineCount(file) >= count;
}

// A tool that answers "compare" slowly, noting each start, so that two runs overlap.
void answerSlowly(const Planted& w, const std::string& seconds) {
    w.dir.script("usr/bin/tmutil", "echo $$ >> '" + (w.dir / "started").string() + "'; sleep " + seconds + "; cat '" +
                                       (w.dir / "out.xml").string() + "'\n");
}

// Two processes comparing the same pair at once: the one that began last owns the comparison, so
// its rows are stored once, and the earlier one ends as taken over.
TEST(CliComparisonCommands, OverlappingRunsOfOneComparisonStoreItOnce) {
    Planted w(1200);
    answerSlowly(w, "1.5");
    const pid_t earlier = spawn(w.command({"compare", kFrom, kTo, "--no-cache"}));
    ASSERT_GT(earlier, 0);
    ASSERT_TRUE(waitForLines(w.dir / "started", 1));
    auto later = w.cli({"--json", "compare", kFrom, kTo, "--no-cache"});
    int status = 0;
    ::waitpid(earlier, &status, 0);
    ASSERT_EQ(later.exitCode, 0) << later.standardError;
    // Nobody cancelled it: it says another run took over, with a status of its own.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "the earlier run did not end as taken over";
    const json c = json::parse(later.standardOutput);
    EXPECT_EQ(c["isPartial"], false);
    EXPECT_EQ(c["totalChanges"], 1200);
    const std::string id = c["id"];
    EXPECT_EQ(BackupStore(w.db).changeCount(id), 1200);
    EXPECT_EQ(w.cliJson({"compare", kFrom, kTo})["totalChanges"], 1200);  // what the cache serves
    expectIntact(w.db);
}

// The changes of comparison `id` the cache holds; none while a commit holds the file.
std::optional<std::int64_t> storedNow(const std::string& db, const std::string& id) {
    try {
        SQLite::Database d(db, SQLite::OPEN_READONLY);
        SQLite::Statement s(d, "SELECT COUNT(*) FROM fileChange WHERE comparisonID = ?");
        s.bind(1, id);
        s.executeStep();
        return s.getColumn(0).getInt64();
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

// Runs `command` in small steps, paused (SIGSTOP) between them to look at the cache, and kills it
// at the first look that finds some but not all of `total` changes stored. The run is still while
// it is looked at, so what is seen is what the kill leaves, however loaded the machine: the stored
// count, or none when the run finished before any look caught it storing.
std::optional<std::int64_t> killWhileStoring(const std::vector<std::string>& command, const std::string& db,
                                             const std::string& id, std::int64_t total) {
    const pid_t pid = spawn(command);
    if (pid <= 0) return std::nullopt;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    for (;;) {
        std::this_thread::sleep_for(100us);
        ::kill(pid, SIGSTOP);
        ::waitpid(pid, &status, WUNTRACED);
        if (!WIFSTOPPED(status)) return std::nullopt;  // it ended first
        const auto stored = storedNow(db, id);
        if ((stored && *stored > 0 && *stored < total) || std::chrono::steady_clock::now() > giveUp) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            if (!stored || *stored == 0 || *stored == total) ADD_FAILURE() << "the run never got to storing";
            return stored;
        }
        ::kill(pid, SIGCONT);
    }
}

TEST(CliComparisonCommands, KilledWhileStoringLeavesAConsistentCache) {
    // In memory where there is a memory file system: a kill is not a power cut, so what is on the
    // disk does not matter, and the rounds stay quick.
    Planted w(2500, test::TempDir::memoryBacked());
    // JSON output: nothing but printing follows the finished comparison (the text form goes on to
    // read the first changes back).
    const auto command = w.command({"--json", "compare", kFrom, kTo, "--no-cache"});
    const std::string id = kFrom + "|" + kTo + "|pst|d3|i";

    // One undisturbed run tells how long a run takes; kills land anywhere within that.
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = spawn(command);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    BackupStore(w.db).deleteComparison(id);

    std::mt19937 random(20240305);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        pid = spawn(command);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % static_cast<std::uint64_t>(span.count())));
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        expectIntact(w.db);
        BackupStore store(w.db);
        // A kill can also land after the last commit, while the finished result is printed: what
        // the cache takes for complete must then hold every change.
        if (store.completedComparison(kFrom, kTo, CompareOptions::fast(3))) {
            EXPECT_EQ(store.changeCount(id), 2500) << "a comparison taken for complete lacks changes";
        }
        if (!WIFSIGNALED(status)) store.deleteComparison(id);  // it finished first: start from nothing cached
    }

    // A kill between two batches, made certain rather than left to the random rounds: the
    // batches stored stay, consistent, and the comparison is not taken for complete.
    std::optional<std::int64_t> stored;
    for (int attempt = 0; attempt < 10 && !stored; ++attempt) {
        BackupStore(w.db).deleteComparison(id);  // nothing of an earlier round's run is counted
        stored = killWhileStoring(command, w.db, id, 2500);
    }
    ASSERT_TRUE(stored) << "no run could be caught while storing";
    expectIntact(w.db);
    EXPECT_EQ(BackupStore(w.db).changeCount(id), *stored);
    EXPECT_EQ(BackupStore(w.db).completedComparison(kFrom, kTo, CompareOptions::fast(3)), std::nullopt);

    // The killed run does not look alive, and every listing of its rows says they are partial.
    EXPECT_EQ(w.cliJson({"comparisons"})[0]["errorMessage"], BackupStore::interruptedMessage);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"changes", id},
                                                 std::vector<std::string>{"--json", "changes", id},
                                                 std::vector<std::string>{"rollups", id},
                                                 std::vector<std::string>{"tree", id}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        auto partial = w.cli(args);
        EXPECT_EQ(partial.exitCode, 1);
        EXPECT_FALSE(partial.standardOutput.empty());
        EXPECT_NE(partial.standardError.find("ended early (Interrupted): these are only the changes stored before it "
                                             "stopped."),
                  std::string::npos)
            << partial.standardError;
    }

    // The killed comparison is recomputed on the next request.
    const int runsBefore = w.runs();
    auto r = w.cli({"--json", "compare", kFrom, kTo});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(w.runs(), runsBefore + 1);
    EXPECT_EQ(json::parse(r.standardOutput)["isPartial"], false);
    expectIntact(w.db);
}

}  // namespace
}  // namespace kestrix
