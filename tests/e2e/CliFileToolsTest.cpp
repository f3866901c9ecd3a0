// kestrix-cli's file-tool commands against worlds built by kestrix-sim: a file's versions against
// the world's own record of what changed, exclusion reasons as the simulated service decides them,
// the diagnostics folder, the benchmark report and the storage tree of a cached comparison.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "KestrixKit/BackupTool/CompareOptions.h"
#include "KestrixKit/BackupTool/TMUtilRunner.h"
#include "KestrixKit/Comparison/BackupStore.h"
#include "KestrixKit/Comparison/KestrixDatabase.h"
#include "KestrixKit/Comparison/TMUtilCompare.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimedRun.h"

#ifdef KESTRIX_SIM

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes, so the comparisons below see exactly what was written, line
// endings included.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits on '\n' with getline, so a trailing newline adds no empty last element: "a\nb\n" gives
// {"a", "b"}, and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// HOME points into the world's folder while a test runs, so the Desktop and the comparison cache
// of every program started from here are the world's own.
class Home {
public:
    // Clearing the two XDG variables keeps them from sending the data cache or Desktop anywhere
    // but under the new HOME. The folder is created before HOME names it.
    explicit Home(const fs::path& home) {
        env_.set("XDG_DATA_HOME", nullptr);
        env_.set("XDG_DESKTOP_DIR", nullptr);
        fs::create_directories(home);
        env_.set("HOME", home.string());
    }

private:
    test::ScopedEnv env_;
};

// Members are initialised in declaration order, so dir must stay first: root and home are both
// built from it before the constructor body runs kestrix-sim.
struct World {
    test::TempDir dir;
    fs::path root = dir / "world";
    Home home{dir / "home"};

    // World(16) runs "create <root> --backups 16 --files 60 --seed 11", with any extra arguments
    // appended after these. It throws with the simulator's stderr if it fails or exits non-zero
    // within five seconds.
    explicit World(int backups, int files = 60, int seed = 11, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"create", root.string(), "--backups", std::to_string(backups), "--files",
                                      std::to_string(files), "--seed", std::to_string(seed)};
        args.insert(args.end(), more.begin(), more.end());
        auto r = test::runWithin(TMUtilRunner(KESTRIX_SIM), args, 5s);
        if (r.exitCode != 0) throw std::runtime_error("kestrix-sim create failed: " + r.standardError);
    }

    // The arguments are taken by copy and get "--root <root>" in front, so every CLI run is
    // pointed at this world. cli({"history", p}) runs "kestrix-cli --root <root> history p".
    TMUtilResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--root", root.string()});
        return test::runWithin(TMUtilRunner(KESTRIX_CLI), args, 5s);
    }
    // "--json" goes in first and "--root" is then put in front of it, giving "--root <root> --json
    // …". A non-zero exit throws before stdout is parsed.
    json cliJSON(std::vector<std::string> args) const {
        args.insert(args.begin(), "--json");
        auto r = cli(args);
        if (r.exitCode != 0) throw std::runtime_error("kestrix-cli failed: " + r.standardError);
        return json::parse(r.standardOutput);
    }
    // This is the simulator's own record of the backups and of the mutations each one applied. The
    // tests use it as ground truth.
    json state() const { return json::parse(slurp(root / "private/var/db/kestrix-sim/world.json")); }
    // Plain string concatenation is used because fs::path's operator/ with an absolute right side
    // such as "/Users/alex" would drop root entirely.
    std::string host(const std::string& systemPath) const { return root.string() + systemPath; }
    // This is the tmutil inside the world, not the host's.
    TMUtilRunner tool() const { return TMUtilRunner((root / "usr/bin/tmutil").string()); }
};

// Drops the ".backup" suffix from the last path component: ".../X.backup" gives "X". The caller
// must pass a name that carries that suffix.
std::string stampOf(const std::string& backupRoot) {
    std::string name = fs::path(backupRoot).filename().string();
    return name.substr(0, name.size() - std::string(".backup").size());
}

