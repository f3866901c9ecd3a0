/*
 * Creates a new simulated world in an empty folder from CreateOptions and reports what it made.
 * create checks the options and fills a WorldState from them and from one seeded Rng. It then
 * writes the fixed system files and builds the source tree. Finally it walks a Schedule of backup
 * events, letting Mutator change the source between them and BackupEngine record each successful
 * backup. Every random draw comes from the same Rng in a fixed order, so adding, removing or
 * reordering a draw changes every world made from a given seed. The Rng's final state is stored in
 * the world so later runs continue the same sequence.
 */
#include "simulator/WorldBuilder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "KestrixKit/Platform/ExtendedAttributes.h"
#include "simulator/BackupEngine.h"
#include "simulator/Files.h"
#include "simulator/Mutator.h"
#include "simulator/Rng.h"
#include "simulator/Schedule.h"
#include "simulator/SimError.h"
#include "simulator/SourceTree.h"
#include "simulator/World.h"
#include "simulator/WorldFiles.h"

namespace kestrix::sim {

namespace {

// True when nothing is at the path, or when it is a directory holding only "." and "..". lstat is
// used, so a symbolic link counts as occupied, even a link to an empty directory. Any lstat error
// other than ENOENT also returns false, as does a directory that cannot be opened.
bool emptyOrMissing(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    bool empty = true;
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") empty = false;
    }
    ::closedir(dir);
    return empty;
}

// Accepts 1 to 255 bytes with no slash, control byte or DEL, and no leading dot, which also rules
// out "." and "..". With allowSpaces false only letters, digits, '.', '_' and '-' pass, so
// "alex_2" is accepted and "alex smith" is not; with it true, "Macintosh HD - Data" passes.
bool plainName(const std::string& name, bool allowSpaces) {
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.front() == '.') return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
        if (!allowSpaces && !(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
    }
    return true;
}

// Writes an empty probe file into the folder, tries to set one extended attribute on it, then
// deletes the file. The result reports whether the set succeeded, because ExtendedAttributeError
// is caught and turned into false.
bool attributesWork(const std::string& folder) {
    std::string probe = folder + "/.attribute-probe";
    Files::writeAtomic(probe, "", 0644);
    bool ok = true;
    try {
        ExtendedAttributes::set(probe, "com.apple.kestrix-sim.probe", "1");
    } catch (const ExtendedAttributeError&) {
        ok = false;
    }
    ::unlink(probe.c_str());
    return ok;
}

}  // namespace

// Throws SimError at the first problem, in the order below. The emptiness check runs last, so a
// bad option is reported even when the folder is also occupied.
void WorldBuilder::validate(const CreateOptions& o) {
    if (o.root.empty()) throw SimError("No folder given for the world.");
    // The user name gets the strict form of plainName and a tighter 64-byte cap; the volume name
    // may contain spaces.
    if (!plainName(o.user, false) || o.user.size() > 64) throw SimError("The user name must be a plain name.");
    if (!plainName(o.volume, true)) throw SimError("The volume name must be a plain name without slashes.");
    if (o.destination != "local" && o.destination != "network") {
        throw SimError("The destination is local or network.");
    }
    if (o.backups < 0 || o.backups > 10000) throw SimError("The number of backups must be between 0 and 10000.");
    if (o.files < 0 || o.files > 10'000'000) throw SimError("The number of files must be between 0 and 10000000.");
    // days and capacity are checked only when given; when unset, capacity later falls back to
    // kDefaultCapacity and days is passed on to Schedule unset.
    if (o.days && (*o.days < 1 || *o.days > 3650)) throw SimError("The number of days must be between 1 and 3650.");
    if (o.capacity && *o.capacity <= 0) throw SimError("The capacity must be a positive number of bytes.");
    if (!emptyOrMissing(o.root)) throw SimError(o.root + " is not empty; a world is created only in a new or empty folder.");
}

