/*
 * Implements a tmutil-style command: main checks the verb against the usage table, handles help
 * and version without a world, then locates the simulated world with findWorld before dispatching.
 * listbackups, latestbackup and status read only the WorldSummary, while every other verb opens
 * the full World; compare and the exclusion verbs turn each argument into a host path with
 * World::resolveArgument and map it back with World::system where rules need it. Errors thrown as
 * Error or std::exception end as one "tmutil:" line on standard error and exit status 1, while
 * misuse returns 64 after a usage line.
 */
#include "simulator/Tool.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "simulator/BackupSession.h"
#include "simulator/ExclusionRules.h"
#include "simulator/Files.h"
#include "simulator/WorldSummary.h"
#include "simulator/SimError.h"
#include "simulator/StatusText.h"
#include "simulator/TimeText.h"
#include "simulator/TreeComparer.h"
#include "simulator/World.h"
#include "simulator/WorldFiles.h"

namespace kestrix::sim::Tool {

namespace {

using Arguments = std::vector<std::string>;
// 64 is the conventional exit status for command-line misuse (EX_USAGE in sysexits.h).
constexpr int kUsageStatus = 64;

const std::map<std::string, std::string>& usages() {
    // The map keeps verbs in byte order, which is the order the general usage line lists them;
    // main rejects any verb missing from this table.
    static const std::map<std::string, std::string> table = {
        {"addexclusion", "tmutil addexclusion [-p] item ..."},
        {"compare", "tmutil compare [-@acdefgmstuX] [-D depth] [-I name]... [backup_path | path1 path2]"},
        {"destinationinfo", "tmutil destinationinfo [-X]"},
        {"isexcluded", "tmutil isexcluded item ..."},
        {"latestbackup", "tmutil latestbackup [-m]"},
        {"listbackups", "tmutil listbackups [-m]"},
        {"machinedirectory", "tmutil machinedirectory"},
        {"removeexclusion", "tmutil removeexclusion [-p] item ..."},
        {"startbackup", "tmutil startbackup [-a | --auto] [-b | --block] [-r | --rotation] [-d dest_id]"},
        {"status", "tmutil status [-X]"},
        {"stopbackup", "tmutil stopbackup"},
        {"version", "tmutil version"},
    };
    return table;
}

// A known verb prints its single usage line; an empty or unknown verb lists all verbs. Either way
// the usage status is returned, even for help, where main discards it.
int usage(const std::string& verb, const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "tmutil: %s\n", problem.c_str());
    auto it = usages().find(verb);
    if (it != usages().end()) {
        std::fprintf(stderr, "Usage: %s\n", it->second.c_str());
    } else {
        std::fprintf(stderr, "Usage: tmutil <verb> [options], where <verb> is one of:");
        for (const auto& [name, line] : usages()) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
    }
    return kUsageStatus;
}

// fwrite writes the text byte for byte, so percent signs in paths are never read as printf
// formats.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The commands that read the backup destination need Full Disk Access.
bool refuseWithoutAccess(bool fullDiskAccess, const std::string& verb) {
    // The message goes to standard error; callers return 1 when this reports true.
    if (fullDiskAccess) return false;
    std::fprintf(stderr,
                 "tmutil: %s requires Full Disk Access privileges.\n"
                 "To allow this operation, select Full Disk Access in the Privacy\n"
                 "tab of the Security & Privacy preference pane, and add Terminal\n"
                 "to the list of applications which are allowed Full Disk Access.\n",
                 verb.c_str());
    return true;
}

// Every argument must equal one allowed option; repeats and an empty list both pass, so "-m" is
// accepted but nothing below reads it.
bool onlyOptions(const Arguments& args, std::initializer_list<const char*> allowed) {
    for (const auto& a : args) {
        bool ok = false;
        for (const char* o : allowed) ok = ok || a == o;
        if (!ok) return false;
    }
    return true;
}

// The listing and status verbs read the world's small summary rather than its whole state.
int listBackups(const Arguments& args) {
    if (!onlyOptions(args, {"-m"})) return usage("listbackups", "Unrecognized option.");
    const WorldSummary summary = WorldSummary::load();
    if (refuseWithoutAccess(summary.fullDiskAccess, "listbackups")) return 1;
    std::string out;
    // Each backup's root goes on its own line, in the order World::listBackups returns them.
    for (const auto& b : World::listBackups(summary)) out += b.root + "\n";
    print(out);
    return 0;
}

int latestBackup(const Arguments& args) {
    if (!onlyOptions(args, {"-m"})) return usage("latestbackup", "Unrecognized option.");
    const WorldSummary summary = WorldSummary::load();
    if (refuseWithoutAccess(summary.fullDiskAccess, "latestbackup")) return 1;
    auto listed = World::listBackups(summary);
    if (listed.empty()) {
        std::fprintf(stderr, "tmutil: No backups were found.\n");
        return 1;
    }
    // The last listed backup is taken as the latest.
    print(listed.back().root + "\n");
    return 0;
}

int machineDirectory(const World& world, const Arguments& args) {
    if (!args.empty()) return usage("machinedirectory", "Unrecognized option.");
    print(world.machineDirectory() + "\n");
    return 0;
}

int destinationInfo(const World& world, const Arguments& args) {
    if (!onlyOptions(args, {"-X"})) return usage("destinationinfo", "Unrecognized option.");
    const WorldState& s = world.state();
    bool network = s.destinationKind == "network";
    // args can only hold "-X" here, so any argument means XML output.
    if (!args.empty()) {
        PropertyList::Dictionary d{{"ID", PropertyList::Value(s.destinationID)},
                                   {"Kind", PropertyList::Value(network ? "Network" : "Local")},
                                   {"LastDestination", PropertyList::Value(1)},
                                   {"MountPoint", PropertyList::Value(world.machineDirectory())},
                                   {"Name", PropertyList::Value(s.destinationName)}};
        // The URL key appears only for network destinations, in both the XML and the text form.
        if (network) d.emplace("URL", PropertyList::Value(s.networkURL));
        PropertyList::Value root(PropertyList::Dictionary{
            {"Destinations", PropertyList::Value(PropertyList::Array{PropertyList::Value(std::move(d))})}});
        print(PropertyList::writeXML(root));
        return 0;
    }
    std::string out = "====================================================\n";
    out += "Name          : " + s.destinationName + "\n";
    out += std::string("Kind          : ") + (network ? "Network" : "Local") + "\n";
    if (network) out += "URL           : " + s.networkURL + "\n";
    out += "Mount Point   : " + world.machineDirectory() + "\n";
    out += "ID            : " + s.destinationID + "\n";
    print(out);
    return 0;
}

int status(const Arguments& args) {
    if (!onlyOptions(args, {"-X"})) return usage("status", "Unrecognized option.");
    const WorldSummary summary = WorldSummary::load();
    // The session state comes from BackupSession::read, apart from the world summary; status needs
    // no Full Disk Access.
    SessionStatus session = BackupSession::read();
    if (!args.empty()) {
        print(PropertyList::writeXML(PropertyList::Value(StatusText::dictionary(summary, session))));
    } else {
        print(StatusText::render(summary, session));
    }
    return 0;
}

int startBackup(const World& world, const Arguments& args) {
    bool block = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-b" || a == "--block") {
            block = true;
        } else if (a == "-a" || a == "--auto" || a == "-r" || a == "--rotation") {
            // Accepted; this stand-in has one destination and no rotation.
        } else if (a == "-d" || a == "--destination") {
            if (i + 1 >= args.size()) return usage("startbackup", "Missing destination ID.");
            // The world's own ID is the only valid destination, so any other fails with status 1;
            // the pre-increment consumes the ID argument.
            if (args[++i] != world.state().destinationID) {
                std::fprintf(stderr, "tmutil: No destination with the ID %s was found.\n", args[i].c_str());
                return 1;
            }
        } else {
            return usage("startbackup", "Unrecognized option.");
        }
    }
    // The argument passed is 0 for a blocking run and 8 for a detached one; -b runs the session
    // through runNow within this command, otherwise startDetached is used.
    double pace = BackupSession::paceFromEnvironment(block ? 0 : 8);
    if (block) {
        BackupSession::runNow(pace);
    } else {
        BackupSession::startDetached(pace);
    }
    return 0;
}

