/*
 * Reads the backup tool's status output, a property list, into a BackupStatus. Each value may
 * arrive as a real, an integer, a boolean or text, and the helpers accept all of these. A missing
 * or unreadable value leaves its field empty and does not fail the whole parse. Counts are looked
 * for in the Progress dictionary first and then at the top level.
 */
#include "KestrixKit/BackupTool/BackupStatus.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "KestrixKit/PropertyList/PropertyList.h"

namespace kestrix {

namespace {

using PropertyList::Dictionary;
using PropertyList::Value;

locale_t cLocale() {
    // Created once and reused. Parsing in the C locale keeps '.' as the decimal point, so "0.5"
    // reads the same whatever the user's locale.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

const Value* lookup(const Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

// A real, an integer, or text that strtod reads completely in the C locale (no leading space).
std::optional<double> number(std::string_view key, const Dictionary& d) {
    const Value* v = lookup(d, key);
    if (!v) return std::nullopt;
    if (auto* r = v->asReal()) return *r;
    if (auto* i = v->asInteger()) return static_cast<double>(*i);
    // A boolean counts as 1 or 0.
    if (auto* b = v->asBoolean()) return *b ? 1.0 : 0.0;
    if (auto* t = v->asText()) {
        // strtod would skip leading spaces, so they are rejected here. The end check rejects
        // trailing text, for example "0.5%".
        if (t->empty() || std::isspace(static_cast<unsigned char>(t->front()))) return std::nullopt;
        char* end = nullptr;
        double value = strtod_l(t->c_str(), &end, cLocale());
        if (end != t->c_str() + t->size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<std::int64_t> truncated(double value) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // -2^63 itself passes, because it fits. NaN and infinities are rejected.
    if (!std::isfinite(value) || value >= limit || value < -limit) return std::nullopt;
    // trunc rounds toward zero: -2.7 gives -2.
    return static_cast<std::int64_t>(std::trunc(value));
}

// A number taken as a 64-bit integer, or text of an optional sign and decimal digits only.
std::optional<std::int64_t> progressInt(std::string_view key, const Dictionary& d) {
    const Value* v = lookup(d, key);
    if (!v) return std::nullopt;
    if (auto* i = v->asInteger()) return *i;
    if (auto* r = v->asReal()) return truncated(*r);
    if (auto* b = v->asBoolean()) return *b ? 1 : 0;
    if (auto* t = v->asText()) {
        std::string_view s = *t;
        bool negative = false;
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            negative = s.front() == '-';
            s.remove_prefix(1);
        }
        // A lone sign has no digits and gives no value.
        if (s.empty()) return std::nullopt;
        // Accumulate negatively so INT64_MIN fits.
        std::int64_t acc = 0;
        constexpr std::int64_t minValue = std::numeric_limits<std::int64_t>::min();
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            int digit = c - '0';
            // acc is never above zero. The bound is the smallest acc for which acc * 10 - digit
            // still reaches INT64_MIN, and division rounding toward zero gives exactly that
            // ceiling.
            if (acc < (minValue + digit) / 10) return std::nullopt;
            acc = acc * 10 - digit;
        }
        if (!negative) {
            // "9223372036854775808" reaches INT64_MIN, which is valid only with a minus sign.
            if (acc == minValue) return std::nullopt;
            acc = -acc;
        }
        return acc;
    }
    return std::nullopt;
}

std::optional<double> fraction(std::string_view key, const Dictionary& d) {
    auto p = number(key, d);
    // NaN and negatives are refused, so a top-level "-1" falls through to Progress.
    if (p && !std::isnan(*p) && *p >= 0) return p;
    return std::nullopt;
}

}  // namespace

std::optional<BackupStatus> BackupStatus::parse(std::string_view text) {
    // Anything before the first '{' is skipped.
    auto brace = text.find('{');
    if (brace == std::string_view::npos) return std::nullopt;
    try {
        Value root = PropertyList::read(text.substr(brace));
        // A root that is not a dictionary gives no status, and so does any read error.
        if (auto* d = root.asDictionary()) return parse(*d);
    } catch (const PropertyList::PropertyListError&) {
    }
    return std::nullopt;
}

BackupStatus BackupStatus::parse(const Dictionary& dictionary) {
    // When Progress is missing or is not a dictionary, this empty one stands in, so lookups in it
    // simply find nothing.
    static const Dictionary empty;
    const Dictionary* progress = &empty;
    if (const Value* p = lookup(dictionary, "Progress"); p && p->asDictionary()) progress = p->asDictionary();

    BackupStatus s;
    auto running = number("Running", dictionary);
    // A missing Running key means not running.
    s.isRunning = running && *running != 0;
    // Current systems report the fraction inside Progress and leave "-1" at the top level.
    s.percent = fraction("Percent", dictionary);
    if (!s.percent) s.percent = fraction("Percent", *progress);
    if (const Value* phase = lookup(dictionary, "BackupPhase"); phase && phase->asText()) s.phase = *phase->asText();

    auto count = [&](std::string_view key) -> std::optional<std::int64_t> {
        // In Progress, text counts must be plain integers. Text such as "12.7" there gives
        // nothing, and the top-level value is tried instead, where a real is truncated (12.7 gives
        // 12).
        if (auto v = progressInt(key, *progress)) return v;
        if (auto n = number(key, dictionary)) return truncated(*n);
        return std::nullopt;
    };
    s.bytesCopied = count("bytes");
    s.totalBytes = count("totalBytes");
    s.filesCopied = count("files");
    s.totalFiles = count("totalFiles");
    return s;
}

}  // namespace kestrix
