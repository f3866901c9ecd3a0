#include "KestrixKit/FileTools/NameIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "KestrixKit/Error.h"
#include "KestrixKit/Text/SearchWords.h"

namespace kestrix {

namespace {

constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

struct Child {
    std::string name;
    bool isDirectory = false;
};

// A folder's children sorted by name (bytes); none when it cannot be listed. The entry's own type
// says which are folders (a link is a link, never walked into); only where the file system does
// not give it is the child looked at.
std::optional<std::vector<Child>> listNames(const std::string& folder, const StopToken& stop) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<Child> children;
    try {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            if (children.size() % 256 == 0 && stop.stop_requested()) throw Cancelled();
            Child child{entry->d_name, entry->d_type == DT_DIR};
            struct stat st;
            if (entry->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                child.isDirectory = S_ISDIR(st.st_mode);
            children.push_back(std::move(child));
        }
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    return children;
}

}  // namespace

NameIndex NameIndex::build(const std::string& root, std::size_t limit, StopToken stop) {
    NameIndex index;
    index.root_ = root;
    limit = std::min<std::size_t>(limit, kNoParent - 1);
    // Folders still to list: their path and their entry. Children are pushed last to first, so
    // they are listed in name order.
    std::vector<std::pair<std::string, std::uint32_t>> folders{{root, kNoParent}};
    while (!folders.empty()) {
        if (stop.stop_requested()) throw Cancelled();
        auto [folder, parent] = std::move(folders.back());
        folders.pop_back();
        const auto children = listNames(folder, stop);
        if (!children) continue;
        const std::size_t first = folders.size();
        for (const Child& child : *children) {
            if (index.entries_.size() >= limit || index.names_.size() + child.name.size() > kNoParent) {
                index.truncated_ = true;
                return index;
            }
            const auto at = static_cast<std::uint32_t>(index.entries_.size());
            index.entries_.push_back({parent, static_cast<std::uint32_t>(index.names_.size()),
                                      static_cast<std::uint32_t>(child.name.size())});
            index.names_ += child.name;
            index.folded_ += foldedForSearch(child.name);
            if (child.isDirectory) folders.emplace_back(folder + '/' + child.name, at);
        }
        std::reverse(folders.begin() + static_cast<std::ptrdiff_t>(first), folders.end());
    }
    return index;
}

std::vector<std::string> NameIndex::find(std::string_view query, std::size_t limit, StopToken stop) const {
    std::vector<std::string> words = searchWords(query);
    if (words.empty() || limit == 0) return {};
    // One bit per word, so at most 64 words count.
    if (words.size() > 64) words.resize(64);
    const std::uint64_t all = words.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << words.size()) - 1;
    // Which words an entry's path holds so far: its folder's, and its own name's. A parent comes
    // before its children, so one pass sees every folder before what is inside it.
    std::vector<std::uint64_t> held(entries_.size());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if ((i & 0xffffu) == 0 && stop.stop_requested()) throw Cancelled();
        const Entry& e = entries_[i];
        const std::uint64_t inherited = e.parent == kNoParent ? 0 : held[e.parent];
        if (inherited == all) {
            held[i] = all;  // inside a match, which stands for it
            continue;
        }
        std::uint64_t mask = inherited;
        // A word matches where a word of the name begins; being made of word bytes only, it
        // cannot run past that word's end.
        const std::string_view name = std::string_view(folded_).substr(e.nameStart, e.nameLength);
        for (std::size_t at = 0; at < name.size(); ++at) {
            if (!isSearchWordByte(name[at]) || (at > 0 && isSearchWordByte(name[at - 1]))) continue;
            for (std::size_t w = 0; w < words.size(); ++w) {
                if (!(mask >> w & 1u) && name.substr(at).starts_with(words[w])) mask |= std::uint64_t{1} << w;
            }
        }
        held[i] = mask;
        if (mask == all) {
            out.push_back(pathOf(static_cast<std::uint32_t>(i)));
            if (out.size() == limit) break;
        }
    }
    return out;
}

std::string NameIndex::pathOf(std::uint32_t entry) const {
    std::vector<std::string_view> names;
    for (std::uint32_t at = entry; at != kNoParent; at = entries_[at].parent)
        names.push_back(std::string_view(names_).substr(entries_[at].nameStart, entries_[at].nameLength));
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path.append(1, '/').append(*it);
    return path;
}

}  // namespace kestrix