// True only for strict descendants: "/a/b" is an ancestor of "/a/b/c" but not of "/a/bc" or of
// "/a/b" itself. The length test also keeps path[folder.size()] in range.
bool isAncestor(const std::string& folder, const std::string& path) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// What the world's record says a file's spans must be: the stamps of the backups holding each
// version, oldest first. Every recorded change of the file makes a new version; a removal makes
// it missing. None when the record cannot tell (a folder, a location backups skip, a change to an
// enclosing folder).
std::optional<std::vector<std::vector<std::string>>> expectedSpans(const json& state, const std::string& path) {
    // The first pass decides whether the record can answer at all, and whether the file existed
    // before the first backup. That is judged from the first mutation that touches it: an add or a
    // rename onto the path means it did not exist yet, while anything else means it did.
    bool seen = false;
    bool existsInitially = true;
    for (const auto& b : state["backups"]) {
        for (const auto& m : b["mutations"]) {
            const std::string op = m["op"], p = m["path"], from = m.value("from", "");
            // A mutation of an enclosing folder, or a rename moving one away, anywhere in the
            // record gives up for the whole file.
            if (isAncestor(p, path) || (!from.empty() && isAncestor(from, path))) return std::nullopt;
            if (p == path && (op == "mkdir" || m.value("excluded", false))) return std::nullopt;
            if (!seen && (p == path || from == path)) {
                seen = true;
                existsInitially = !(p == path && (op == "add" || op == "rename"));
            }
        }
    }
    // The second pass replays mutations in record order. A removal, or a rename away, makes the
    // file missing. Every other op on the path makes it present and bumps the version, so a re-add
    // after a removal is always a new version.
    bool exists = existsInitially;
    int version = 0;
    std::vector<std::pair<int, std::string>> present;  // (version, stamp)
    for (const auto& b : state["backups"]) {
        for (const auto& m : b["mutations"]) {
            const std::string op = m["op"], p = m["path"], from = m.value("from", "");
            if (op == "rename" && from == path) exists = false;
            if (p != path) continue;
            if (op == "remove") {
                exists = false;
            } else {
                exists = true;
                ++version;
            }
        }
        // The state is sampled after each backup's mutations. An untouched file that existed from
        // the start stays at version 0 in every backup.
        if (exists) present.emplace_back(version, b["stamp"]);
    }
    std::vector<std::vector<std::string>> spans;
    for (std::size_t i = 0; i < present.size(); ++i) {
        // Consecutive samples with the same version form one span. For example, a file present
        // from the start, modified in B3 and removed in B4 gives (0,B1),(0,B2),(1,B3), so the
        // spans are {B1,B2} and {B3}.
        if (i == 0 || present[i].first != present[i - 1].first) spans.emplace_back();
        spans.back().push_back(present[i].second);
    }
    return spans;
}

// Candidates are every mutated path plus .gitconfig. The record is not expected to mention
// .gitconfig, and for such a path expectedSpans gives a single span over every backup.
TEST(CliFileTools, HistoryFollowsTheWorldsRecordOfChanges) {
    World w(16);
    const json state = w.state();
    std::set<std::string> candidates;
    for (const auto& b : state["backups"]) {
        for (const auto& m : b["mutations"]) candidates.insert(m["path"].get<std::string>());
    }
    candidates.insert("/Users/alex/.gitconfig");
    int checked = 0, multi = 0;
    for (const std::string& path : candidates) {
        auto expected = expectedSpans(state, path);
        if (!expected) continue;
        SCOPED_TRACE(path);
        json h = w.cliJSON({"history", path});
        std::vector<std::vector<std::string>> actual;
        // The CLI lists spans newest first, so they are reversed to match the oldest-first
        // expectation. Each span's "version" must be the last backup entry listed in that span.
        for (auto it = h["spans"].rbegin(); it != h["spans"].rend(); ++it) {
            std::vector<std::string> stamps;
            for (const auto& v : (*it)["backups"]) stamps.push_back(stampOf(v["backupRoot"]));
            actual.push_back(stamps);
            EXPECT_EQ((*it)["version"], (*it)["backups"].back());
        }
        EXPECT_EQ(actual, *expected);
        // Every backup is probed for every path, including backups in which the file is missing.
        EXPECT_EQ(h["probedCount"], state["backups"].size());
        ++checked;
        multi += expected->size() > 1 ? 1 : 0;
    }
    // The floors keep the check from passing vacuously if the seeded world yields few comparable
    // paths or few files with several versions.
    EXPECT_GE(checked, 20);
    EXPECT_GE(multi, 5) << "the world should hold files with several versions";
}

