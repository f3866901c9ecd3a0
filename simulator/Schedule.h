// When a new world's backups happened: roughly hourly, with a little jitter, a few long pauses
// (the machine asleep or away) and a few attempts that produced no backup.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrix::sim {

class Rng;

struct ScheduledBackup {
    std::int64_t start = 0;
    std::int64_t duration = 0;  // seconds until it completed
    bool fails = false;         // an attempt that produced no backup
};

class Schedule {
public:
    // `backups` completed backups (plus the failed attempts) ending shortly before `end`, spread
    // over `days` days when given, otherwise over as long as hourly backups and pauses take.
    static std::vector<ScheduledBackup> make(Rng& rng, std::int64_t backups, std::optional<std::int64_t> days,
                                             std::int64_t end);
};

}  // namespace kestrix::sim