int stopBackup(const Arguments& args) {
    if (!args.empty()) return usage("stopbackup", "Unrecognized option.");
    BackupSession::stop();
    return 0;
}

bool parseDepth(const std::string& text, int& depth) {
    // Digits only, at most six, so stoi cannot overflow; "-D 0" is accepted, "-D -1" or "-D 1e3"
    // are not.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    depth = std::stoi(text);
    return true;
}

std::string changeLine(const PropertyList::Value& change) {
    auto line = [](char mark, const PropertyList::Value* item) {
        // A change entry missing Path or Size, or holding the wrong type, prints an empty path or
        // "-" rather than failing.
        const auto* path = item->find("Path") ? item->find("Path")->asText() : nullptr;
        const auto* size = item->find("Size") ? item->find("Size")->asInteger() : nullptr;
        std::string sizeText = size ? std::to_string(*size) : "-";
        // The size is padded with spaces to at least 12 characters; size 4096 gives "+  4096",
        // eight padding spaces, one separating space, then the path.
        sizeText.resize(std::max<size_t>(sizeText.size(), 12), ' ');
        return std::string(1, mark) + "  " + sizeText + " " + (path ? *path : std::string()) + "\n";
    };
    // Added, removed and newer items are marked +, - and !; a change with none of these prints
    // nothing.
    if (const auto* i = change.find("AddedItem")) return line('+', i);
    if (const auto* i = change.find("RemovedItem")) return line('-', i);
    if (const auto* i = change.find("NewerItem")) return line('!', i);
    return {};
}

