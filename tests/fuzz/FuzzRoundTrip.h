// Shared by the property-list fuzzers: whatever a reader accepts must survive being written in
// both formats and read back, and whatever a direct reader vouches for libplist must read the same
// way. A broken promise aborts, which libFuzzer reports as a crash.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "KestrixKit/PropertyList/PropertyList.h"

namespace kestrix::fuzz {

using PropertyList::Value;

// XML keeps whole seconds; far from 2001 a double carries a date to about a microsecond.
inline bool sameValue(const Value& a, const Value& b, std::chrono::microseconds dateTolerance) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Value::Type::real: {
            const double x = *a.asReal();
            const double y = *b.asReal();
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case Value::Type::date: {
            const auto difference = *a.asDate() - *b.asDate();
            return difference <= dateTolerance && -difference <= dateTolerance;
        }
        case Value::Type::array: {
            const auto& x = *a.asArray();
            const auto& y = *b.asArray();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!sameValue(x[i], y[i], dateTolerance)) return false;
            return true;
        }
        case Value::Type::dictionary: {
            const auto& x = *a.asDictionary();
            const auto& y = *b.asDictionary();
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !sameValue(i->second, j->second, dateTolerance)) return false;
            return true;
        }
        default: return a == b;
    }
}

inline void checkRoundTrip(const Value& value) {
    using namespace std::chrono;
    std::string binary;
    try {
        binary = PropertyList::writeBinary(value);
    } catch (const PropertyList::PropertyListError&) {
        return;  // text with a NUL character cannot be written; that is all that may fail here
    }
    if (!sameValue(PropertyList::readBinary(binary), value, microseconds{2})) std::abort();
    if (!sameValue(PropertyList::readXML(PropertyList::writeXML(value)), value, microseconds{seconds{1}}))
        std::abort();
}

// Any input ends in a value or a PropertyListError on libplist's path, which always runs; the
// direct reader may vouch only for what that path reads, and only with the same value.
template <typename Direct, typename Libplist>
void checkReaders(std::string_view bytes, Direct direct, Libplist libplist) {
    const std::optional<Value> vouched = direct(bytes);
    std::optional<Value> value;
    try {
        value = libplist(bytes);
    } catch (const PropertyList::PropertyListError&) {
        if (vouched) std::abort();
        return;
    }
    if (vouched && !sameValue(*vouched, *value, std::chrono::microseconds(0))) std::abort();
    checkRoundTrip(*value);
}

}  // namespace kestrix::fuzz
