/*
 * Builds a new world's home folder with a fixed seeded generator, so a seed always gives the same
 * tree. build writes a core set of files every world has, marks the build folder excluded, adds a
 * few large files in bigger worlds, and then spreads the remaining count over weighted areas. Each
 * area's function names its files, and Builder writes them, refusing duplicate paths. freshName
 * derives names for new and renamed files from existing ones. settleFolderTimes then sets each
 * folder's time to its newest content.
 */
#include "simulator/SourceTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <set>

#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "KestrixKit/Platform/FileTimes.h"
#include "KestrixKit/PropertyList/PropertyList.h"
#include "simulator/ExclusionRules.h"
#include "simulator/FileContent.h"
#include "simulator/Files.h"
#include "simulator/Rng.h"
#include "simulator/SimError.h"
#include "simulator/World.h"

namespace kestrix::sim {

namespace {

const std::string kProject = "lighthouse";

const std::vector<std::string> kModules = {"core", "net", "ui", "storage", "util", "render", "audio", "io", "parser", "sync"};
const std::vector<std::string> kCodeWords = {"Buffer", "Cache", "Client", "Config", "Decoder", "Encoder", "Engine",
                                             "Event",  "File",  "Frame",  "Index",  "Loader",  "Manager", "Model",
                                             "Node",   "Parser", "Path",  "Queue",  "Reader",  "Record",  "Request",
                                             "Scanner", "Server", "Session", "Stream", "Table", "Task", "Timer",
                                             "Token",  "Tree",  "View",   "Writer"};
const std::vector<std::string> kPackages = {"lodash", "react", "chalk", "debug", "ms", "semver", "commander", "uuid",
                                            "yargs", "minimist", "@babel/core", "@babel/parser", "@types/node",
                                            "typescript", "webpack", "esbuild", "express", "axios", "rxjs", "zod"};
const std::vector<std::string> kDocCategories = {"Finances", "Work", "Personal", "Projekt Übersicht", "School", "Travel",
                                                 "Café receipts"};
const std::vector<std::string> kDocSubfolders = {"2019", "2020", "2021", "2022", "2023", "2024", "Archive", "Drafts",
                                                 "Scans", "Shared with Zoë"};
const std::vector<std::string> kDocWords = {"Quarterly Report", "Budget", "Invoice", "Meeting Notes", "Plan", "Proposal",
                                            "Contract", "Summary", "Draft", "Review", "Agenda", "Letter", "Receipt",
                                            "Itinerary", "Minutes", "Statement", "Estimate", "Roadmap", "Checklist",
                                            "Résumé", "Übersicht", "Reçu", "Notes – März", "Tax Return", "Lease"};
const std::vector<std::string> kDocExtensions = {"pdf", "pdf", "docx", "xlsx", "pages", "numbers", "key", "txt",
                                                 "md", "csv", "rtf"};
const std::vector<std::string> kArtists = {"Björk", "Sigur Rós", "Nils Frahm", "Ólafur Arnalds", "The National",
                                           "Daft Punk", "Rosalía", "Kraftwerk", "Hania Rani", "Yann Tiersen"};
const std::vector<std::string> kTrackWords = {"Intro", "Glacier", "Night Drive", "Hyperballad", "Saman", "Says",
                                              "Für Alina", "Comptine", "Aurora", "Fjara", "Outro", "Bloodbuzz"};
const std::vector<std::string> kCacheBundles = {"com.apple.Safari", "com.spotify.client", "com.microsoft.VSCode",
                                                "org.mozilla.firefox", "com.apple.python", "Homebrew",
                                                "com.apple.helpd", "Google"};
const std::vector<std::string> kSupportApps = {"Code/User/workspaceStorage", "Slack/IndexedDB", "AddressBook/Sources",
                                               "Notes/Attachments", "Firefox/Profiles/x8k2.default"};
const std::vector<std::string> kMailboxes = {"INBOX", "Sent Messages", "Archive", "Drafts", "Receipts"};
const std::vector<std::string> kPreferenceNames = {
    "com.apple.finder", "com.apple.dock", "com.apple.Safari", "com.apple.Terminal", "com.microsoft.VSCode",
    "com.spotify.client", "com.apple.mail", "com.apple.Music", "com.apple.screencapture", "com.apple.loginwindow",
    "org.mozilla.firefox", "com.apple.TextEdit", "com.apple.Preview", "com.apple.iCal", "com.apple.AddressBook"};

std::string lowerHex(Rng& rng, int digits) {
    std::string h = rng.hex(digits);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return h;
}

// Pads only single digits, so 7 becomes "07" while 123 stays "123".
std::string twoDigits(std::int64_t n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

// One kind of content in the home folder and how its files are named.
struct Area {
    // Relative share of the files spread over areas; build divides by the sum of all weights.
    double weight;
    // The path below the home folder of the area's index-th file, out of count.
    std::function<std::string(Rng&, std::int64_t index, std::int64_t count)> path;
};

// Writes files and folders under the host home folder, tracking every path made so no path is
// written twice.
class Builder {
public:
    Builder(World& world, Rng& rng, std::int64_t newest)
        : rng_(rng), home_(World::host(world.homeSystemPath())), newest_(newest),
          attributes_(world.state().attributesSupported) {}

    // Makes one file below the home folder; false when that path is taken.
    bool file(const std::string& rel, std::int64_t size = -1, mode_t mode = 0644, std::int64_t age = -1) {
        // A path already made is refused without writing, which is how the area loops detect name
        // collisions.
        if (!made_.insert(rel).second) return false;
        std::string path = home_ + "/" + rel;
        folder(Files::parent(rel));
        std::string ext = FileContent::extensionOf(Files::lastComponent(rel));
        if (size < 0) size = FileContent::typicalSize(rng_, ext);
        // With no age given, a file is between 10 minutes and two years older than newest, drawn
        // log-uniformly so most files are recent.
        if (age < 0) age = rng_.logUniform(600, 2 * 365 * 86400);
        FileContent::write(path, rng_.next(), size, ext, mode, newest_ - age);
        ++count_;
        return true;
    }

    // Creates missing parents first; a folder that already exists on disk is accepted, and any
    // other mkdir failure throws SimError.
    void folder(const std::string& rel, mode_t mode = 0755) {
        if (rel.empty() || folders_.count(rel)) return;
        folder(Files::parent(rel));
        std::string path = home_ + "/" + rel;
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
            throw SimError("Could not create " + path + ": " + Files::errnoText(errno));
        }
        folders_.insert(rel);
    }

    // Does nothing in worlds without extended attributes, so callers need not check.
    void attribute(const std::string& rel, std::string_view name, const std::string& value) {
        if (!attributes_) return;
        ExtendedAttributes::set(home_ + "/" + rel, name, value);
    }

    std::int64_t count() const { return count_; }
    Rng& rng() { return rng_; }

private:
    Rng& rng_;
    std::string home_;
    std::int64_t newest_;
    bool attributes_;
    std::int64_t count_ = 0;
    std::set<std::string> made_;
    std::set<std::string> folders_;
};

// Cycles through the ten modules and numbers later cycles from 2: k = 3 gives "storage" and k = 13
// gives "storage2".
std::string moduleName(std::int64_t k) {
    std::string name = kModules[static_cast<size_t>(k) % kModules.size()];
    if (auto round = static_cast<std::int64_t>(k / static_cast<std::int64_t>(kModules.size())); round > 0) {
        name += std::to_string(round + 1);
    }
    return name;
}

std::vector<Area> areas() {
    const std::string dev = "Developer/" + kProject + "/";
    const std::string photos = "Pictures/Photos Library.photoslibrary/";
    return {
        // A source checkout: code, tests, docs, scripts.
        {0.15,
         [dev](Rng& rng, std::int64_t i, std::int64_t) {
             // Each module folder gets 18 files; groups 7, 8 and 9 of every ten go to tests, docs
             // and scripts, so i = 130 has k = 7 and becomes tests/io/…Tests.cpp.
             std::int64_t k = i / 18;
             std::string word = rng.pick(kCodeWords) + rng.pick(kCodeWords);
             switch (k % 10) {
                 case 7: return dev + "tests/" + moduleName(k) + "/" + word + "Tests.cpp";
                 case 8: return dev + "docs/" + moduleName(k) + "/" + word + ".md";
                 case 9: return dev + "scripts/" + lowerHex(rng, 4) + "-" + moduleName(k) + ".sh";
                 default: return dev + "src/" + moduleName(k) + "/" + word + (rng.chance(0.5) ? ".cpp" : ".h");
             }
         }},
        // The repository's loose objects, fanned out by the first two hex digits.
        {0.15,
         [dev](Rng& rng, std::int64_t, std::int64_t) {
             // 2 plus 38 hex digits; a repeated name is refused by Builder::file and another is
             // drawn.
             return dev + ".git/objects/" + lowerHex(rng, 2) + "/" + lowerHex(rng, 38);
         }},
        // Installed packages, many small files each.
        {0.10,
         [dev](Rng& rng, std::int64_t i, std::int64_t) {
             // Each package gets 20 files; after all twenty names are used the cycle repeats with
             // a suffix, so i = 405 falls in "lodash-1".
             std::int64_t k = i / 20;
             std::string pkg = kPackages[static_cast<size_t>(k) % kPackages.size()];
             if (auto round = k / static_cast<std::int64_t>(kPackages.size()); round > 0) {
                 pkg += "-" + std::to_string(round);
             }
             std::string base = dev + "node_modules/" + pkg + "/";
             // The first three files of each package have fixed names; the rest take a random name
             // ending in their index within the package.
             switch (i % 20) {
                 case 0: return base + "package.json";
                 case 1: return base + "README.md";
                 case 2: return base + "index.js";
                 default:
                     return base + (rng.chance(0.6) ? "lib/" : "dist/") + rng.pick(kCodeWords) + std::to_string(i % 20) +
                            ".js";
             }
         }},
        // Build products, excluded from backups by the folder's attribute.
        {0.05,
         [dev](Rng& rng, std::int64_t i, std::int64_t) {
             // 25 object files per module folder.
             return dev + "build/obj/" + moduleName(i / 25) + "/" + rng.pick(kCodeWords) + rng.pick(kCodeWords) + ".o";
         }},
        // The photo library package: originals and their derivatives.
        {0.07,
         [photos](Rng& rng, std::int64_t, std::int64_t) {
             return photos + "originals/" + rng.hex(1) + "/" + rng.uuid() + ".heic";
         }},
        {0.07,
         [photos](Rng& rng, std::int64_t, std::int64_t) {
             return photos + "resources/derivatives/" + rng.hex(1) + "/" + rng.uuid() + "_1_105_c.jpeg";
         }},
        // Documents in categories and years.
        {0.13,
         [](Rng& rng, std::int64_t i, std::int64_t) {
             // Each group of 22 files shares a folder; the category changes with every group and
             // the subfolder every 7 groups.
             std::int64_t k = i / 22;
             std::string folder = "Documents/" + kDocCategories[static_cast<size_t>(k) % kDocCategories.size()] + "/" +
                                  kDocSubfolders[static_cast<size_t>(k / 7) % kDocSubfolders.size()];
             // After 70 groups every category and subfolder has been used, so folder names gain "
             // 2", " 3" and so on.
             if (auto round = k / 70; round > 0) folder += " " + std::to_string(round + 1);
             std::string name = rng.pick(kDocWords);
             switch (rng.below(3)) {
                 case 0: name += " " + std::to_string(rng.between(2019, 2024)); break;
                 case 1: name += " " + twoDigits(rng.between(1, 999)); break;
                 default: name += " – " + rng.pick(kDocWords); break;
             }
             return folder + "/" + name + "." + rng.pick(kDocExtensions);
         }},
        // Screenshots on the desktop.
        {0.01,
         [](Rng& rng, std::int64_t i, std::int64_t) {
             // The first 40 screenshots sit on the desktop and each later 40 in a numbered Old
             // Desktop folder.
             std::string folder = i < 40 ? "Desktop" : "Desktop/Old Desktop " + std::to_string(i / 40);
             return folder + "/Screenshot 2024-" + twoDigits(rng.between(1, 12)) + "-" + twoDigits(rng.between(1, 28)) +
                    " at " + std::to_string(rng.between(8, 22)) + "." + twoDigits(rng.between(0, 59)) + "." +
                    twoDigits(rng.between(0, 59)) + ".png";
         }},
        // Downloads.
        {0.02,
         [](Rng& rng, std::int64_t i, std::int64_t) {
             static const std::vector<std::string> names = {"invoice_", "IMG_", "statement-", "archive-", "Handbuch "};
             static const std::vector<std::string> exts = {"pdf", "jpg", "pdf", "zip", "pdf"};
             // One index selects both prefix and extension, so each prefix keeps its own
             // extension.
             size_t n = rng.below(names.size());
             std::string folder = i < 60 ? "Downloads" : "Downloads/Older " + std::to_string(i / 60);
             return folder + "/" + names[n] + std::to_string(rng.between(100, 9999)) + "." + exts[n];
         }},
        // Music by artist and album.
        {0.02,
         [](Rng& rng, std::int64_t i, std::int64_t) {
             // Twelve tracks per album with albums cycling through the artists: i = 130 is album
             // 10, the first artist's Album 2, track 11.
             std::int64_t album = i / 12;
             return "Music/" + kArtists[static_cast<size_t>(album) % kArtists.size()] + "/Album " +
                    std::to_string(album / static_cast<std::int64_t>(kArtists.size()) + 1) + "/" +
                    twoDigits(i % 12 + 1) + " " + rng.pick(kTrackWords) + ".m4a";
         }},
        // Caches: churn a lot, and the preferences skip them.
        {0.10,
         [](Rng& rng, std::int64_t i, std::int64_t) {
             // 30 files per bundle folder, each under a two-digit hex subfolder.
             return "Library/Caches/" + kCacheBundles[static_cast<size_t>(i / 30) % kCacheBundles.size()] + "/" +
                    lowerHex(rng, 2) + "/" + lowerHex(rng, 16);
         }},
        {0.06,
         [](Rng& rng, std::int64_t i, std::int64_t) {
             // 25 files per application folder.
             return "Library/Application Support/" + kSupportApps[static_cast<size_t>(i / 25) % kSupportApps.size()] +
                    "/" + lowerHex(rng, 8) + "/" + (rng.chance(0.5) ? "state.json" : "data-" + lowerHex(rng, 4) + ".db");
         }},
        {0.06,
         [](Rng& rng, std::int64_t i, std::int64_t) {
             static const std::string account = "0C9A2E5B-3D41-4F7A-9B1E-6A2F8C4D7E10";
             // 30 messages per mailbox, with a new numbered Data folder every 150 messages.
             return "Library/Mail/V10/" + account + "/" + kMailboxes[static_cast<size_t>(i / 30) % kMailboxes.size()] +
                    ".mbox/Data/" + std::to_string(i / 150) + "/Messages/" + std::to_string(rng.between(10000, 999999)) +
                    ".emlx";
         }},
        {0.01,
         [](Rng& rng, std::int64_t i, std::int64_t) {
             std::string name = kPreferenceNames[static_cast<size_t>(i) % kPreferenceNames.size()];
             // Names are used plainly once each, after which every name gains a random hex suffix
             // to stay distinct.
             if (i >= static_cast<std::int64_t>(kPreferenceNames.size())) name += "." + lowerHex(rng, 6);
             return "Library/Preferences/" + name + ".plist";
         }},
    };
}

}  // namespace

// Paths under home that the world's preferences skip: the cache folder and the installers folder
// in Downloads.
std::vector<std::string> SourceTree::initialSkipPaths(const std::string& home) {
    return {home + "/Library/Caches", home + "/Downloads/Installers"};
}

std::string SourceTree::excludedFolder(const std::string& home) { return home + "/Developer/" + kProject + "/build"; }

// Returns the number of files actually written, which can fall short of files when areas run out
// of fresh names.
std::int64_t SourceTree::build(World& world, Rng& rng, std::int64_t files, std::int64_t newest) {
    std::string homeSystem = world.homeSystemPath();
    std::string home = World::host(homeSystem);
    // The home folder and its standard subfolders are made before any file, so a world of any size
    // has the usual layout.
    Files::makeDirectories(home, 0755);
    Builder b(world, rng, newest);

    // Things every home folder has, whatever its size.
    for (const char* f : {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures", "Public", "Library"}) {
        b.folder(f, 0755);
    }
    b.folder(".ssh", 0700);
    b.file(".zshrc", 900);
    b.file(".gitconfig", 180);
    // The SSH private key and config are written with mode 0600 inside a 0700 folder.
    b.file(".ssh/config", 240, 0600);
    b.file(".ssh/id_ed25519", 411, 0600);
    b.file(".ssh/id_ed25519.pub", 98);
    b.file("Documents/Résumé.pdf");
    b.file("Documents/Notes – März.txt");
    b.file("Documents/Projekt Übersicht/Plan 2024.numbers");
    b.file("Documents/Café receipts/Reçu 001.pdf");
    b.file("Pictures/日本旅行/富士山.jpg");
    b.file("Desktop/Screenshot 2024-03-01 at 10.15.32.png");
    // The to-do file is given an age of one hour, making it among the newest files.
    b.file("Desktop/todo.txt", 300, 0644, 3600);
    const std::string dev = "Developer/" + kProject + "/";
    b.file(dev + "README.md");
    b.file(dev + "CMakeLists.txt", 1400);
    b.file(dev + ".gitignore", 60);
    b.file(dev + ".git/HEAD", 21);
    b.file(dev + ".git/config", 300);
    b.file(dev + "build/CMakeCache.txt", 3000);
    b.file("Pictures/Photos Library.photoslibrary/database/Photos.sqlite");
    b.file("Library/Caches/com.apple.Safari/Cache.db");
    b.file("Downloads/Installers/Setup.pkg", 4096);
    // The fixed files are counted so that only what remains is spread over the areas.
    std::int64_t fixed = b.count();

    // Where a source checkout keeps its build products, the developer tools mark the folder.
    b.folder(dev + "build");
    // The build folder is marked with kExcludeAttribute so the folder's attribute, not a path
    // rule, excludes its contents.
    b.attribute(dev + "build", kExcludeAttribute, ExclusionRules::markerValue());

    // A few large files (recordings, disk images) in bigger worlds.
    std::int64_t big = files >= 500 ? std::max<std::int64_t>(2, files / 10000) : 0;
    for (std::int64_t i = 0; i < big; ++i) {
        std::string rel = i % 2 == 0 ? "Movies/Screen Recording " + std::to_string(i + 1) + ".mov"
                                     : "Downloads/Installers/Tool-" + std::to_string(i + 1) + ".dmg";
        b.file(rel);
    }

    // Clamped at zero so very small worlds hold only the fixed files.
    std::int64_t rest = std::max<std::int64_t>(0, files - fixed - big);
    auto list = areas();
    double total = 0;
    for (const auto& a : list) total += a.weight;
    std::int64_t assigned = 0;
    for (size_t n = 0; n < list.size(); ++n) {
        // Each area but the last takes its share rounded down; the last takes the remainder so the
        // counts add up to rest.
        std::int64_t count = n + 1 == list.size()
                                 ? rest - assigned
                                 : static_cast<std::int64_t>(std::floor(static_cast<double>(rest) * list[n].weight / total));
        assigned += count;
        std::int64_t made = 0;
        // Each area has count * 4 + 16 tries, so heavy name collisions leave it short instead of
        // looping forever.
        for (std::int64_t i = 0; made < count && i < count * 4 + 16; ++i) {
            if (b.file(list[n].path(rng, i, count))) ++made;
        }
    }

    // Attributes that real files carry: downloaded files remember where they came from.
    if (world.state().attributesSupported) {
        // Set only where extended attributes are supported; the value ends in a UUID from the
        // seeded generator.
        std::string quarantine = "0083;65f1a2b3;Safari;" + rng.uuid();
        ExtendedAttributes::set(home + "/Documents/Résumé.pdf", "com.apple.quarantine", quarantine);
        ExtendedAttributes::set(home + "/Desktop/Screenshot 2024-03-01 at 10.15.32.png",
                                "com.apple.metadata:kMDItemIsScreenCapture",
                                PropertyList::writeBinary(PropertyList::Value(true)));
    }

    // Folders get their times after all files are written, since writing a file changes its
    // folder's time; empty folders get a time one day before newest.
    settleFolderTimes(home, newest - 86400);
    return b.count();
}

std::string SourceTree::freshName(Rng& rng, std::string_view like) {
    std::string name(like);
    std::string ext = FileContent::extensionOf(name);
    // The extension comes without its dot, so the stem drops it together with the dot.
    std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    // A stem of hex digits, dashes and underscores, 8 or more characters long, is treated as an
    // identifier.
    bool hexName = !stem.empty() && std::all_of(stem.begin(), stem.end(), [](unsigned char c) {
        return std::isxdigit(c) || c == '-' || c == '_';
    });
    if (hexName && stem.size() >= 8) {
        // Content-addressed names (objects, caches, photo identifiers) get a new identifier.
        std::string fresh = stem;
        // Each hex digit is redrawn while dashes and underscores stay, so a UUID keeps its layout;
        // positions that held a lower-case letter get a lower-case digit, and the rest get upper
        // case.
        for (char& c : fresh) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                std::string h = rng.hex(1);
                c = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(h[0])) : h[0];
            }
        }
        return ext.empty() ? fresh : fresh + "." + ext;
    }
    static const std::vector<std::string> suffixes = {" 2", " copy", " (final)", " – revised", "-new", " v2", " März"};
    std::string fresh = stem + rng.pick(suffixes);
    if (rng.chance(0.5)) fresh += " " + std::to_string(rng.between(2, 99));
    return ext.empty() ? fresh : fresh + "." + ext;
}

void SourceTree::settleFolderTimes(const std::string& hostFolder, std::int64_t fallback) {
    // Settles depth first: each subfolder's time is set before its parent reads it, and a folder
    // takes the newest time among its files and settled subfolders.
    std::function<std::int64_t(const std::string&)> settle = [&](const std::string& folder) -> std::int64_t {
        std::int64_t newest = 0;
        DIR* dir = ::opendir(folder.c_str());
        // A folder that cannot be opened reports fallback and keeps its own time.
        if (!dir) return fallback;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(dir);
        for (const auto& n : names) {
            std::string path = folder + "/" + n;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) continue;
            std::int64_t t = S_ISDIR(st.st_mode) ? settle(path) : static_cast<std::int64_t>(FileTimes::modified(st).tv_sec);
            newest = std::max(newest, t);
        }
        // A folder with nothing in it, or whose children all report time 0, takes fallback.
        if (newest == 0) newest = fallback;
        FileContent::setTime(folder, newest);
        return newest;
    };
    settle(hostFolder);
}

}  // namespace kestrix::sim