int compare(const World& world, const Arguments& args) {
    bool xml = false;
    CompareOptions options;
    Arguments paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // -D and -I take the next argument as their value, so i steps past it.
        if (a == "-D") {
            int depth = 0;
            if (i + 1 >= args.size() || !parseDepth(args[i + 1], depth)) return usage("compare", "Invalid depth.");
            options.depth = depth;
            ++i;
        } else if (a == "-I") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return usage("compare", "Missing name to ignore.");
            options.ignored.push_back(args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            for (char c : a.substr(1)) {
                if (c == 'X') {
                    xml = true;
                } else if (CompareOptions::isPropertyLetter(c)) {
                    options.properties.insert(c);
                } else {
                    return usage("compare", std::string("Unrecognized option: ") + c);
                }
            }
        } else {
            // A lone "-" is taken as a path, since option bundles need more than one character.
            paths.push_back(a);
        }
    }
    // No path compares the latest backup, one path compares that backup or backup folder with the
    // live disk, and two paths compare any two folders.
    if (paths.size() > 2) return usage("compare", "Too many paths.");
    // Options are parsed first, so misuse is reported before access is checked.
    if (refuseWithoutAccess(world.state().fullDiskAccess, "compare")) return 1;

    TreeComparer comparer(options);
    if (paths.size() == 2) {
        std::string older = World::resolveArgument(paths[0]);
        std::string newer = World::resolveArgument(paths[1]);
        // Both must exist as folders; this two-path form passes no exclusion rules to the
        // comparer.
        for (const auto& p : {older, newer}) {
            if (!Files::isDirectory(p)) throw SimError(p + ": No such backup or folder.");
        }
        comparer.compare(older, newer);
    } else {
        // A backup against the live source: each volume in the backup against the live volume.
        auto listed = world.listBackups();
        if (paths.empty() && listed.empty()) throw SimError("No backups were found.");
        std::string backup = paths.empty() ? listed.back().root : World::resolveArgument(paths[0]);
        const World::ListedBackup* owner = nullptr;
        for (const auto& b : listed) {
            // The last listed backup whose root satisfies within for the path becomes its owner.
            if (ExclusionRules::within(backup, b.root)) owner = &b;
        }
        if (!owner) throw SimError(backup + " is not a backup.");
        ExclusionRules rules(world.state().skipPaths);
        // Trailing slashes are stripped from the host's system root, keeping a lone "/".
        std::string liveRoot = World::host("/");
        while (liveRoot.size() > 1 && liveRoot.back() == '/') liveRoot.pop_back();
        if (backup == owner->root) {
            // A backup root holds one folder per volume; each is compared, in sorted name order,
            // against the one live root under system path "/". If opendir fails the list stays
            // empty and nothing is compared.
            std::vector<std::string> volumes;
            if (DIR* dir = ::opendir(backup.c_str())) {
                while (dirent* e = ::readdir(dir)) {
                    std::string n = e->d_name;
                    if (n != "." && n != ".." && Files::isDirectory(backup + "/" + n)) volumes.push_back(n);
                }
                ::closedir(dir);
            }
            std::sort(volumes.begin(), volumes.end());
            for (const auto& v : volumes) comparer.compare(backup + "/" + v, liveRoot, 2, &rules, "/");
        } else {
            // A folder inside a backup: below its volume lies the same path on the live disk.
            std::string rest = backup.substr(owner->root.size() + 1);
            auto slash = rest.find('/');
            std::string system = slash == std::string::npos ? "/" : rest.substr(slash);
            std::string live = World::host(system);
            if (!Files::isDirectory(backup) || !Files::isDirectory(live)) {
                throw SimError(backup + ": No such folder on the live disk.");
            }
            comparer.compare(backup, live, 1, &rules, system);
        }
    }

    PropertyList::Value report = comparer.report();
    if (xml) {
        print(PropertyList::writeXML(report));
        return 0;
    }
    std::string out;
    // Each change becomes one line through changeLine, and the totals follow a separator.
    if (const auto* changes = report.find("Changes")->asArray()) {
        for (const auto& c : *changes) out += changeLine(c);
    }
    out += "-------------------------------------\n";
    // Totals come from the comparer's own counters, not from summing the printed lines.
    out += "Added:         " + std::to_string(comparer.addedSize()) + "\n";
    out += "Removed:       " + std::to_string(comparer.removedSize()) + "\n";
    out += "Changed:       " + std::to_string(comparer.changedSize()) + "\n";
    print(out);
    return 0;
}

