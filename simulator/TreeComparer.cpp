/*
 * Walks two folder trees in step through open folder descriptors, merging the sorted name lists of
 * each level. Names present on one side only become removed or added subtrees, while names present
 * on both are stat'ed and tested property by property. compare opens the roots, notes whether both
 * lie on one device and starts the recursion; compareFolders merges and recurses; reportSubtree
 * records one-sided subtrees; differences tests the chosen letters. Every result accumulates in
 * changes_ and the three size totals, which compare never resets, so repeated calls add to the
 * same report that report() packages.
 */
#include "simulator/TreeComparer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "KestrixKit/Platform/FileTimes.h"
#include "simulator/ExclusionRules.h"
#include "simulator/FileFacts.h"
#include "simulator/Files.h"
#include "simulator/SimError.h"

namespace kestrix::sim {

using PropertyList::Array;
using PropertyList::Dictionary;
using PropertyList::Value;

// One folder entry as readdir gives it; the inode lets compareFolders skip a pair that is one file
// seen through two names.
struct TreeComparer::Entry {
    std::string name;
    ino_t inode;
};

// Child levels get a new Side with the same root and the child folder's descriptor, so joining
// root with the relative path always gives the item's host path.
struct TreeComparer::Side {
    std::string root;  // host path the report names items by
    int fd = -1;       // the folder being compared
};

namespace {

// The names of the differences, in the order the report lists them.
struct PropertyName {
    char letter;
    const char* name;
};
// differences() walks this array, not the options set, so the report order is fixed here: with
// letters {'@', 's'} (a set sorted by character code, '@' first) the report still lists "size"
// before "xattr".
constexpr PropertyName kPropertyNames[] = {
    {'s', "size"}, {'d', "data"}, {'t', "mtime"}, {'c', "crtime"}, {'m', "mode"},
    {'u', "uid"},  {'g', "gid"},  {'f', "flags"}, {'@', "xattr"},  {'e', "acl"},
};

// An empty rel gives the root itself; a root of "" or "/" avoids a doubled slash, and otherwise
// join("/b", "x/y") gives "/b/x/y".
std::string join(const std::string& root, const std::string& rel) {
    if (rel.empty()) return root;
    if (root.empty() || root == "/") return "/" + rel;
    return root + "/" + rel;
}

std::vector<TreeComparer::Entry> listFolder(int fd);

// O_NOFOLLOW makes a symlink in a folder's place fail to open (returning -1) instead of leading
// out of the tree.
int openFolder(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Symlinks compare their targets, up to 4096 bytes; other non-regular items such as folders count
// as the same; regular files are read in 64 KiB chunks. Only a's type is checked because
// compareFolders has already matched the types.
bool sameContents(int folderA, int folderB, const std::string& name, const struct stat& a) {
    if (S_ISLNK(a.st_mode)) {
        char ta[4096], tb[4096];
        ssize_t na = ::readlinkat(folderA, name.c_str(), ta, sizeof ta);
        ssize_t nb = ::readlinkat(folderB, name.c_str(), tb, sizeof tb);
        // A failed read on both sides gives -1 == -1, so the na >= 0 test is what makes it count
        // as different.
        return na == nb && na >= 0 && std::memcmp(ta, tb, static_cast<size_t>(na)) == 0;
    }
    if (!S_ISREG(a.st_mode)) return true;
    int fa = ::openat(folderA, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int fb = ::openat(folderB, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    // Kept per thread and reused so comparing many files does not allocate a buffer per call.
    static thread_local std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        ssize_t na = ::read(fa, ba.data(), ba.size());
        // Side b is asked for exactly as many bytes as a produced; once a reaches the end, one
        // byte is asked of b, so if b still has data then nb is 1 against na 0 and the files
        // differ.
        ssize_t nb = na > 0 ? ::read(fb, bb.data(), static_cast<size_t>(na)) : ::read(fb, bb.data(), 1);
        if (na < 0 || nb < 0 || na != nb) {
            same = false;
        } else if (na == 0) {
            break;
        } else if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
            same = false;
        }
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

// Any attribute error yields an empty map, so an unreadable side compares as having no attributes,
// and two unreadable sides compare equal.
std::map<std::string, std::string> attributesOf(const std::string& path) {
    try {
        return ExtendedAttributes::readAll(path);
    } catch (const ExtendedAttributeError&) {
        return {};
    }
}

// The report's form of one item: its host path and, for anything but a folder, its size.
Value item(const std::string& path, const struct stat& st) {
    Dictionary d{{"Path", Value(path)}};
    if (!S_ISDIR(st.st_mode)) d.emplace("Size", Value(static_cast<std::int64_t>(st.st_size)));
    return Value(std::move(d));
}

}  // namespace

std::set<char> CompareOptions::defaultProperties() { return {'@', 'g', 'm', 's', 't', 'u'}; }

bool CompareOptions::isPropertyLetter(char c) {
    return std::any_of(std::begin(kPropertyNames), std::end(kPropertyNames),
                       [c](const PropertyName& p) { return p.letter == c; });
}

// An empty letter set is replaced by the defaults, so no comparer ever tests zero properties.
TreeComparer::TreeComparer(CompareOptions options) : options_(std::move(options)) {
    if (options_.properties.empty()) options_.properties = CompareOptions::defaultProperties();
}

// Matches a whole entry name at any level, never a path.
bool TreeComparer::ignored(std::string_view name) const {
    return std::find(options_.ignored.begin(), options_.ignored.end(), name) != options_.ignored.end();
}

// The rules see the system path: with liveBase_ "/Users/a" and rel "Library/Caches" they test
// "/Users/a/Library/Caches". An item carrying kExcludeAttribute on the host is excluded as well.
bool TreeComparer::excludedLive(const std::string& newerRoot, const std::string& rel) const {
    return liveRules_->excludedByPath(liveBase_ + "/" + rel) ||
           ExtendedAttributes::has(join(newerRoot, rel), kExcludeAttribute);
}

void TreeComparer::compare(const std::string& olderPath, const std::string& newerPath, int firstLevel,
                           const ExclusionRules* liveRules, const std::string& liveBase) {
    // With liveRules_ null, nothing on the newer side is treated as excluded.
    liveRules_ = liveRules;
    // The system root becomes "" so that excludedLive builds "/rel" rather than "//rel".
    liveBase_ = liveBase == "/" ? std::string() : liveBase;
    // The roots are opened without O_NOFOLLOW, unlike every folder below them.
    Side older{olderPath, ::open(olderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (older.fd < 0) throw SimError("Could not read " + olderPath + ": " + Files::errnoText(errno));
    Side newer{newerPath, ::open(newerPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (newer.fd < 0) {
        // errno is saved first because close may overwrite it.
        int code = errno;
        ::close(older.fd);
        throw SimError("Could not read " + newerPath + ": " + Files::errnoText(code));
    }
    struct stat a, b;
    // Inode numbers identify a file only within one device; if either fstat fails, the same-inode
    // shortcut stays off.
    sameDevice_ = ::fstat(older.fd, &a) == 0 && ::fstat(newer.fd, &b) == 0 && a.st_dev == b.st_dev;
    // Items directly under the roots are at firstLevel. With depth 2 and firstLevel 1, levels 1
    // and 2 are examined, because descend(2) is false; a firstLevel beyond depth records nothing.
    if (!options_.depth || firstLevel <= *options_.depth) compareFolders(older, newer, "", firstLevel);
    ::close(older.fd);
    ::close(newer.fd);
}

namespace {
std::vector<TreeComparer::Entry> listFolder(int fd) {
    std::vector<TreeComparer::Entry> entries;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and the caller's fd stays open.
    int copy = ::dup(fd);
    if (copy < 0) return entries;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return entries;
    }
    while (dirent* e = ::readdir(dir)) {
        // Only "." and ".." are skipped; other dot-names are compared.
        if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
        entries.push_back({e->d_name, e->d_ino});
    }
    ::closedir(dir);
    // Byte-wise name order lets compareFolders merge both lists in one pass with the same
    // std::string::compare.
    std::sort(entries.begin(), entries.end(),
              [](const TreeComparer::Entry& x, const TreeComparer::Entry& y) { return x.name < y.name; });
    return entries;
}
}  // namespace

void TreeComparer::compareFolders(Side& older, Side& newer, const std::string& rel, int level) {
    std::vector<Entry> a = listFolder(older.fd);
    std::vector<Entry> b = listFolder(newer.fd);
    // Ignored names are removed from both lists, live exclusions only from the newer list, so an
    // excluded item still present in the older tree is reported as removed.
    auto drop = [&](std::vector<Entry>& list, bool live) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Entry& e) {
                                      if (ignored(e.name)) return true;
                                      if (!live || !liveRules_) return false;
                                      return excludedLive(newer.root, rel.empty() ? e.name : rel + "/" + e.name);
                                  }),
                   list.end());
    };
    drop(a, false);
    drop(b, true);

    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // Once one list is exhausted, every remaining entry of the other is one-sided: 1 means
        // added, -1 means removed.
        int order = i == a.size() ? 1 : j == b.size() ? -1 : a[i].name.compare(b[j].name);
        if (order < 0) {
            reportSubtree(older, older.fd, a[i].name, rel.empty() ? a[i].name : rel + "/" + a[i].name, level, false);
            ++i;
            continue;
        }
        if (order > 0) {
            reportSubtree(newer, newer.fd, b[j].name, rel.empty() ? b[j].name : rel + "/" + b[j].name, level, true);
            ++j;
            continue;
        }
        const std::string& name = a[i].name;
        std::string childRel = rel.empty() ? name : rel + "/" + name;
        // An inode of 0 is treated as unknown and never matches.
        bool sameInode = sameDevice_ && a[i].inode != 0 && a[i].inode == b[j].inode;
        ++i;
        ++j;
        if (sameInode) continue;  // one item seen twice: nothing can differ
        struct stat sa, sb;
        // AT_SYMLINK_NOFOLLOW makes links compare as links, not as their targets.
        if (::fstatat(older.fd, name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstatat(newer.fd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // vanished while we looked
        }
        // A change of type, such as a file becoming a folder, is reported as removal of the old
        // subtree plus addition of the new one under the same path.
        if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) {
            reportSubtree(older, older.fd, name, childRel, level, false);
            reportSubtree(newer, newer.fd, name, childRel, level, true);
            continue;
        }
        auto diffs = differences(older, newer, childRel, name, sa, sb);
        if (!diffs.empty()) {
            Array names;
            for (auto& d : diffs) names.emplace_back(std::move(d));
            changes_.emplace_back(Dictionary{{"Differences", Value(std::move(names))},
                                             {"NewerItem", item(join(newer.root, childRel), sb)},
                                             {"OlderItem", item(join(older.root, childRel), sa)}});
            // Counts the newer size of each changed non-folder: a file grown from 100 to 150 bytes
            // adds 150.
            if (!S_ISDIR(sb.st_mode)) changedSize_ += sb.st_size;
        }
        // Types are equal here, so both sides are folders; if either fails to open, that subtree
        // is skipped without a record.
        if (S_ISDIR(sa.st_mode) && descend(level)) {
            int fa = openFolder(older.fd, name);
            int fb = openFolder(newer.fd, name);
            if (fa >= 0 && fb >= 0) {
                Side childOlder{older.root, fa};
                Side childNewer{newer.root, fb};
                compareFolders(childOlder, childNewer, childRel, level + 1);
            }
            if (fa >= 0) ::close(fa);
            if (fb >= 0) ::close(fb);
        }
    }
}

// Records the item, then, for a folder within the depth limit, each child recursively; only
// non-folders add their size to the added or removed total.
void TreeComparer::reportSubtree(Side& side, int fd, const std::string& name, const std::string& rel, int level,
                                 bool added) {
    struct stat st;
    // An item that vanished since listing produces no record.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    changes_.emplace_back(Dictionary{{added ? "AddedItem" : "RemovedItem", item(join(side.root, rel), st)}});
    if (!S_ISDIR(st.st_mode)) {
        (added ? addedSize_ : removedSize_) += st.st_size;
        return;
    }
    // The folder itself is recorded even when the depth limit stops the descent.
    if (!descend(level)) return;
    int child = openFolder(fd, name);
    if (child < 0) return;
    std::vector<Entry> entries = listFolder(child);
    for (const auto& e : entries) {
        if (ignored(e.name)) continue;
        std::string childRel = rel + "/" + e.name;
        // Live exclusions apply only to added items, since only the newer side can be the live
        // source.
        if (added && liveRules_ && excludedLive(side.root, childRel)) continue;
        reportSubtree(side, child, e.name, childRel, level + 1, added);
    }
    ::close(child);
}

std::vector<std::string> TreeComparer::differences(Side& older, Side& newer, const std::string& rel,
                                                   const std::string& name, const struct stat& a,
                                                   const struct stat& b) {
    std::vector<std::string> found;
    const bool folder = S_ISDIR(a.st_mode);
    const bool link = S_ISLNK(a.st_mode);
    for (const auto& p : kPropertyNames) {
        if (!options_.properties.count(p.letter)) continue;
        bool differs = false;
        switch (p.letter) {
            case 's': differs = !folder && a.st_size != b.st_size; break;
            case 'd':
                // Sizes are checked first, so contents are read only when sizes match.
                differs = !folder && (a.st_size != b.st_size || !sameContents(older.fd, newer.fd, name, a));
                break;
            case 't':
                differs = !FileTimes::same(FileTimes::modified(a), FileTimes::modified(b));
                break;
            case 'c': {
                auto ca = FileFacts::creationTime(older.fd, name.c_str());
                auto cb = FileFacts::creationTime(newer.fd, name.c_str());
                // A creation time missing on either side never counts as a difference.
                differs = ca && cb && *ca != *cb;
                break;
            }
            // Only permission, setuid, setgid and sticky bits are compared; the type bits were
            // matched earlier.
            case 'm': differs = (a.st_mode & 07777) != (b.st_mode & 07777); break;
            case 'u': differs = a.st_uid != b.st_uid; break;
            case 'g': differs = a.st_gid != b.st_gid; break;
            case 'f':
                // Symlinks never report flags, extended attributes or ACL differences.
                if (!link) {
                    auto fa = FileFacts::flags(older.fd, name.c_str(), folder);
                    auto fb = FileFacts::flags(newer.fd, name.c_str(), folder);
                    differs = fa && fb && *fa != *fb;
                }
                break;
            case '@':
                // Attributes are read by full host path, built from each side's root and the
                // relative path.
                if (!link) differs = attributesOf(join(older.root, rel)) != attributesOf(join(newer.root, rel));
                break;
            case 'e':
                if (!link) {
                    differs = FileFacts::accessControlList(join(older.root, rel), folder) !=
                              FileFacts::accessControlList(join(newer.root, rel), folder);
                }
                break;
            default: break;
        }
        if (differs) found.emplace_back(p.name);
    }
    return found;
}

// Changes appear in the order found: by name within each folder, with a folder's record before its
// contents.
PropertyList::Value TreeComparer::report() const {
    return Value(Dictionary{{"Changes", Value(changes_)},
                            {"Totals", Value(Dictionary{{"AddedSize", Value(addedSize_)},
                                                        {"ChangedSize", Value(changedSize_)},
                                                        {"RemovedSize", Value(removedSize_)}})}});
}

}  // namespace kestrix::sim