// Validation comes before any directory is made, so a refused call leaves the file system
// untouched. useRoot is called before anything below touches the world's paths.
WorldBuilder::Summary WorldBuilder::create(const CreateOptions& options) {
    validate(options);
    Files::makeDirectories(options.root, 0755);
    World::useRoot(options.root);

    // The draws that follow come in this order for every seed: destination ID, destination UUID,
    // then the first xid. Schedule, SourceTree, Mutator and the xid steps draw from the same rng
    // afterwards.
    Rng rng(options.seed * 0x9E3779B97F4A7C15ULL + 0x5EED);
    WorldState s;
    s.seed = options.seed;
    s.user = options.user;
    s.volume = options.volume;
    s.destinationKind = options.destination;
    s.destinationID = rng.uuid();
    s.destinationUUID = rng.uuid();
    bool network = options.destination == "network";
    s.destinationName = network ? "TimeMachine" : "Backup Disk";
    if (network) s.networkURL = "smb://" + options.user + "@nas.local/TimeMachine";
    s.encrypted = network;
    s.filesystemType = "apfs";
    s.capacity = options.capacity.value_or(kDefaultCapacity);
    s.fullDiskAccess = options.fullDiskAccess;
    s.helperInstalled = options.helperInstalled;
    s.nextXid = rng.between(10000, 99999);
    std::string home = "/Users/" + options.user;
    s.skipPaths = SourceTree::initialSkipPaths(home);

    World world(std::move(s));
    WorldState& state = world.state();
    Files::makeDirectories(World::stateFolder());
    // Recorded once at creation, so later runs know whether the state folder's file system accepts
    // extended attributes.
    state.attributesSupported = attributesWork(World::stateFolder());

    std::int64_t end = options.end.value_or(kAnchor);
    auto schedule = Schedule::make(rng, options.backups, options.days, end);
    // With no events, the first start is a day before the end. The clock starts an hour before the
    // first start and the source files are dated ten minutes before it, so every file predates the
    // first backup. Example: a first start of 100000 gives a clock of 96400 and files dated 99400.
    std::int64_t firstStart = schedule.empty() ? end - 86400 : schedule.front().start;
    state.clock = firstStart - 3600;

    WorldFiles::writeSystem(world, options.simulatorPath);
    Summary summary;
    summary.files = SourceTree::build(world, rng, options.files, firstStart - 600);
    world.save();

    // Change rounds begin only after the first successful backup, because first stays true until
    // one succeeds. Each round runs from just after the previous backup or event to 60 seconds
    // before the next start; when the gap is shorter, the window collapses to the moment
    // previousEnd + 1.
    std::int64_t previousEnd = firstStart - 600;
    bool first = true;
    for (const auto& event : schedule) {
        if (!first) {
            // The user keeps working between backups.
            auto changes = Mutator::round(world, rng, Mutator::typicalCount(rng, options.files), previousEnd + 1,
                                          std::max(previousEnd + 1, event.start - 60));
            summary.mutations += static_cast<std::int64_t>(changes.size());
            for (auto& m : changes) state.pending.push_back(std::move(m));
            previousEnd = event.start;
        }
        // A failed event leaves an attempt and advances the clock but creates no record. Pending
        // changes stay queued and are carried by the next successful backup.
        if (event.fails) {
            state.attempts.push_back(event.start);
            state.clock = event.start;
            ++summary.failedAttempts;
            continue;
        }
        BackupRequest request;
        request.start = event.start;
        request.completion = event.start + event.duration;
        BackupResult result = BackupEngine::run(world, request);
        BackupRecord record = std::move(result.record);
        // Each record takes the current nextXid, which then grows by a random step between 1000
        // and 60000, so xids rise from backup to backup.
        record.xid = state.nextXid;
        state.nextXid += rng.between(1000, 60000);
        // The changes made since the previous successful backup move into the record. The clear
        // that follows leaves pending empty, since the contents of a moved-from vector are not
        // specified.
        record.mutations = std::move(state.pending);
        state.pending.clear();
        state.attempts.push_back(record.start);
        state.bytesUsed += result.bytesAdded;
        state.clock = record.completion;
        previousEnd = record.completion;
        // Only the first successful backup sets the consistency scan date.
        if (first) state.consistencyScanDate = record.start;
        state.backups.push_back(std::move(record));
        ++summary.backups;
        first = false;
        // The system files are rewritten after every backup, dated to its completion.
        WorldFiles::writeBackupFiles(world, state.clock);
    }

    // The source has moved on a little since the latest backup.
    if (!schedule.empty()) {
        // Example: a last completion of 5000 and an end of 10000 give the window 5001 to 6801; an
        // end earlier than 5001 shrinks the window to the single moment 5001. The round uses half
        // the typical count, but at least one change.
        std::int64_t from = previousEnd + 1;
        std::int64_t to = std::max(from, std::min(end, from + 1800));
        auto changes = Mutator::round(world, rng, std::max<std::int64_t>(1, Mutator::typicalCount(rng, options.files) / 2),
                                      from, to);
        summary.mutations += static_cast<std::int64_t>(changes.size());
        for (auto& m : changes) state.pending.push_back(std::move(m));
        state.clock = std::max(state.clock, to);
    }
    // Saved so a later run resumes the same random sequence. The files are written once more at
    // the end so their contents and dates reflect the final clock.
    state.rngState = rng.state();
    world.save();
    WorldFiles::writeBackupFiles(world, state.clock);
    return summary;
}

}  // namespace kestrix::sim
