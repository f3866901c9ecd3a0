// The names a person gives a backup and a cached comparison, and what they stand for.
//
// A backup is named by its root, by its stamp as `backups` prints it ("2026-12-13-140744"), by
// "latest" or "latest~N" (N backups before the latest), or by a date: the latest backup at or
// before it ("2026-12-13" means the end of that day). A comparison is named by its key or by a
// prefix (at least four digits) of its short ID, a stable hash of the key shown in every listing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixKit/Comparison/Comparison.h"

namespace kestrix::cli {

// "2026-12-13-140744" for "/…/2026-12-13-140744.backup/2026-12-13-140744.backup"; the last path
// component for a root of any other form.
std::string stampOfRoot(std::string_view root);

// A backup as named, resolved against the tool's listing (oldest first), which is only asked
// for when a name needs it.
class BackupNames {
public:
    using Listing = std::function<std::vector<std::string>()>;
    explicit BackupNames(Listing listing) : listing_(std::move(listing)) {}

    struct Chosen {
        std::string root;
        std::string note;  // how a date was read: which backup it chose; empty otherwise
    };
    Chosen resolve(std::string_view name);

    // The listing, read once.
    const std::vector<std::string>& roots();

    // The forms a backup name may take, for help and error texts.
    static constexpr std::string_view forms =
        "a stamp as `backups` prints it (2026-12-13-140744), latest, latest~N, a date (2026-12-13, "
        "2026-12-13T14:00) for the latest backup at or before it, or a full backup root";

private:
    Listing listing_;
    std::vector<std::string> roots_;
    bool listed_ = false;
};

// Eight hexadecimal digits of a stable 64-bit hash (FNV-1a) of the comparison's key.
std::string shortID(std::string_view key);

// The key of the one comparison named by `text`: its key, or a prefix of its short ID of at least
// four digits. Errors when none or several match.
std::string resolveComparisonID(std::string_view text, const std::vector<Comparison>& comparisons);

}  // namespace kestrix::cli
