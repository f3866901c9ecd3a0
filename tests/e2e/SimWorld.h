// A world built by kestrix-sim in a temporary folder, and what tests need to look at it from
// outside: running its tool, reading its property lists with libplist (not through the simulator
// or the core), and the net changes its recorded mutations should leave between two backups.
#pragma once

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KestrixKit/Platform/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimedRun.h"

namespace kestrix::simtest {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ScopedEnv;
using namespace std::chrono_literals;

// Dates read from property lists count seconds from this moment, so adding it turns them into Unix
// seconds.
inline constexpr std::int64_t kReferenceDate = 978307200;  // 2001-01-01 in Unix seconds
inline const std::string kVolume = "Macintosh HD - Data";

// The result of one child run, copied field by field from what test::runWithin returns.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Every call passes a five-second limit to test::runWithin, for the simulator and the world's tool
// alike.
inline ToolRun run(const std::string& program, const std::vector<std::string>& args) {
    auto r = test::runWithin(program, args, 5s);
    return {r.exitCode, r.out, r.err};
}

// Splits on newlines and drops empty lines, so a trailing newline or a blank separator adds no
// entry; for "a\n\nb\n" it yields {"a", "b"}.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string.
inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A property list (any format) as JSON: dates become {"date": Unix seconds}, data {"data": size}.
inline json plistToJson(plist_t node) {
    // Recurses through arrays and dicts, copying each scalar out of libplist; every buffer
    // libplist hands over (string, data, key, iterator) is released here with std::free.
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b != 0;
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return static_cast<std::int64_t>(v);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return d;
        }
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            // A null string value becomes an empty string, so no null pointer is read.
            std::string text = s ? s : "";
            std::free(s);
            return text;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Adding kReferenceDate turns the stored seconds into Unix seconds, and the
            // microseconds are dropped; a stored 0 maps to exactly kReferenceDate.
            return json{{"date", kReferenceDate + sec}};
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t n = 0;
            plist_get_data_val(node, &d, &n);
            std::free(d);
            // Only the byte count is kept, so tests compare sizes without comparing contents.
            return json{{"data", n}};
        }
        case PLIST_ARRAY: {
            json a = json::array();
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i) a.push_back(plistToJson(plist_array_get_item(node, i)));
            return a;
        }
        case PLIST_DICT: {
            json o = json::object();
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                // The iterator signals the end by leaving key null.
                if (!key) break;
                o[key] = plistToJson(value);
                std::free(key);
            }
            std::free(it);
            return o;
        }
        // Node types not handled above, such as keys or UIDs, become JSON null.
        default: return nullptr;
    }
}

inline json readPlist(const std::string& bytes) {
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // Bytes libplist cannot parse throw instead of yielding an empty value; this includes the
    // empty string slurp returns for a missing file.
    if (!root) throw std::runtime_error("not a property list");
    json j = plistToJson(root);
    // The tree is freed after conversion, because the JSON copy holds everything the tests read.
    plist_free(root);
    return j;
}

// The local stamp "yyyy-MM-dd-HHmmss" of a moment, formatted independently of the simulator.
inline std::string stampOf(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    // The result depends on the time zone of the test process.
    localtime_r(&t, &parts);
    char buffer[32];
    // The pattern produces 17 characters, well inside the 32-byte buffer.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d-%H%M%S", &parts);
    return buffer;
}

class SimWorld {
public:
    // root_ can use dir_ here because dir_ is declared first and so is already constructed.
    // Options are appended after the defaults, so both appear on the simulator's command line. A
    // failed creation is recorded, but the constructor still returns.
    explicit SimWorld(const std::vector<std::string>& options = {}) : root_((dir_.path() / "world").string()) {
        std::vector<std::string> args = {"create", root_, "--files", "150", "--backups", "8", "--seed", "11"};
        args.insert(args.end(), options.begin(), options.end());
        ToolRun r = run(KESTRIX_SIM, args);
        if (r.code != 0) ADD_FAILURE() << "kestrix-sim create failed: " << r.err;
    }

    const std::string& root() const { return root_; }
    std::string tool() const { return root_ + "/usr/bin/tmutil"; }
    ToolRun tmutil(const std::vector<std::string>& args) const { return run(tool(), args); }
    ToolRun sim(const std::string& verb, std::vector<std::string> args = {}) const {
        // The verb and the world root are put in front, giving for example kestrix-sim fda <root>
        // granted.
        args.insert(args.begin(), {verb, root_});
        return run(KESTRIX_SIM, args);
    }

    // The simulator's own record of the world; the tests read its per-backup "mutations" and its
    // "pending" list through netChanges.
    json state() const { return json::parse(slurp(root_ + "/private/var/db/kestrix-sim/world.json")); }
    std::vector<std::string> backups() const {
        ToolRun r = tmutil({"listbackups", "-m"});
        EXPECT_EQ(r.code, 0) << r.err;
        // Each non-empty output line is one backup root, kept in the tool's order.
        return lines(r.out);
    }
    std::string preferencesFile() const { return root_ + "/Library/Preferences/com.apple.TimeMachine.plist"; }
    json preferences() const { return readPlist(slurp(preferencesFile())); }
    // Only the first destination is returned.
    json destination() const { return preferences()["Destinations"][0]; }
    std::string machineDirectory() const { return root_ + "/Volumes/Backup Disk"; }
    json manifest() const { return readPlist(slurp(machineDirectory() + "/backup_manifest.plist")); }

