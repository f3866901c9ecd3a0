// Time Machine's settings and destinations, read from the preferences domain
// "com.apple.TimeMachine". The system only ever reads this domain.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KestrixKit/Platform/PreferencesStore.h"
#include "KestrixKit/PropertyList/Value.h"

namespace kestrix {

using Date = std::chrono::system_clock::time_point;

// One backup destination as parseDestination fills it; the defaulted equality compares every
// field, date lists included.
struct TMDestination {
    enum class Kind { network, local, unknown };
    // rawValue and parseKind map each Kind to and from its lowercase name; any other text parses
    // to none.
    static const char* rawValue(Kind kind);
    static std::optional<Kind> parseKind(std::string_view text);

    std::string id;
    std::optional<std::string> destinationUUID;
    std::optional<std::string> volumeName;
    std::optional<std::string> networkURL;
    // Stays local unless a NetworkURL is present, and parseDestination never sets unknown.
    Kind kind = Kind::local;
    std::optional<std::int64_t> bytesUsed;
    std::optional<std::int64_t> bytesAvailable;
    std::optional<bool> isEncrypted;
    std::optional<std::string> filesystemTypeName;
    std::optional<Date> consistencyScanDate;
    std::vector<Date> snapshotDates;  // oldest first
    std::vector<Date> attemptDates;   // oldest first

    std::string displayName() const;
    std::optional<std::int64_t> totalBytes() const;
    std::optional<double> usedFraction() const;
    std::optional<Date> latestSnapshot() const;

    friend bool operator==(const TMDestination&, const TMDestination&) = default;
};

// The whole domain as read() returns it; fields whose keys are missing or mistyped keep these
// defaults.
struct TMSettings {
    bool autoBackupEnabled = false;
    std::optional<double> autoBackupInterval;
    bool requiresACPower = false;
    std::vector<std::string> skipPaths;
    std::vector<TMDestination> destinations;

    friend bool operator==(const TMSettings&, const TMSettings&) = default;
};

class TimeMachinePreferences {
public:
    static constexpr const char* suiteName = "com.apple.TimeMachine";

    // Defaults to the real domain and a default-constructed store; any other suite name or store
    // is used as given.
    explicit TimeMachinePreferences(std::string suite = suiteName, PreferencesStore store = {})
        : suiteName_(std::move(suite)), store_(std::move(store)) {}

    // None when the domain cannot be read or Time Machine was never set up. Never fails.
    std::optional<TMSettings> read() const;

    // Static, so one dictionary can be parsed without a store; gives none when DestinationID is
    // missing or not text.
    static std::optional<TMDestination> parseDestination(const PropertyList::Dictionary& dictionary);

private:
    std::string suiteName_;
    PreferencesStore store_;
};

}  // namespace kestrix
