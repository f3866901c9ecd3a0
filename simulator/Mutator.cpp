/*
 * Makes one round of simulated user changes to the files under the world's home folder and returns
 * a record of each change. Round scans the home folder once and then, for each of a sorted list of
 * random moments, draws one kind of change from fixed odds. The changes are adding a file, adding
 * a folder with files, editing, touching, removing, renaming, changing the mode and toggling a tag
 * attribute. Each applied change goes into a Mutation whose path is the system path, marked
 * excluded by the world's skip paths. The used_ set keeps any path from being changed twice in one
 * round.
 */
#include "simulator/Mutator.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "simulator/SourceTree.h"
#include "simulator/World.h"

namespace kestrix::sim {

namespace {

constexpr std::string_view kTagAttribute = "com.apple.metadata:_kMDItemUserTags";
// 1 << 20 bytes, or 1 MiB: files larger than this are never edited, touched or given a new mode or
// attribute.
constexpr std::int64_t kLargestEdit = 1 << 20;

// A regular file found by the scan; size and mode are updated only by edit, and mtime stays at its
// scanned value.
struct Entry {
    std::string rel;  // below the home folder
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    mode_t mode = 0;
};

// Walks the tree depth first, appending every regular file and every subfolder below home; rel is
// empty for home itself, which is never added to folders.
void scan(const std::string& home, const std::string& rel, std::vector<Entry>& files, std::vector<std::string>& folders) {
    std::string path = rel.empty() ? home : home + "/" + rel;
    DIR* dir = ::opendir(path.c_str());
    // A folder that cannot be opened is skipped silently along with everything below it.
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(dir);
    // Sorting makes the order of files and folders independent of readdir order, so the same seed
    // picks the same entries on any file system.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        std::string childRel = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // lstat does not follow symbolic links, so links are neither listed nor descended into;
        // only directories and regular files are kept.
        if (::lstat((home + "/" + childRel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(childRel);
            scan(home, childRel, files, folders);
        } else if (S_ISREG(st.st_mode)) {
            // Only the permission bits are kept, so a mode such as 0100644 is stored as 0644.
            files.push_back({childRel, static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(FileTimes::modified(st).tv_sec),
                             static_cast<mode_t>(st.st_mode & 07777)});
        }
    }
}

// Matches only below a folder component named .git/objects; the leading slash means the folder
// needs a parent, as in Developer/lighthouse/.git/objects/ab/…
bool isRepositoryObject(const std::string& rel) { return rel.find("/.git/objects/") != std::string::npos; }

class Round {
public:
    // The scan runs once here, so files created during the round never enter files_ and are kept
    // apart from later changes only through used_.
    Round(World& world, Rng& rng) : world_(world), rng_(rng), rules_(world.state().skipPaths) {
        homeSystem_ = world.homeSystemPath();
        home_ = World::host(homeSystem_);
        scan(home_, "", files_, folders_);
    }

    // Returns the mutations in time order; a moment whose eight attempts all fail makes no change,
    // so the result can be shorter than count.
    std::vector<Mutation> run(std::int64_t count, std::int64_t from, std::int64_t to) {
        // A negative count is replaced by one scaled to the number of files scanned.
        if (count < 0) count = Mutator::typicalCount(rng_, static_cast<std::int64_t>(files_.size()));
        std::vector<std::int64_t> times;
        // A to below from collapses to from, giving every change the same moment.
        for (std::int64_t i = 0; i < count; ++i) times.push_back(rng_.between(from, std::max(from, to)));
        std::sort(times.begin(), times.end());
        for (auto t : times) {
            for (int attempt = 0; attempt < 8; ++attempt) {
                if (one(t)) break;
            }
        }
        // done_ is moved out, so run is meant to be called once per Round.
        return std::move(done_);
    }

private:
    // Mutations report system paths, while every file operation goes through the host path.
    std::string systemPath(const std::string& rel) const { return homeSystem_ + "/" + rel; }
    std::string hostPath(const std::string& rel) const { return home_ + "/" + rel; }

    Mutation record(std::string op, const std::string& rel, std::int64_t t) {
        Mutation m;
        m.op = std::move(op);
        m.path = systemPath(rel);
        m.time = t;
        m.excluded = rules_.isExcluded(m.path);
        return m;
    }

    // An empty rel means the home folder itself; adding, removing or renaming an entry changes a
    // folder, so its time is set to the change's moment.
    void touchFolder(const std::string& rel, std::int64_t t) {
        FileContent::setTime(rel.empty() ? home_ : hostPath(rel), t);
    }

    // A file not yet changed in this round.
    Entry* pickFile(bool editable) {
        // Tries up to 16 random indices and gives up with nullptr; the pointer stays valid because
        // files_ never grows or shrinks during a round.
        if (files_.empty()) return nullptr;
        for (int attempt = 0; attempt < 16; ++attempt) {
            Entry& e = files_[static_cast<size_t>(rng_.below(files_.size()))];
            if (used_.count(e.rel)) continue;
            // editable also skips repository objects and files over kLargestEdit, since rewriting
            // those would be an unusual change.
            if (editable && (isRepositoryObject(e.rel) || e.size > kLargestEdit)) continue;
            return &e;
        }
        return nullptr;
    }

    // One draw in [0, 100) chooses the change: 24 add, 3 folder, 22 edit, 14 touch, 11 remove, 10
    // rename, 8 mode and 8 attribute; a roll of 50, for example, touches a file.
    bool one(std::int64_t t) {
        std::uint64_t roll = rng_.below(100);
        if (roll < 24) return add(t);
        if (roll < 27) return makeFolder(t);
        if (roll < 49) return edit(t);
        if (roll < 63) return touch(t);
        if (roll < 74) return removeFile(t);
        if (roll < 84) return renameFile(t);
        if (roll < 92) return changeMode(t);
        return changeAttribute(t);
    }

    bool addFile(const std::string& rel, const std::string& like, std::int64_t t) {
        // Refuses a path already taken on disk or already changed this round, so a fresh name
        // never overwrites.
        if (used_.count(rel) || Files::exists(hostPath(rel))) return false;
        // The new file takes its extension, and so its kind of content and typical size, from the
        // template file's name.
        std::string ext = FileContent::extensionOf(Files::lastComponent(like));
        std::int64_t size = FileContent::typicalSize(rng_, ext);
        FileContent::write(hostPath(rel), rng_.next(), size, ext, 0644, t);
        Mutation m = record("add", rel, t);
        m.size = size;
        done_.push_back(std::move(m));
        used_.insert(rel);
        return true;
    }

    // Adds a sibling of a random unused file, named from it by SourceTree::freshName.
    bool add(std::int64_t t) {
        Entry* like = pickFile(false);
        if (!like) return false;
        std::string folder = Files::parent(like->rel);
        std::string name = SourceTree::freshName(rng_, Files::lastComponent(like->rel));
        std::string rel = folder.empty() ? name : folder + "/" + name;
        std::string templateRel = like->rel;
        if (!addFile(rel, templateRel, t)) return false;
        touchFolder(folder, t);
        return true;
    }

    // Creates a numbered folder inside an existing subfolder and fills it with one to four new
    // files.
    bool makeFolder(std::int64_t t) {
        if (folders_.empty()) return false;
        const std::string& parent = folders_[static_cast<size_t>(rng_.below(folders_.size()))];
        // Appending a slash lets the objects folder itself match, so no folders are made inside
        // the repository's object store or the photo library package.
        if (isRepositoryObject(parent + "/") || parent.find(".photoslibrary") != std::string::npos) return false;
        static const std::vector<std::string> names = {"New Folder", "Projekt Säule", "Scans", "Trip to Zürich",
                                                       "Old drafts", "Invoices"};
        std::string rel = parent + "/" + rng_.pick(names) + " " + std::to_string(rng_.between(2, 999));
        if (Files::exists(hostPath(rel)) || used_.count(rel)) return false;
        // mkdir also fails if the folder appeared after the existence check; the change is then
        // abandoned.
        if (::mkdir(hostPath(rel).c_str(), 0755) != 0) return false;
        used_.insert(rel);
        done_.push_back(record("mkdir", rel, t));
        static const std::vector<std::string> likes = {"a.txt", "b.pdf", "c.md", "d.jpg", "e.docx"};
        // A file that addFile refuses is skipped without undoing the folder or its mkdir record.
        std::int64_t n = rng_.between(1, 4);
        for (std::int64_t i = 0; i < n; ++i) {
            std::string like = rng_.pick(likes);
            addFile(rel + "/" + SourceTree::freshName(rng_, "Notes " + std::to_string(i + 1) + "." +
                                                                 FileContent::extensionOf(like)),
                    like, t);
        }
        // The new folder's time is set after its files are written, since writing them changes it,
        // and the parent's time then records the new entry.
        touchFolder(rel, t);
        touchFolder(parent, t);
        return true;
    }

    bool edit(std::int64_t t) {
        Entry* e = pickFile(true);
        if (!e) return false;
        // The change is 10 to 50 percent of the size, at least one byte: a 1000-byte file with a
        // draw of 20 gets a delta of 200.
        std::int64_t delta = std::max<std::int64_t>(1, e->size * rng_.between(10, 50) / 100);
        // Grows in 70 percent of cases, and always when shrinking would leave zero or fewer bytes:
        // the 1000-byte file becomes 1200 or 800, and an empty file becomes 1 byte.
        std::int64_t size = rng_.chance(0.7) || e->size <= delta ? e->size + delta : e->size - delta;
        std::string ext = FileContent::extensionOf(Files::lastComponent(e->rel));
        FileContent::write(hostPath(e->rel), rng_.next(), size, ext, e->mode, t);
        Mutation m = record("edit", e->rel, t);
        m.oldSize = e->size;
        m.size = size;
        done_.push_back(std::move(m));
        used_.insert(e->rel);
        // Keeps the entry's size in step with the file on disk.
        e->size = size;
        return true;
    }

    bool touch(std::int64_t t) {
        Entry* e = pickFile(true);
        // A file whose scanned time already equals t would not change, so the attempt fails and
        // another change is drawn.
        if (!e || e->mtime == t) return false;
        FileContent::setTime(hostPath(e->rel), t);
        done_.push_back(record("touch", e->rel, t));
        used_.insert(e->rel);
        return true;
    }

    bool removeFile(std::int64_t t) {
        Entry* e = pickFile(false);
        if (!e) return false;
        // The entry stays in files_; marking its path used keeps it from being picked again.
        if (::unlink(hostPath(e->rel).c_str()) != 0) return false;
        Mutation m = record("remove", e->rel, t);
        m.size = e->size;
        done_.push_back(std::move(m));
        used_.insert(e->rel);
        touchFolder(Files::parent(e->rel), t);
        return true;
    }

    // Renames a file to a fresh name in the same folder, recording the new path in path and the
    // old one in from.
    bool renameFile(std::int64_t t) {
        Entry* e = pickFile(false);
        if (!e) return false;
        std::string folder = Files::parent(e->rel);
        std::string name = SourceTree::freshName(rng_, Files::lastComponent(e->rel));
        std::string rel = folder.empty() ? name : folder + "/" + name;
        if (used_.count(rel) || Files::exists(hostPath(rel))) return false;
        if (::rename(hostPath(e->rel).c_str(), hostPath(rel).c_str()) != 0) return false;
        Mutation m = record("rename", rel, t);
        m.from = systemPath(e->rel);
        m.size = e->size;
        done_.push_back(std::move(m));
        // Both the old and the new path count as used, so neither is changed again this round.
        used_.insert(e->rel);
        used_.insert(rel);
        touchFolder(folder, t);
        return true;
    }

    bool changeMode(std::int64_t t) {
        Entry* e = pickFile(true);
        if (!e) return false;
        // Toggles between 0600 and 0644: 0600 becomes 0644, and any other mode, 0755 for instance,
        // becomes 0600.
        mode_t mode = e->mode == 0600 ? 0644 : 0600;
        if (::chmod(hostPath(e->rel).c_str(), mode) != 0) return false;
        Mutation m = record("chmod", e->rel, t);
        m.mode = static_cast<int>(mode);
        done_.push_back(std::move(m));
        used_.insert(e->rel);
        return true;
    }

    bool changeAttribute(std::int64_t t) {
        // Where the world cannot hold extended attributes, the change becomes a mode change
        // instead.
        if (!world_.state().attributesSupported) return changeMode(t);
        Entry* e = pickFile(true);
        if (!e) return false;
        std::string path = hostPath(e->rel);
        try {
            // Toggles the tag attribute: an existing one is removed, otherwise a binary property
            // list holding an array with one random tag is written.
            if (ExtendedAttributes::has(path, kTagAttribute)) {
                ExtendedAttributes::remove(path, kTagAttribute);
            } else {
                static const std::vector<std::string> tags = {"Red\n6", "Orange\n7", "Important", "Work", "Büro"};
                PropertyList::Value value(PropertyList::Array{PropertyList::Value(rng_.pick(tags))});
                ExtendedAttributes::set(path, kTagAttribute, PropertyList::writeBinary(value));
            }
        } catch (const ExtendedAttributeError&) {
            return false;  // a file whose attributes cannot change (read-only for us) is left alone
        }
        Mutation m = record("xattr", e->rel, t);
        m.attribute = std::string(kTagAttribute);
        done_.push_back(std::move(m));
        used_.insert(e->rel);
        return true;
    }

    World& world_;
    Rng& rng_;
    ExclusionRules rules_;
    std::string homeSystem_;
    std::string home_;
    std::vector<Entry> files_;
    std::vector<std::string> folders_;
    // Paths changed, created or removed in this round, relative to the home folder.
    std::set<std::string> used_;
    std::vector<Mutation> done_;
};

}  // namespace

// Each call builds a new Round, so every round rescans the home folder and starts with an empty
// set of used paths.
std::vector<Mutation> Mutator::round(World& world, Rng& rng, std::int64_t count, std::int64_t from, std::int64_t to) {
    Round r(world, rng);
    return r.run(count, from, to);
}

std::int64_t Mutator::typicalCount(Rng& rng, std::int64_t files) {
    // The base is one change per 200 files with a floor of 4, and the count is drawn from half to
    // one and a half times that: 10,000 files give a base of 50 and a count in [26, 75].
    std::int64_t base = std::max<std::int64_t>(4, files / 200);
    return rng.between(base / 2 + 1, base + base / 2);
}

}  // namespace kestrix::sim