int isExcluded(const World& world, const Arguments& args) {
    // A missing item is reported and sets status 1, but later items are still checked; standard
    // output is printed only at the end, so error lines come first.
    if (args.empty()) return usage("isexcluded", "No items given.");
    ExclusionRules rules(world.state().skipPaths);
    std::string out;
    int result = 0;
    for (const auto& a : args) {
        std::string host = World::resolveArgument(a);
        if (!Files::exists(host)) {
            std::fprintf(stderr, "tmutil: %s: No such file or directory\n", a.c_str());
            result = 1;
            continue;
        }
        // Rules are matched against the system path, not the host path the argument resolved to.
        out += (rules.isExcluded(World::system(host)) ? "[Excluded]" : "[Included]");
        out += "    " + a + "\n";
    }
    print(out);
    return result;
}

int changeExclusion(World& world, const std::string& verb, const Arguments& args) {
    // Any verb reaching here other than addexclusion is treated as removal.
    bool add = verb == "addexclusion";
    bool byPath = false;
    Arguments items;
    for (const auto& a : args) {
        if (a == "-p") {
            byPath = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage(verb, "Unrecognized option.");
        } else {
            items.push_back(a);
        }
    }
    if (items.empty()) return usage(verb, "No items given.");
    int result = 0;
    std::vector<std::string> systemPaths;
    for (const auto& item : items) {
        std::string host = World::resolveArgument(item);
        // A missing item is an error except when removing by path, so a path exclusion can still
        // be dropped after its file is gone.
        if (!Files::exists(host) && (add || !byPath)) {
            std::fprintf(stderr, "tmutil: %s: No such file or directory\n", item.c_str());
            result = 1;
            continue;
        }
        // -p applies to every item, wherever it appears among the arguments.
        if (byPath) {
            systemPaths.push_back(World::system(host));
            continue;
        }
        try {
            if (add) {
                // Without -p the exclusion is an extended attribute on the item itself; an
                // attribute error is reported for that item and the rest go on.
                ExtendedAttributes::set(host, kExcludeAttribute, ExclusionRules::markerValue());
            } else {
                ExtendedAttributes::remove(host, kExcludeAttribute);
            }
        } catch (const ExtendedAttributeError& e) {
            std::fprintf(stderr, "tmutil: %s\n", e.what());
            result = 1;
        }
    }
    if (byPath && !systemPaths.empty()) {
        // Exclusions by path are the preferences' skip paths.
        WorldLock guard;
        world.reload();
        auto& skip = world.state().skipPaths;
        for (const auto& p : systemPaths) {
            auto it = std::find(skip.begin(), skip.end(), p);
            if (add && it == skip.end()) skip.push_back(p);
            if (!add && it != skip.end()) skip.erase(it);
        }
        world.save();
        WorldFiles::writePreferences(world, TimeText::now());
    }
    return result;
}

