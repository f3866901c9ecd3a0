// The header of one comparison of two backups: which backups, with which options, when it ran,
// how it ended, and running totals of its stored changes.
//
// A plain value. The five counters are maintained by BackupStore as changes are appended; nothing
// else computes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

using Date = std::chrono::system_clock::time_point;

struct Comparison {
    std::string id;
    std::string fromPath;  // root of the older backup, as passed to the tool
    std::string toPath;    // root of the newer backup
    std::optional<Date> fromDate;
    std::optional<Date> toDate;
    std::int64_t depth = 0;  // 0: unlimited
    Date startedAt{};
    std::optional<Date> completedAt;  // none while running
    bool isPartial = true;            // false only after a clean finish
    std::optional<std::string> errorMessage;
    std::int64_t addedCount = 0;
    std::int64_t removedCount = 0;
    std::int64_t modifiedCount = 0;
    std::int64_t bytesAdded = 0;
    std::int64_t bytesRemoved = 0;

    // "fromPath|toPath|optionsKey", unescaped: the same two backups with the same options are
    // always the same comparison.
    static std::string makeID(std::string_view fromPath, std::string_view toPath, std::string_view optionsKey);

    // A comparison in the running state: not completed, partial, no message, zero counters.
    static Comparison make(std::string fromPath, std::string toPath, std::optional<Date> fromDate,
                           std::optional<Date> toDate, std::int64_t depth, std::string_view optionsKey,
                           Date startedAt);

    std::int64_t totalChanges() const;
    std::int64_t netBytes() const;
    // "+1.5 kB", "−1.5 kB" (U+2212), or the spelled-out zero without a sign; `locale` as in Fmt.
    std::string netBytesFormatted(std::string_view locale) const;
    std::string netBytesFormatted() const;

    friend bool operator==(const Comparison&, const Comparison&) = default;
};

}  // namespace kestrix

template <>
struct std::hash<kestrix::Comparison> {
    std::size_t operator()(const kestrix::Comparison& c) const noexcept;
};
