/*
 * Reads the Time Machine preferences domain from a PreferencesStore and turns its loosely typed
 * property-list values into TMSettings and TMDestination records. Each anonymous helper looks up
 * one key and accepts only the expected value type, giving nothing or an empty list otherwise, so
 * a mistyped entry drops that field rather than failing the read. read() walks the domain, hands
 * each destination dictionary to parseDestination and collects the settings. The TMDestination
 * methods then derive names, totals and the latest snapshot from the parsed fields.
 */
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "KestrixKit/Text/IgnoringCase.h"
#include "KestrixKit/Text/Utf8.h"

namespace kestrix {

namespace {

using PropertyList::Dictionary;
using PropertyList::Value;

// Gives null when the key is absent; callers check the value's type themselves.
const Value* lookup(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

std::optional<std::string> text(const Dictionary& d, std::string_view key) {
    if (const Value* v = lookup(d, key); v && v->asText()) return *v->asText();
    return std::nullopt;
}

std::optional<std::int64_t> integer(const Dictionary& d, std::string_view key) {
    const Value* v = lookup(d, key);
    if (!v) return std::nullopt;
    // Integers are taken as they are. For reals, the magnitude bound keeps the cast inside the
    // int64 range, so 3.0 reads 3 while 2.5, NaN or 1e19 read as none.
    if (auto* i = v->asInteger()) return *i;
    // A whole-valued real still is that integer; a fraction is not.
    if (auto* r = v->asReal(); r && std::isfinite(*r) && std::trunc(*r) == *r && std::fabs(*r) < 9.2e18)
        return static_cast<std::int64_t>(*r);
    return std::nullopt;
}

std::optional<Date> date(const Dictionary& d, std::string_view key) {
    if (const Value* v = lookup(d, key); v && v->asDate()) return *v->asDate();
    return std::nullopt;
}

std::vector<Date> sortedDates(const Dictionary& d, std::string_view key) {
    std::vector<Date> dates;
    const Value* v = lookup(d, key);
    // A missing key or a non-array value gives an empty list.
    if (!v || !v->asArray()) return dates;
    for (const Value& e : *v->asArray()) {
        if (!e.asDate()) return {};  // a list with anything but dates is not a list of dates
        dates.push_back(*e.asDate());
    }
    // Ascending order makes back() the latest date, which latestSnapshot relies on.
    std::sort(dates.begin(), dates.end());
    return dates;
}

// The reading a preferences store gives for a boolean key: booleans, numbers, and the texts
// "YES"/"true" or a non-zero number.
bool booleanReading(const Value* v) {
    // A missing key reads false.
    if (!v) return false;
    if (auto* b = v->asBoolean()) return *b;
    if (auto* i = v->asInteger()) return *i != 0;
    if (auto* r = v->asReal()) return *r != 0;
    if (auto* t = v->asText()) {
        if (equalsIgnoringCase(*t, "yes") || equalsIgnoringCase(*t, "true")) return true;
        try {
            // std::stoll reads a leading number and ignores what follows, so "1x" is true and "0"
            // false. Text with no number, or one beyond the int64 range, throws and reads false.
            return std::stoll(*t) != 0;
        } catch (...) {
            return false;
        }
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `text` with its percent escapes decoded ("my%20nas" reads "my nas"). Text with a broken escape,
// or one that would decode to something that is no readable UTF-8, is left as it is.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the percent sign, so a trailing "%" or "%2" gives
        // -1 and the whole input comes back unchanged.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::string(text);
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // Control bytes are refused, so "%0A" keeps the text as it was instead of inserting a line
        // feed.
        if (byte < 0x20 || byte == 0x7F) return std::string(text);
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    // Bytes are checked as UTF-8 only once every escape is decoded, since one character can span
    // several escapes: "%C3%A9" decodes, while a lone "%FF" leaves the text as is.
    return Utf8::isValid(out) ? out : std::string(text);
}

// The host of a URL such as "smb://user@nas.local:445/Backups", percent escapes decoded; none
// without "//" authority.
std::optional<std::string> urlHost(std::string_view url) {
    auto scheme = url.find("://");
    // The scheme must be non-empty and may hold only letters, digits, '+', '-' or '.'.
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    for (char c : url.substr(0, scheme))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 literal such as "[fe80::1]:445" keeps only the text inside the brackets, so
    // its colons are not taken as a port. An unclosed bracket gives none.
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(1, close - 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::nullopt;
    return percentDecoded(host);
}

}  // namespace

const char* TMDestination::rawValue(Kind kind) {
    switch (kind) {
        case Kind::network: return "network";
        case Kind::local: return "local";
        case Kind::unknown: return "unknown";
    }
    // Reached only for a value outside the three enumerators, such as one made by a cast.
    return "unknown";
}

std::optional<TMDestination::Kind> TMDestination::parseKind(std::string_view text) {
    if (text == "network") return Kind::network;
    if (text == "local") return Kind::local;
    if (text == "unknown") return Kind::unknown;
    return std::nullopt;
}

std::string TMDestination::displayName() const {
    // An empty volume name is skipped, so the URL host or the fixed label stands instead.
    if (volumeName && !volumeName->empty()) return *volumeName;
    if (networkURL) {
        if (auto host = urlHost(*networkURL)) return *host;
    }
    return "Backup Destination";
}

std::optional<std::int64_t> TMDestination::totalBytes() const {
    if (!bytesUsed || !bytesAvailable) return std::nullopt;
    std::int64_t total;
    // A sum beyond the int64 range gives none rather than a wrapped total.
    if (__builtin_add_overflow(*bytesUsed, *bytesAvailable, &total)) return std::nullopt;
    return total;
}

std::optional<double> TMDestination::usedFraction() const {
    auto total = totalBytes();
    // With 200 bytes used and 800 available, the fraction is 0.2; a zero or negative total gives
    // none instead of being divided by.
    if (!total || *total <= 0) return std::nullopt;
    return static_cast<double>(*bytesUsed) / static_cast<double>(*total);
}

std::optional<Date> TMDestination::latestSnapshot() const {
    if (snapshotDates.empty()) return std::nullopt;
    return snapshotDates.back();
}

std::optional<TMDestination> TimeMachinePreferences::parseDestination(const Dictionary& d) {
    auto id = text(d, "DestinationID");
    // A dictionary without a text DestinationID is no destination, and read() drops it.
    if (!id) return std::nullopt;
    TMDestination dest;
    dest.id = *id;
    if (const Value* uuids = lookup(d, "DestinationUUIDs"); uuids && uuids->asArray() && !uuids->asArray()->empty()) {
        const auto& list = *uuids->asArray();
        // The first UUID is taken only when every entry is text; a mixed list leaves it none.
        if (std::all_of(list.begin(), list.end(), [](const Value& e) { return e.asText() != nullptr; }))
            dest.destinationUUID = *list.front().asText();
    }
    dest.volumeName = text(d, "LastKnownVolumeName");
    dest.networkURL = text(d, "NetworkURL");
    dest.kind = dest.networkURL ? TMDestination::Kind::network : TMDestination::Kind::local;
    dest.bytesUsed = integer(d, "BytesUsed");
    dest.bytesAvailable = integer(d, "BytesAvailable");
    // Stays none when the key is missing or not text; any text other than "Encrypted", in any
    // letter case, reads false.
    if (auto state = text(d, "LastKnownEncryptionState")) dest.isEncrypted = equalsIgnoringCase(*state, "Encrypted");
    dest.filesystemTypeName = text(d, "FilesystemTypeName");
    dest.consistencyScanDate = date(d, "ConsistencyScanDate");
    dest.snapshotDates = sortedDates(d, "SnapshotDates");
    dest.attemptDates = sortedDates(d, "AttemptDates");
    return dest;
}

std::optional<TMSettings> TimeMachinePreferences::read() const {
    auto domain = store_.read(suiteName_);
    if (!domain) return std::nullopt;

    std::vector<TMDestination> destinations;
    // A single non-dictionary entry discards the whole list, not just that entry.
    if (const Value* list = lookup(*domain, "Destinations"); list && list->asArray()) {
        const auto& items = *list->asArray();
        bool allDictionaries =
            std::all_of(items.begin(), items.end(), [](const Value& e) { return e.asDictionary() != nullptr; });
        if (allDictionaries) {
            for (const Value& e : items)
                if (auto dest = parseDestination(*e.asDictionary())) destinations.push_back(std::move(*dest));
        }
    }
    const Value* autoBackup = lookup(*domain, "AutoBackup");
    // With neither a destination nor an AutoBackup key, Time Machine counts as never set up, so
    // none is returned.
    if (destinations.empty() && !autoBackup) return std::nullopt;

    TMSettings settings;
    settings.autoBackupEnabled = booleanReading(autoBackup);
    if (const Value* interval = lookup(*domain, "AutoBackupInterval")) {
        // An integer or real interval is kept as a double; any other type leaves it none.
        if (auto* i = interval->asInteger()) settings.autoBackupInterval = static_cast<double>(*i);
        else if (auto* r = interval->asReal()) settings.autoBackupInterval = *r;
    }
    settings.requiresACPower = booleanReading(lookup(*domain, "RequiresACPower"));
    if (const Value* skip = lookup(*domain, "SkipPaths"); skip && skip->asArray()) {
        std::vector<std::string> paths;
        // SkipPaths is taken whole or not at all: one non-text entry leaves the list empty.
        bool allText = true;
        for (const Value& e : *skip->asArray()) {
            if (!e.asText()) { allText = false; break; }
            paths.push_back(*e.asText());
        }
        if (allText) settings.skipPaths = std::move(paths);
    }
    settings.destinations = std::move(destinations);
    return settings;
}

}  // namespace kestrix