// The world is the one named by KESTRIX_SYSTEM_ROOT, or the one this tool lies in: the name it
// was started by, as given (a link into ROOT/usr/bin, not the program it points to).
void findWorld(const char* argv0) {
    // A non-empty KESTRIX_SYSTEM_ROOT wins, and nothing is done here.
    const char* env = std::getenv("KESTRIX_SYSTEM_ROOT");
    if (env && *env) return;
    std::string path = argv0 ? argv0 : "";
    // A bare name is looked up through PATH: the first folder holding an executable of that name
    // is used, and empty PATH entries are skipped rather than meaning the current folder.
    if (path.find('/') == std::string::npos) {
        const char* search = std::getenv("PATH");
        std::string folders = search ? search : "";
        size_t pos = 0;
        std::string found;
        while (pos <= folders.size()) {
            size_t end = folders.find(':', pos);
            if (end == std::string::npos) end = folders.size();
            std::string candidate = folders.substr(pos, end - pos) + "/" + path;
            if (end > pos && ::access(candidate.c_str(), X_OK) == 0) {
                found = candidate;
                break;
            }
            pos = end + 1;
        }
        path = found;
    }
    std::string absolute = path.empty() ? std::string() : Files::absolute(path);
    constexpr std::string_view suffix = "/usr/bin/tmutil";
    // The path must end in /usr/bin/tmutil with something before it; for example
    // /tmp/w/usr/bin/tmutil makes /tmp/w the world's root.
    if (absolute.size() > suffix.size() &&
        absolute.compare(absolute.size() - suffix.size(), suffix.size(), suffix) == 0) {
        World::useRoot(absolute.substr(0, absolute.size() - suffix.size()));
        return;
    }
    throw SimError("No simulated world found: run this tool as ROOT/usr/bin/tmutil or set KESTRIX_SYSTEM_ROOT.");
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args(argv + 1, argv + argc);
    // No arguments prints the general usage and returns 64.
    if (args.empty()) return usage("", "");
    std::string verb = args.front();
    args.erase(args.begin());
    if (verb == "help" || verb == "-h" || verb == "--help") {
        // "help verb" shows that verb's usage line; help exits 0 although usage returns 64.
        usage(args.empty() ? "" : args.front(), "");
        return 0;
    }
    if (!usages().count(verb)) return usage("", "Unrecognized verb: " + verb);
    // version answers before findWorld, so it works with no world present.
    if (verb == "version") {
        print("tmutil version 4.0.0 (kestrix-sim)\n");
        return 0;
    }
    try {
        // findWorld runs before any verb touches state; the three summary verbs come before
        // World::open and never load the full world.
        findWorld(argv[0]);
        if (verb == "listbackups") return listBackups(args);
        if (verb == "latestbackup") return latestBackup(args);
        if (verb == "status") return status(args);
        World world = World::open();
        if (verb == "machinedirectory") return machineDirectory(world, args);
        if (verb == "destinationinfo") return destinationInfo(world, args);
        if (verb == "startbackup") return startBackup(world, args);
        if (verb == "stopbackup") return stopBackup(args);
        if (verb == "compare") return compare(world, args);
        if (verb == "isexcluded") return isExcluded(world, args);
        // Only addexclusion and removeexclusion remain at this point.
        return changeExclusion(world, verb, args);
    } catch (const Error& e) {
        std::fprintf(stderr, "tmutil: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tmutil: %s\n", e.what());
        return 1;
    }
}

}  // namespace kestrix::sim::Tool