// spans.back() is the oldest span. Its "version" entry carries the backup root, the host path of
// the copy inside that backup, and its size.
TEST(CliFileTools, ExportVersionCopiesAnOlderVersionOut) {
    World w(6, 40, 3);
    const std::string path = "/Users/alex/Documents/Notes – März.txt";
    json h = w.cliJSON({"history", path});
    ASSERT_GE(h["spans"].size(), 1u);
    const json oldest = h["spans"].back()["version"];
    const fs::path dest = w.dir / "exported.txt";
    // The destination already holds other content, so the first export must be refused with exit 1
    // and the exact hint, and must leave the file untouched.
    w.dir.write("exported.txt", "something else");
    auto kept = w.cli({"export-version", path, "--from-backup", oldest["backupRoot"], "--to", dest.string()});
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_EQ(kept.standardError, dest.string() + " already exists; --force replaces it, or --to names another place.\n");
    EXPECT_EQ(slurp(dest), "something else") << "only --force replaces";
    auto r = w.cli({"export-version", path, "--from-backup", oldest["backupRoot"], "--to", dest.string(), "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput, "Exported " + path + " from backup " + stampOf(oldest["backupRoot"]) + " to " + dest.string() + "\n");
    // The export must match the copy inside the backup byte for byte, and its size must be the one
    // history reported.
    EXPECT_EQ(slurp(dest), slurp(oldest["path"].get<std::string>()));
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dest)), oldest["size"].get<std::int64_t>());

    // Even with --force, a failing export must not truncate or replace the earlier export, and its
    // message must begin with "Export failed: ".
    auto missing = w.cli({"export-version", "/Users/alex/no such file", "--from-backup", oldest["backupRoot"], "--to",
                          dest.string(), "--force"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_EQ(missing.standardError.rfind("Export failed: ", 0), 0u) << missing.standardError;
    EXPECT_EQ(slurp(dest), slurp(oldest["path"].get<std::string>())) << "a failed export leaves the destination";
}

TEST(CliFileTools, ExclusionReasonsAsTheServiceDecides) {
    World w(3, 40, 5);
    const std::string folder = w.host("/Users/alex/Desktop");
    const std::string inside = w.host("/Users/alex/Desktop/todo.txt");
    const std::string cached = w.host("/Users/alex/Library/Caches");
    const std::string file = w.host("/Users/alex/.gitconfig");
    ASSERT_TRUE(fs::exists(inside));
    fs::create_directories(cached);

    // Maps each simulated-machine path to (reason, or the state when no reason is given; whether
    // it can be toggled). The map is rebuilt on each call, so before and after can be compared
    // whole.
    auto reasons = [&] {
        std::map<std::string, std::pair<std::string, bool>> result;
        for (const auto& s : w.cliJSON({"exclusions", folder, inside, cached, file, w.host("/Users/alex/gone")})) {
            result[s["path"]] = {s["reason"].is_null() ? s["state"].get<std::string>() : s["reason"].get<std::string>(),
                                 s["canToggle"].get<bool>()};
        }
        return result;
    };
    // Items are listed by their paths on the simulated machine.
    auto before = reasons();
    // The Caches folder was created just above, so it exists when the service classifies it as a
    // system skip path. "/Users/alex/gone" is never created and comes back as unknown.
    EXPECT_EQ(before["/Users/alex/Desktop"], std::make_pair(std::string("included"), true));
    EXPECT_EQ(before["/Users/alex/Library/Caches"], std::make_pair(std::string("systemSkipPath"), false));
    EXPECT_EQ(before["/Users/alex/gone"], std::make_pair(std::string("unknown"), false));

    // "exclude" answers with the new status of each item it was given.
    auto ex = w.cliJSON({"exclude", folder});
    EXPECT_EQ(ex[0]["reason"], "ownMarker");
    auto after = reasons();
    EXPECT_EQ(after["/Users/alex/Desktop"], std::make_pair(std::string("ownMarker"), true));
    // A file inside the excluded folder inherits the exclusion and cannot be toggled on its own; a
    // file elsewhere stays included.
    EXPECT_EQ(after["/Users/alex/Desktop/todo.txt"], std::make_pair(std::string("inherited"), false));
    EXPECT_EQ(after["/Users/alex/.gitconfig"], std::make_pair(std::string("included"), true));

    auto in = w.cliJSON({"include", folder});
    EXPECT_EQ(in[0]["state"], "included");
    // Comparing the whole map also shows that the inside file and the missing path are back to
    // their earlier answers.
    EXPECT_EQ(reasons(), before);
}

TEST(CliFileTools, DiagnosticsFolderHoldsEveryFileAndIndexLine) {
    World w(4, 30, 7);
    const fs::path out = w.dir / "diag";
    json d = w.cliJSON({"diagnose", "--to", out.string(), "--depth", "2"});
    EXPECT_EQ(d["directory"], out.string());
    // There are eight probe steps, and the listed files are the per-probe outputs plus the
    // manifest.txt index itself.
    ASSERT_EQ(d["steps"].size(), 8u);
    EXPECT_EQ(d["summary"], "8 of 8 probes succeeded");
    for (const char* name : {"destinationinfo.plist", "status.txt", "machinedirectory.txt", "listbackups.txt",
                             "latestbackup.txt", "compare-pair.plist", "compare-single.plist", "backup_manifest.plist",
                             "manifest.txt"}) {
        EXPECT_TRUE(fs::exists(out / name)) << name;
    }
    auto index = lines(slurp(out / "manifest.txt"));
    // The index has three header lines, then three lines per step: a status padded to six
    // characters plus the label, the indented tmutil command, and an indented detail line. That
    // makes 3 + 3 × 8 = 27 lines.
    ASSERT_EQ(index.size(), 3u + 3 * 8);
    EXPECT_EQ(index[0], "Kestrix diagnostics");
    EXPECT_EQ(index[1], "8 of 8 probes succeeded");
    for (std::size_t i = 0; i < 8; ++i) {
        const json& step = d["steps"][i];
        SCOPED_TRACE(step["label"].get<std::string>());
        EXPECT_EQ(index[3 + 3 * i], std::string(step["succeeded"] ? "OK    " : "FAIL  ") + step["label"].get<std::string>());
        EXPECT_EQ(index[4 + 3 * i].rfind("      tmutil ", 0), 0u);
        // For the first seven steps the detail is a byte count. The eighth step's detail is the
        // file's last line, checked below.
        if (i < 7) {
            EXPECT_EQ(index[5 + 3 * i], "      " + std::to_string(step["byteCount"].get<std::int64_t>()) + " bytes");
        }
    }
    EXPECT_EQ(slurp(out / "listbackups.txt"), w.tool().run({"listbackups", "-m"}).standardOutput);
    // The world has four backups, so the manifest step reports four parsed entries. substr(6)
    // strips the six-space indent to match the step's JSON detail.
    EXPECT_NE(index.back().find(" → parsed 4 entries"), std::string::npos) << index.back();
    EXPECT_EQ(d["steps"][7]["detail"], index.back().substr(6));

    // Without Full Disk Access the listing fails, and the manifest cannot be read: the simulated
    // service refuses the one, the file's permissions (checked by an unprivileged process, since
    // root reads anything) the other.
    auto fda = test::runWithin(TMUtilRunner(KESTRIX_SIM), {"fda", w.root.string(), "missing"}, 5s);
    // The simulator withdraws Full Disk Access, and backup_manifest.plist loses every permission
    // bit.
    ASSERT_EQ(fda.exitCode, 0) << fda.standardError;
    const std::string machine = lines(w.tool().run({"machinedirectory"}).standardOutputText()).at(0);
    fs::permissions(machine + "/backup_manifest.plist", fs::perms::none);
    // The output folder is opened to everyone, and the temp folder gets read and search bits, so
    // an unprivileged process can reach both the world and the output folder.
    fs::create_directories(w.dir / "denied");
    fs::permissions(w.dir / "denied", fs::perms::all);
    fs::permissions(w.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    // args starts with the CLI's own path so it can serve as setpriv's command. When not running
    // as root that entry is dropped, because the runner gets the program separately.
    std::vector<std::string> args{KESTRIX_CLI, "--root", w.root.string(), "--json", "diagnose", "--to",
                                  (w.dir / "denied").string()};
    std::string program = KESTRIX_CLI;
    if (::geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        program = "/usr/bin/setpriv";
    } else {
        args.erase(args.begin());
    }
    auto unprivileged = test::runWithin(TMUtilRunner(program), args, 5s);
    ASSERT_EQ(unprivileged.exitCode, 0) << unprivileged.standardError;
    json denied = json::parse(unprivileged.standardOutput);
    // The run still exits 0 but reports seven steps instead of eight. Step 5 carries the listing
    // failure and step 6 the manifest probe's read failure.
    ASSERT_EQ(denied["steps"].size(), 7u);
    EXPECT_EQ(denied["steps"][5]["label"], "Compare backups");
    EXPECT_EQ(denied["steps"][5]["error"], "No backups could be listed — Full Disk Access is probably not granted.");
    EXPECT_NE(denied["steps"][6]["error"].get<std::string>().find(
                  " exists=true posixReadable=false → read failed: Permission denied"),
              std::string::npos)
        << denied["steps"][6]["error"];
}

TEST(CliFileTools, BenchmarkWritesTheReportTheApplicationWrites) {
    World w(15, 30, 9);
    auto r = w.cli({"bench", "--depth", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    // The report is saved under HOME's Desktop, which Home placed in the world's temp folder.
    // stdout is the report followed by one "Saved as" line.
    const fs::path saved = w.dir / "home/Desktop/Kestrix Diagnostics/benchmark.txt";
    ASSERT_TRUE(fs::exists(saved));
    const std::string report = slurp(saved);
    EXPECT_EQ(r.standardOutput, report + "Saved as " + saved.string() + "\n");
    // Each block is the preset's label, its tmutil command at depth 2, and its pair count. With 15
    // backups each preset runs 3 pairs.
    for (const char* label : {"\nsize + mtime (-st)\n    tmutil compare -X -st -D 2 …\n    3 pairs\n",
                              "\ntmutil default (-@gmstu)\n    tmutil compare -X -@gmstu -D 2 …\n    3 pairs\n",
                              "\nsize only (-s)\n    tmutil compare -X -s -D 2 …\n    3 pairs\n",
                              // 15 backups: the concurrency levels run over the 6 oldest, 2 pairs each.
                              "\nconcurrency 4\n    tmutil compare -X -st -D 2 …\n    2 pairs\n",
                              "\nconcurrency 1\n    tmutil compare -X -st -D 2 …\n    2 pairs\n"}) {
        EXPECT_NE(report.find(label), std::string::npos) << label;
    }
    EXPECT_EQ(report.find("NOTE"), std::string::npos) << report;
    // No NOTE line may appear, and one preset must be marked as the 1.00× fastest.
    EXPECT_NE(report.find("1.00× fastest"), std::string::npos);

    World one(1, 20, 2);
    // A world with a single backup is refused with a non-zero exit and the exact message.
    auto few = one.cli({"bench"});
    EXPECT_NE(few.exitCode, 0);
    EXPECT_EQ(few.standardError, "Need at least two backups to benchmark.\n");
}

TEST(CliFileTools, TreeAndTreemapOfACachedComparison) {
    World w(5, 60, 13);
    const auto roots = w.tool().backupPaths();
    ASSERT_EQ(roots.size(), 5u);
    const auto options = CompareOptions::fast();
    // This compares the oldest and the newest backup with the fast options, and the result must
    // hold at least one change.
    auto result = TMUtilCompare::compare(w.tool(), roots.front(), roots.back(), options, "ignored");
    ASSERT_FALSE(result.changes.empty());

    // The ID is built from the same roots and cache key as the stored comparison, so the CLI finds
    // it under this ID.
    const std::string id = Comparison::makeID(roots.front(), roots.back(), options.cacheKey());
    {
        BackupStore store(KestrixDatabase::defaultURL());
        store.beginComparison(Comparison::make(roots.front(), roots.back(), std::nullopt, std::nullopt, 0,
                                               options.cacheKey(), std::chrono::system_clock::now()));
        for (auto& c : result.changes) c.comparisonID = id;
        store.appendChanges(result.changes, id);
        store.finishComparison(id, std::nullopt);
    }
    std::int64_t net = 0, magnitude = 0;
    // Added changes count +size, removed ones −size, and the rest their size delta, with a missing
    // size counting as 0. For example, +100, −40 and −10 give net 50 and magnitude 150, and the
    // tree's root must report exactly these.
    for (const auto& c : result.changes) {
        std::int64_t delta = c.kind == ChangeKind::added     ? c.size.value_or(0)
                             : c.kind == ChangeKind::removed ? -c.size.value_or(0)
                                                             : c.sizeDelta.value_or(0);
        net += delta;
        magnitude += delta < 0 ? -delta : delta;
    }
    json top = w.cliJSON({"tree", id});
    EXPECT_EQ(top["node"]["path"], "/");
    EXPECT_EQ(top["node"]["changeCount"], result.changes.size());
    EXPECT_EQ(top["node"]["netBytes"], net);
    EXPECT_EQ(top["node"]["magnitude"], magnitude);
    // Children must come largest magnitude first, and their change counts must add up to the
    // root's count.
    std::int64_t previous = INT64_MAX, childCount = 0;
    for (const auto& c : top["children"]) {
        EXPECT_LE(c["magnitude"].get<std::int64_t>(), previous) << "largest first";
        previous = c["magnitude"];
        childCount += c["changeCount"].get<std::int64_t>();
    }
    EXPECT_EQ(childCount, top["node"]["changeCount"]) << "every change lies under one child of the top";

    json home = w.cliJSON({"tree", id, "/Users/alex"});
    // The breadcrumb lists every ancestor from "/" down to the requested folder.
    EXPECT_EQ(home["breadcrumb"], json::array({"/", "/Users", "/Users/alex"}));
    json tiles = w.cliJSON({"treemap", id, "/Users/alex", "--width", "600", "--height", "400"});
    std::size_t sized = 0;
    for (const auto& c : home["children"]) sized += c["magnitude"].get<std::int64_t>() > 0 ? 1 : 0;
    // There must be one tile per child with a positive magnitude; children of zero magnitude get
    // none.
    ASSERT_EQ(tiles.size(), sized);
    double area = 0;
    for (const auto& t : tiles) area += t["rect"]["width"].get<double>() * t["rect"]["height"].get<double>();
    // The tiles' areas must add up to the whole 600 × 400 area.
    EXPECT_NEAR(area, 600.0 * 400.0, 1e-6);
    // Each bad width must exit 1 with the exact message and print nothing to stdout. "1e999"
    // overflows a double to infinity, so it is refused like "inf".
    for (const char* side : {"inf", "-inf", "nan", "0", "-3", "1e999"}) {
        auto refused = w.cli({"treemap", id, "--width", side, "--height", "400"});
        EXPECT_EQ(refused.exitCode, 1) << side;
        EXPECT_EQ(refused.standardError, "The width must be a finite number above 0.\n") << side;
        EXPECT_EQ(refused.standardOutput, "") << side;
    }
    // The height is checked separately and has its own message.
    auto tall = w.cli({"treemap", id, "--width", "600", "--height", "inf"});
    EXPECT_EQ(tall.standardError, "The height must be a finite number above 0.\n");

    auto unknown = w.cli({"tree", "no-such-id"});
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_EQ(unknown.standardError, "No cached comparison has the ID “no-such-id”; `kestrix-cli comparisons` lists them.\n");
    // --db names another cache, which does not hold the comparison.
    auto elsewhere = w.cli({"--db", (w.dir / "other.sqlite").string(), "tree", id});
    EXPECT_NE(elsewhere.exitCode, 0);
    EXPECT_EQ(elsewhere.standardError, "No cached comparison has the ID “" + id + "”; `kestrix-cli comparisons` lists them.\n");
}

}  // namespace
}  // namespace kestrix

#endif  // KESTRIX_SIM