    // Waits until the tool reports no running backup.
    void waitUntilIdle() const {
        // 1200 polls 50 ms apart give about a minute of waiting, plus the time each status call
        // takes, before the failure is recorded.
        for (int i = 0; i < 1200; ++i) {
            // Idle is recognised from the literal text of the status output, not by parsing it.
            if (tmutil({"status"}).out.find("Running = 0;") != std::string::npos) return;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the backup did not end";
    }

private:
    test::TempDir dir_;
    std::string root_;
};

// What comparing two backups must show for one path, from the mutations recorded between them.
struct Expected {
    // kind defaults to modified, which is what net[path] holds when modify sees a path for the
    // first time.
    enum Kind { added, removed, modified } kind = modified;
    bool folder = false;
    std::int64_t size = -1;     // added, removed, newer size of a modified file
    std::int64_t oldSize = -1;  // modified by an edit
    std::set<std::string> differences;  // with the tool's default properties
    bool uncertain = false;  // changed back and forth: only its presence is unsure
};

// The net effect of a list of mutations, by path; changes in excluded places are left out.
inline std::map<std::string, Expected> netChanges(const json& mutations) {
    std::map<std::string, Expected> net;
    // Counts mode and xattr changes per path, keyed by the path with the difference name appended.
    std::map<std::string, int> toggles;
    // Adding over a pending removal means the item was removed and put back, so it becomes an
    // uncertain modification; any other earlier entry is replaced by a plain addition.
    auto addTo = [&](const std::string& path, std::int64_t size, bool folder) {
        auto it = net.find(path);
        if (it != net.end() && it->second.kind == Expected::removed) {
            it->second = Expected{Expected::modified, folder, size, -1, {}, true};
        } else {
            net[path] = Expected{Expected::added, folder, size, -1, {}, false};
        }
    };
    auto removeFrom = [&](const std::string& path, std::int64_t size) {
        auto it = net.find(path);
        // Removing something added earlier in the same list cancels both, so add then remove
        // leaves no entry for the path.
        if (it != net.end() && it->second.kind == Expected::added) {
            net.erase(it);
        } else {
            net[path] = Expected{Expected::removed, false, size, -1, {}, false};
        }
    };
    auto modify = [&](const std::string& path, const std::string& difference, std::int64_t size, std::int64_t oldSize) {
        auto it = net.find(path);
        // Changes to an item added in the same list stay part of that addition; only a newer size
        // is taken over.
        if (it != net.end() && it->second.kind == Expected::added) {
            if (size >= 0) it->second.size = size;
            return;
        }
        Expected& e = net[path];
        e.kind = Expected::modified;
        if (size >= 0) e.size = size;
        // oldSize keeps the first known older size, while size follows the latest one: edits from
        // 10 to 20 and then 20 to 35 give oldSize 10 and size 35.
        if (oldSize >= 0 && e.oldSize < 0) e.oldSize = oldSize;
        e.differences.insert(difference);
        // Permissions and tags toggle; changed twice they may be back where they were.
        if ((difference == "mode" || difference == "xattr") && ++toggles[path + difference] > 1) e.uncertain = true;
    };
    for (const auto& m : mutations) {
        if (m.value("excluded", false)) continue;
        const std::string op = m["op"];
        const std::string path = m["path"];
        std::int64_t size = m.value("size", std::int64_t{-1});
        if (op == "add") addTo(path, size, false);
        else if (op == "mkdir") addTo(path, -1, true);
        else if (op == "remove") removeFrom(path, size);
        else if (op == "rename") {
            // A rename is a removal of the old path plus an addition of the new one, both with the
            // same size.
            removeFrom(m["from"], size);
            addTo(path, size, false);
        } else if (op == "edit") {
            // An edit records both a size and an mtime difference; only the first call passes the
            // older size.
            modify(path, "size", size, m.value("oldSize", std::int64_t{-1}));
            modify(path, "mtime", size, -1);
        } else if (op == "touch") modify(path, "mtime", -1, -1);
        else if (op == "chmod") modify(path, "mode", -1, -1);
        else if (op == "xattr") modify(path, "xattr", -1, -1);
    }
    return net;
}

// One change of a comparison, with its path on the volume.
struct SeenChange {
    Expected::Kind kind;
    bool folder = false;
    std::int64_t size = -1;
    std::int64_t oldSize = -1;
    std::set<std::string> differences;
};

// The changes of a "compare -X" report keyed by path: an item path loses the first of `prefixes`
// it begins with.
inline std::map<std::string, SeenChange> seenChanges(const json& report, const std::vector<std::string>& prefixes) {
    std::map<std::string, SeenChange> seen;
    auto logical = [&](const std::string& p) {
        for (const auto& prefix : prefixes) {
            // rfind at position 0 tests for a prefix, and the first match wins: with prefixes
            // {"/a", "/a/b"} the path "/a/b/c" becomes "/b/c".
            if (p.rfind(prefix, 0) == 0) return p.substr(prefix.size());
        }
        return p;
    };
    for (const auto& c : report["Changes"]) {
        SeenChange s;
        const json* itemPtr = nullptr;
        if (c.contains("AddedItem")) {
            s.kind = Expected::added;
            itemPtr = &c["AddedItem"];
        } else if (c.contains("RemovedItem")) {
            s.kind = Expected::removed;
            itemPtr = &c["RemovedItem"];
        } else {
            s.kind = Expected::modified;
            itemPtr = &c["NewerItem"];
            // The older size is read only for modified entries; a missing Size leaves oldSize at
            // -1.
            if (c["OlderItem"].contains("Size")) s.oldSize = c["OlderItem"]["Size"];
            for (const auto& d : c["Differences"]) s.differences.insert(d.get<std::string>());
        }
        // An item without a Size is taken as a folder, and only files get a size.
        s.folder = !itemPtr->contains("Size");
        if (!s.folder) s.size = (*itemPtr)["Size"];
        // A later change for the same logical path overwrites an earlier one.
        seen[logical((*itemPtr)["Path"])] = s;
    }
    return seen;
}

}  // namespace kestrix::simtest
